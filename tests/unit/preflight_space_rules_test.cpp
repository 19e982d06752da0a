#include "tasks/catalogue/preflight_space_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace mendrake {
namespace {

using ::testing::HasSubstr;

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kMargin = 64 * kMiB;

// The rooms of the cases: the data directory with its WAL, a tablespace holding indexes, a
// tablespace for temporary files, and one no rewrite of the cases writes to, nearly full.
enum Room : std::size_t { kData, kIndexes, kTemp, kArchive };

SpaceNeed Copy(Room room, std::uint64_t mib) {
    return {room, mib * kMiB, "new copy", false};
}
SpaceNeed Wal(std::uint64_t mib) {
    return {kData, mib * kMiB, "WAL", true};
}
SpaceNeed Sort(std::uint64_t mib) {
    return {kTemp, mib * kMiB, "CLUSTER's sort", false};
}

std::vector<FileSystemRoom> Rooms(std::uint64_t dataFree, std::uint64_t indexesFree,
                                  std::uint64_t tempFree) {
    return {{"/srv/pg/data", "data directory, WAL", dataFree},
            {"/srv/pg/indexes", "tablespace fast", indexesFree},
            {"/srv/pg/temp", "tablespace scratch, temporary files", tempFree},
            {"/srv/pg/archive", "tablespace archive", 1 * kMiB}};
}

// Each case: the rewrites of one run, the free space (beyond the margin) of each room, and the
// rooms refused. The expected figures follow from the rule: per file system, the worst single
// rewrite (its new copy, its WAL where pg_wal is, CLUSTER's sort where temporary files go),
// with WAL held the WAL of all rewrites; the margin left free.
TEST(PreflightSpaceRules, EachFileSystemAWriteTouchesMustHoldTheWorstRewriteWithTheMargin) {
    const struct {
        const char* name;
        std::vector<RewriteNeeds> rewrites;
        std::uint64_t dataFree, indexesFree, tempFree;  // MiB beyond the margin
        const char* walHeldBy;
        std::vector<std::string> refused;  // room paths
    } cases[] = {
        {"a table and its WAL on one disk: exactly enough",
         {{"public.big", {Copy(kData, 69), Wal(69)}}},
         138,
         0,
         0,
         "",
         {}},
        {"a table that fits once but not with its WAL",
         {{"public.big", {Copy(kData, 69), Wal(69)}}},
         137,
         0,
         0,
         "",
         {"/srv/pg/data"}},
        {"REINDEX: all indexes of the table at once, not the largest one",
         {{"the indexes of public.big", {Copy(kIndexes, 17), Copy(kIndexes, 17), Wal(40)}}},
         500,
         33,
         0,
         "",
         {"/srv/pg/indexes"}},
        {"REINDEX: the indexes together fit",
         {{"the indexes of public.big", {Copy(kIndexes, 17), Copy(kIndexes, 17), Wal(34)}}},
         500,
         34,
         0,
         "",
         {}},
        {"a whole database, WAL not held: the worst table alone",
         {{"a", {Copy(kData, 10), Wal(10)}},
          {"b", {Copy(kData, 30), Wal(30)}},
          {"c", {Copy(kData, 10), Wal(10)}}},
         60,
         0,
         0,
         "",
         {}},
        {"a whole database while a slot holds WAL: the WAL of all tables",
         {{"a", {Copy(kData, 10), Wal(10)}},
          {"b", {Copy(kData, 30), Wal(30)}},
          {"c", {Copy(kData, 10), Wal(10)}}},
         79,
         0,
         0,
         "replication slot 's'",
         {"/srv/pg/data"}},
        {"a whole database while a slot holds WAL: just enough",
         {{"a", {Copy(kData, 10), Wal(10)}},
          {"b", {Copy(kData, 30), Wal(30)}},
          {"c", {Copy(kData, 10), Wal(10)}}},
         80,
         0,
         0,
         "replication slot 's'",
         {}},
        {"CLUSTER's sort where temporary files go",
         {{"public.history", {Copy(kData, 40), Wal(40), Sort(30)}}},
         80,
         0,
         29,
         "",
         {"/srv/pg/temp"}},
        {"indexes elsewhere: each disk holds its own part",
         {{"public.big", {Copy(kData, 50), Copy(kIndexes, 20), Wal(70)}}},
         120,
         20,
         0,
         "",
         {}},
    };
    for (const auto& c : cases) {
        const auto findings =
            RewriteSpaceFindings("DBVacuumFull", c.rewrites,
                                 Rooms(c.dataFree * kMiB + kMargin, c.indexesFree * kMiB + kMargin,
                                       c.tempFree * kMiB + kMargin),
                                 kMargin, c.walHeldBy);
        ASSERT_EQ(findings.size(), c.refused.size()) << c.name;
        for (std::size_t i = 0; i < findings.size(); ++i) {
            EXPECT_TRUE(findings[i].refuses) << c.name;
            EXPECT_THAT(findings[i].text, HasSubstr("file system of " + c.refused[i] + " ("))
                << c.name;
            // The nearly full tablespace no rewrite touches is never named.
            EXPECT_THAT(findings[i].text, ::testing::Not(HasSubstr("archive"))) << c.name;
        }
    }
}

TEST(PreflightSpaceRules, AFindingNamesTheDeviceTheFiguresAndWhatWasCounted) {
    const auto once = RewriteSpaceFindings("DBVacuumFull", {{"big", {Copy(kData, 40), Wal(40)}}},
                                           Rooms(30 * kMiB, kMargin, kMargin), kMargin, "");
    ASSERT_EQ(once.size(), 1u);
    EXPECT_EQ(once[0].text,
              "Not enough free space for DBVacuumFull: rewriting big needs an estimated 80.0 MiB "
              "there (new copy 40.0 MiB + WAL 40.0 MiB) and 64.0 MiB kept free, but the file "
              "system of /srv/pg/data (data directory, WAL) has 30.0 MiB free");

    const auto held = RewriteSpaceFindings("ReindexDatabase",
                                           {{"the indexes of a", {Copy(kData, 4), Wal(4)}},
                                            {"the indexes of b", {Copy(kData, 6), Wal(6)}}},
                                           Rooms(kMargin, kMargin, kMargin), kMargin,
                                           "the archiver, which failed on 00000001");
    ASSERT_EQ(held.size(), 1u);
    EXPECT_THAT(held[0].text,
                HasSubstr("rewriting the indexes of b needs an estimated 16.0 MiB there (new copy "
                          "6.0 MiB + WAL of all 2 rewrites, kept by the archiver, which failed on "
                          "00000001 10.0 MiB)"));
}

// -Check shows each file system a rewrite writes to with the need the refusal would give, on
// both sides of the limit; a file system no rewrite touches is not shown.
TEST(PreflightSpaceRules, AFigureForEachFileSystemARewriteWritesToWhetherItFitsOrNot) {
    const std::vector<RewriteNeeds> rewrites = {
        {"big", {Copy(kData, 40), Wal(40)}},
        {"small", {Copy(kData, 10), Copy(kIndexes, 5), Wal(15)}}};
    for (const std::uint64_t dataFree : {80 * kMiB + kMargin, 80 * kMiB + kMargin - 1}) {
        const auto rooms = Rooms(dataFree, 5 * kMiB + kMargin, kMargin);
        const bool refused =
            !RewriteSpaceFindings("DBVacuumFull", rewrites, rooms, kMargin, "").empty();
        EXPECT_EQ(refused, dataFree < 80 * kMiB + kMargin);
        const auto figures = RewriteSpaceFigures(rewrites, rooms, kMargin, "");
        ASSERT_EQ(figures.size(), 2u);
        EXPECT_EQ(figures[0].name, "Free space on /srv/pg/data (data directory, WAL)");
        EXPECT_EQ(figures[0].number, static_cast<std::int64_t>(dataFree));
        EXPECT_EQ(figures[0].unit, "bytes");
        EXPECT_TRUE(figures[0].estimate);
        EXPECT_EQ(figures[0].limit,
                  "the task needs up to 80.0 MiB there, an estimate from the sizes today "
                  "(rewriting big: new copy 40.0 MiB + WAL 40.0 MiB), and 64.0 MiB kept free");
        EXPECT_EQ(figures[1].name, "Free space on /srv/pg/indexes (tablespace fast)");
        EXPECT_THAT(figures[1].limit, HasSubstr("needs up to 5.0 MiB there"));
        EXPECT_THAT(figures[1].limit, HasSubstr("(rewriting small: new copy 5.0 MiB)"));
    }
}

TEST(PreflightSpaceRules, PostmasterPidTellsWhetherTheDirectoryIsTheConnectedServers) {
    const std::string running =
        "4711\n/var/lib/postgresql/15/main\n1766000000\n5433\n/var/run/postgresql\n*\n"
        "  5433001         0\nready   \n";
    const auto file = ParsePostmasterPid(running);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(*file, (PostmasterPidFile{4711, "/var/lib/postgresql/15/main", 5433}));

    const struct {
        int port;
        int pid;
        const char* mismatch;  // part of the reason; null when the file is the server's
    } cases[] = {
        {5433, 4711, nullptr},
        {5432, 4711, "names port 5433, the connected server listens on 5432"},
        {5433, 815, "names PID 4711, the connected server's is 815"},
        {5433, 0, "names PID 4711"},  // the postmaster could not be read
    };
    for (const auto& c : cases) {
        const auto mismatch = PostmasterPidMismatch(*file, c.port, c.pid);
        if (c.mismatch == nullptr)
            EXPECT_FALSE(mismatch.has_value()) << *mismatch;
        else
            EXPECT_THAT(mismatch.value_or(""), HasSubstr(c.mismatch));
    }

    // A file being written, or of a server that is not running, is not taken.
    for (const char* text : {"", "4711\n", "4711\n/data\n1766000000\n", "x\n/data\n1\n5433\n",
                             "4711\nrelative\n1\n5433\n", "-4711\n/data\n1\n5433\n"}) {
        EXPECT_FALSE(ParsePostmasterPid(text).has_value()) << text;
    }

    EXPECT_FALSE(SpaceNotCheckedFinding("DBVacuumFull", "why").refuses);
    EXPECT_THAT(SpaceNotCheckedFinding("DBVacuumFull", "why").text,
                HasSubstr("could not be checked: why"));
}

}  // namespace
}  // namespace mendrake
