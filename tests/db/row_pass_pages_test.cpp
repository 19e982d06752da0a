// CTest fixture: test_server

// The row passes write their changes a page at a time. Written in pages or row by row (a page of
// one row), a pass must leave the same rows and log the same lines; a row the server refuses in
// the middle of a page must fail as it does row by row, with the rows before it written. The
// refusal comes from a trigger that also counts, in a sequence (which no rollback undoes), how
// often the refused row was tried: twice when its page was tried first and then replayed.
// FixUnicodeNames reads only the rows that a server-side pattern finds suspect: the pattern must
// catch every character that the repair removes, checked over every code point.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/test_connection.h"
#include "support/test_database.h"
#include "tasks/assets/fa_user_sessions.h"
#include "tasks/catalogue/mendrake_tasks.h"
#include "tasks/repairs/repair_passes.h"
#include "tasks/repairs/xml_chars.h"

namespace mendrake {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using Pass = std::function<void(TMendrakeTasksBase&, int rowsPerPage)>;

struct PassCase {
    const char* name;
    const char* table;
    const char* keyColumn;
    std::string seed;   // 20 rows, ids 1 to 20, every one but a few to be changed
    std::string state;  // the rows as the test reads them back
    Pass run;
};

const std::string kFaSetup = R"SQL(
INSERT INTO fatypes (id, buildin, name) VALUES (41, '{4056F56B-82E1-4116-824B-C75FDE1AE546}', 'User');
INSERT INTO fafields (id, typeid, buildin, name) VALUES
    (17, 41, '{E96789B2-D0E9-4B8D-A196-B151538EBD87}', 'Sessions');
)SQL";

std::vector<PassCase> Passes() {
    return {
        {"FixUnicodeNames", "hosts", "id",
         // Only the suspect names are read, so all of 1 to 16 are: a page then holds the rows
         // of the other passes. 18 is clean (a tab stays), 7 loses U+FFFE, the even ones keep
         // an "é" beside what goes, so that pages of several writes carry text beyond ASCII.
         "INSERT INTO hosts (id, hostguid, name) SELECT i, 'g' || i, CASE WHEN i = 18 THEN "
         "'h' || i || chr(9) WHEN i = 7 THEN 'h7' || chr(65534) WHEN i % 2 = 0 THEN 'h' || "
         "chr(233) || chr(1) || i ELSE 'h' || chr(1) || i || chr(31) END "
         "FROM generate_series(1, 20) i",
         "SELECT id, name FROM hosts ORDER BY id",
         [](TMendrakeTasksBase& tasks, int rowsPerPage) {
             FixUnicodeColumn(tasks, {"Hosts", "Id", "Name"}, rowsPerPage);
         }},
        {"RewriteOldHD", "hdticketactivitylog", "hdticketactivitylogid",
         // Of four messages one is no object (deleted), one compact, two relaxed.
         "INSERT INTO hdticketactivitylog (hdticketactivitylogid, activitylogtype, message) "
         "SELECT i, 1, CASE i % 4 WHEN 0 THEN '[1]' WHEN 2 THEN '{\"a\":1}' ELSE '{ \"a\" : ' "
         "|| i || ' }' END FROM generate_series(1, 20) i",
         "SELECT hdticketactivitylogid, message FROM hdticketactivitylog ORDER BY 1",
         [](TMendrakeTasksBase& tasks, int rowsPerPage) {
             RewriteJsonColumn(tasks, {"hdticketactivitylog", "hdticketactivitylogid", "message"},
                               "activitylogtype > 0", {JsonKind::stObject}, rowsPerPage);
         }},
        {"RemoveFAUserSessions", "faitems", "id",
         // Every fifth is no JSON; the fourth has no sessions member; the others 1 to 12 sessions.
         "INSERT INTO faitems (id, typeid, category, name, values) SELECT i, 41, 1, 'u' || i, "
         "CASE WHEN i % 5 = 0 THEN 'not json' WHEN i = 4 THEN '{\"1\":{\"V\":\"x\"}}' ELSE "
         "json_build_object('17', json_build_object('V', (SELECT json_agg(s)::text FROM "
         "generate_series(1, i % 13) s)))::text END FROM generate_series(1, 20) i",
         "SELECT id, values FROM faitems ORDER BY id",
         [](TMendrakeTasksBase& tasks, int rowsPerPage) {
             ProcessFAUserSessions(tasks, true, rowsPerPage);
         }},
    };
}

struct Outcome {
    Rows rows;
    std::vector<std::string> lines;  // without the lines that report times
    std::string error;
    std::string tries;  // how often the refused row was tried
};

class RowPassPagesTest : public test::DatabaseTest {
  protected:
    void SetUp() override {
        test::DatabaseTest::SetUp();
        db.Exec(kFaSetup + R"SQL(
CREATE SEQUENCE refused_tries;
GRANT ALL ON SEQUENCE refused_tries TO PUBLIC;
CREATE FUNCTION refuse_13() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF to_jsonb(NEW)->>TG_ARGV[0] = '13' THEN
        PERFORM nextval('refused_tries');
        RAISE EXCEPTION 'row 13 refused';
    END IF;
    RETURN NEW;
END $$;
)SQL");
    }

    void Refuse13(const PassCase& pass) {
        db.Exec(std::string("CREATE TRIGGER refuse_13 BEFORE UPDATE ON ") + pass.table +
                " FOR EACH ROW EXECUTE FUNCTION refuse_13('" + pass.keyColumn + "')");
    }

    Outcome Run(const PassCase& pass, int rowsPerPage) {
        db.Exec(std::string("TRUNCATE ") + pass.table +
                " CASCADE; ALTER SEQUENCE refused_tries RESTART; " + pass.seed);
        Outcome outcome;
        TMendrakeTasks tasks(
            [&](const std::string& line) {
                if (line.find("\" took ") == std::string::npos)
                    outcome.lines.push_back(line);
            },
            test::TestEngineConfig(db, {.appName = "row pass pages test"}));
        tasks.CheckConnection();
        try {
            pass.run(tasks, rowsPerPage);
        } catch (const std::exception& e) {
            outcome.error = e.what();
        }
        outcome.rows = db.Rows(pass.state);
        outcome.tries =
            db.Scalar("SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM refused_tries");
        return outcome;
    }
};

TEST_F(RowPassPagesTest, PagesEndAsRowByRowDoes) {
    for (const PassCase& pass : Passes()) {
        SCOPED_TRACE(pass.name);
        const Outcome rowByRow = Run(pass, 1);
        ASSERT_EQ(rowByRow.error, "");
        // Pages of 7 leave a last page short; 1000 holds everything in one page.
        for (const int rowsPerPage : {7, 1000}) {
            SCOPED_TRACE(rowsPerPage);
            const Outcome paged = Run(pass, rowsPerPage);
            EXPECT_EQ(paged.error, "");
            EXPECT_EQ(paged.rows, rowByRow.rows);
            EXPECT_EQ(paged.lines, rowByRow.lines);
        }
        EXPECT_FALSE(rowByRow.lines.empty());
    }
}

TEST_F(RowPassPagesTest, ARowRefusedInAPageFailsAsRowByRowWithTheRowsBeforeItWritten) {
    for (const PassCase& pass : Passes()) {
        SCOPED_TRACE(pass.name);
        Refuse13(pass);
        const Outcome rowByRow = Run(pass, 1);
        const Outcome paged = Run(pass, 8);  // 13 in the second page, rows 9 to 12 before it
        EXPECT_EQ(rowByRow.tries, "1");
        EXPECT_EQ(paged.tries, "2") << "the page holding row 13 was not tried as one statement";
        EXPECT_EQ(paged.rows, rowByRow.rows);
        EXPECT_EQ(paged.lines, rowByRow.lines);
        EXPECT_EQ(paged.error, rowByRow.error);
        EXPECT_THAT(paged.lines, ::testing::Contains(::testing::HasSubstr("13")));
    }
}

TEST_F(RowPassPagesTest, TheRefusedRowStopsTheRepairsButOnlySkipsASessionsRow) {
    const std::vector<PassCase> passes = Passes();
    // FixUnicodeNames: rows 1 to 12 repaired, 13 logged and failing, the rest untouched.
    Refuse13(passes[0]);
    const Outcome fix = Run(passes[0], 8);
    EXPECT_THAT(fix.error, ::testing::HasSubstr("row 13 refused"));
    EXPECT_EQ(fix.lines.back(),
              "Fixing Hosts.Id=13 Old=\"h\x01"
              "13\x1F\" New=\"h13\"");
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM hosts WHERE id < 13 AND name ~ '[\\x01-\\x1F]' "
                        "AND name !~ '\\t$'"),
              "0");
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM hosts WHERE id > 12 AND name ~ '[\\x01-\\x1F]' "
                        "AND name !~ '\\t$'"),
              "7");
    // Written in the first page of eight, its "é" intact.
    EXPECT_EQ(db.Scalar("SELECT name FROM hosts WHERE id = 2"),
              "h\xc3\xa9"
              "2");
    // RewriteOldHD: the rewrites before 13 stay, the collected deletion is not sent.
    Refuse13(passes[1]);
    const Outcome rewrite = Run(passes[1], 8);
    EXPECT_THAT(rewrite.error, ::testing::HasSubstr("row 13 refused"));
    EXPECT_EQ(db.Scalar("SELECT string_agg(message, ' ' ORDER BY 1) FROM hdticketactivitylog "
                        "WHERE hdticketactivitylogid IN (9, 11, 12, 13)"),
              "{\"a\":9} {\"a\":11} [1] { \"a\" : 13 }");
    // RemoveFAUserSessions: only 13 keeps its list; the pass goes on and then fails.
    Refuse13(passes[2]);
    const Outcome sessions = Run(passes[2], 8);
    EXPECT_THAT(sessions.error, ::testing::HasSubstr("1 user item(s) kept their sessions list"));
    EXPECT_THAT(sessions.lines, ::testing::Contains(::testing::StartsWith("* [Id:13] ")));
    EXPECT_EQ(db.Scalar("SELECT string_agg(id::text, ',' ORDER BY id) FROM faitems WHERE values "
                        "NOT LIKE '%\"17\":{\"V\":\"[]\"}%'"),
              "5,10,13,15,20");
}

// The one scan lists the keys of at most so many suspect rows; beyond that the columns search by
// themselves. Either way every suspect name is repaired: probed on both sides of the list's
// length.
TEST_F(RowPassPagesTest, EverySuspectNameIsRepairedHoweverManyThereAre) {
    for (const int rows : {20000, 20002}) {
        SCOPED_TRACE(rows);
        db.Exec(
            "TRUNCATE hosts CASCADE; INSERT INTO hosts (id, hostguid, name) SELECT i, 'g' || "
            "i, 'h' || chr(1) || i FROM generate_series(1, " +
            std::to_string(rows) + ") i");
        TMendrakeTasks tasks([](const std::string&) {},
                             test::TestEngineConfig(db, {.appName = "row pass pages test"}));
        tasks.RunTask("FixUnicodeNames");
        EXPECT_EQ(db.Scalar("SELECT count(*) FROM hosts WHERE name = 'h' || id"),
                  std::to_string(rows));
    }
}

// FixUnicodeNames searches the eight Hosts columns in one scan; when that search fails on a
// missing column, inside a trial run too, the columns go one by one and the run fails on the
// missing one, after repairing (within the trial) the columns before it.
TEST_F(RowPassPagesTest, AMissingHostsColumnFailsAtThatColumnInATrialRunToo) {
    db.Exec(
        "INSERT INTO hosts (id, hostguid, name, info2) VALUES (2, 'g', E'H\\u0001', "
        "E'I\\u0001'); ALTER TABLE hosts DROP COLUMN snmpname");
    std::vector<std::string> lines;
    TMendrakeTasks tasks([&](const std::string& line) { lines.push_back(line); },
                         test::TestEngineConfig(db, {.appName = "row pass pages test"}));
    std::string error;
    try {
        tasks.RunTask("!FixUnicodeNames");
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_THAT(error, ::testing::HasSubstr("snmpname"));
    EXPECT_THAT(lines, ::testing::Contains("Fixing Hosts.Id=2 Old=\"I\x01\" New=\"I\""));
    EXPECT_EQ(db.Scalar("SELECT info2 FROM hosts"), "I\x01");
}

std::string Utf8Of(long c) {
    std::string out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

// Every code point the repair removes, alone and amid other text, is one the server's pattern
// finds; a database in UTF8 holds every code point but the surrogates and U+0000.
TEST_F(RowPassPagesTest, TheServerPatternFindsEveryCharacterTheRepairRemoves) {
    std::set<long> found;
    for (const auto& row :
         db.Rows("SELECT i FROM generate_series(1, 1114111) i WHERE i NOT BETWEEN 55296 AND 57343 "
                 "AND ('a' || chr(i) || 'b') ~ " +
                 std::string(kInvalidXmlCharsPattern))) {
        found.insert(std::stol(row.at(0)));
    }
    long removed = 0;
    for (long c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const std::string text = "a" + Utf8Of(c) + "b";
        if (RemoveInvalidXmlChars(std::string_view(text)) != text) {
            ++removed;
            EXPECT_TRUE(found.contains(c)) << "U+" << std::hex << c << " escapes the pattern";
        }
    }
    // The classes XML 1.0 leaves out: U+0001 to U+0008, U+000B, U+000C, U+000E to U+001F,
    // U+FFFE and U+FFFF; the pattern finds nothing else, so it reads no row for nothing.
    const struct {
        long codePoint;
        bool removed;
    } kBoundaries[] = {{0x01, true},     {0x08, true},     {0x09, false},  {0x0A, false},
                       {0x0B, true},     {0x0C, true},     {0x0D, false},  {0x0E, true},
                       {0x1F, true},     {0x20, false},    {0x7F, false},  {0xD7FF, false},
                       {0xE000, false},  {0xFFFD, false},  {0xFFFE, true}, {0xFFFF, true},
                       {0x10000, false}, {0x10FFFF, false}};
    for (const auto& b : kBoundaries)
        EXPECT_EQ(found.contains(b.codePoint), b.removed) << "U+" << std::hex << b.codePoint;
    EXPECT_EQ(removed, 8 + 2 + 18 + 2);
    EXPECT_EQ(found.size(), 30u);
}

}  // namespace
}  // namespace mendrake
