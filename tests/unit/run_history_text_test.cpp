// The run history as "mendrake-cli -History" prints it: a table a terminal shows as it is, and
// JSON lines any JSON reader takes.
#include "app/run_history_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <sstream>

#include "support/fixed_time_zone.h"

namespace mendrake {
namespace {

using ::testing::ElementsAre;

// Checks how run history entries are turned into text: a column table, a size in words, the full
// account of one run, and one JSON line. Entry builds a run with a fixed start and fixed duration,
// a test adds the sizes or statements it needs, and the formatted result is compared with literal
// text, through Lines where it has several lines. The tests share no state, and those that print a
// run as text first pin the time zone.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty element, so a text gives the same lines with or without one.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The outcome decides which optional fields are filled, so a test gets a consistent entry without
// setting the end itself.
RunEntry Entry(std::int64_t id, std::string task, RunOutcome outcome, std::string error = {}) {
    RunEntry entry;
    entry.id = id;
    entry.start.task = std::move(task);
    entry.start.user = "root";
    entry.start.version = "1.0.0.0";
    entry.start.started = HistoryClock::time_point(std::chrono::seconds(1'765'000'000));
    entry.outcome = outcome;
    entry.error = std::move(error);
    // These three outcomes leave the end and exit status unset; the tests for blank columns and
    // JSON nulls depend on that.
    if (outcome != RunOutcome::Running && outcome != RunOutcome::Interrupted &&
        outcome != RunOutcome::Unrecorded) {
        // Gives 2345.7 s in the table, rounded to one decimal, and 2345678 in the JSON's
        // duration_ms.
        entry.ended = entry.start.started + std::chrono::milliseconds(2'345'678);
        entry.exitStatus = outcome == RunOutcome::Success ? 0 : 1;
    }
    return entry;
}

TEST(RunHistoryText, TheTableLinesUpItsColumnsAndShowsErrorsShortAndHarmless) {
    // The expected start is written in UTC: 1765000000 seconds is 2025-12-06 05:46:40.
    const test::FixedTimeZone utc("UTC0");
    RunEntry trial = Entry(12, "DBVacuum", RunOutcome::Success);
    // A trial run is marked in the table by "!" before its task, and the mark counts towards the
    // column's width.
    trial.start.trial = true;
    trial.statementCount = 3;
    trial.rows = 1500;
    trial.space.database = {10 * 1024 * 1024, 8 * 1024 * 1024};
    // Escaping comes before the cut: the ESC byte becomes four characters, so the sequence takes
    // 7, and 93 of the 150 x's fill the text up to 100 before the ellipsis.
    const std::string longError = "\x1b[2J" + std::string(150, 'x');
    RunEntry grown = Entry(14, "X", RunOutcome::Error, longError);
    grown.space.database = {1000, 1500};
    const std::string table =
        HistoryTable({trial, Entry(13, "FixUnicodeNames", RunOutcome::Interrupted), grown});
    // ElementsAre wants exactly the header and three rows, in the order the entries were passed. A
    // row whose last columns are empty ends at its last value, without trailing blanks.
    EXPECT_THAT(
        Lines(table),
        ElementsAre(
            "ID  Started              Duration  Task             User  Outcome      Exit  "
            "Statements  Rows  Freed    Error",
            "12  2025-12-06 05:46:40  2345.7 s  !DBVacuum        root  success      0     3       "
            "    1500  2.0 MiB",
            "13  2025-12-06 05:46:40            FixUnicodeNames  root  interrupted        0       "
            "    0",
            "14  2025-12-06 05:46:40  2345.7 s  X                root  error        1     0       "
            "    0     -500 B   \\x1B[2J" +
                std::string(93, 'x') + "…"));
}

// What a run freed, for people: whole bytes below a KiB, then one decimal of the largest unit.
TEST(RunHistoryText, FreedSpaceReadsInBinaryUnitsWithItsSign) {
    // The magnitude picks the unit and the sign is kept: 1023 stays in bytes, 1024 becomes 1.0
    // KiB. An unknown size gives empty text, unlike a known zero.
    const std::pair<std::optional<std::int64_t>, const char*> cases[] = {
        {std::nullopt, ""},
        {0, "0 B"},
        {1023, "1023 B"},
        {-1023, "-1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {-5LL * 1024 * 1024, "-5.0 MiB"},
        {3LL * 1024 * 1024 * 1024 + 512LL * 1024 * 1024, "3.5 GiB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(BytesText(bytes), text) << (bytes ? std::to_string(*bytes) : "none");
}

// "-History -Id=ID": the error whole, line by line, where the table cuts it; the sizes; every
// statement with its rows and time.
TEST(RunHistoryText, OneRunWholeKeepsTheFullErrorTheSizesAndTheStatements) {
    const test::FixedTimeZone utc("UTC0");
    const std::string longError = std::string(150, 'e') + "\nDETAIL: \x1b[31mthe second line";
    RunEntry entry = Entry(7, "CleanAgentQueue", RunOutcome::Error, longError);
    // One more than the two statements kept below, which yields the closing "1 more" line.
    entry.statementCount = 3;
    entry.statements = {{"DELETE FROM agentqueue WHERE id < $1", 4096, 12.34},
                        {"VACUUM agentqueue", 0, 250}};
    // 50000 - 42000 = 8000 bytes, and 8000 / 1024 rounds to 7.8 KiB.
    entry.space.database = {50000, 42000};
    // The second table has no size before, so its line says "not read" and leaves out the freed
    // part.
    entry.space.tables = {{"agentqueue", {40960, 8192}}, {"agentlog", {std::nullopt, 16384}}};
    const std::vector<std::string> lines = Lines(HistoryRunText(entry));
    // Compares whole lines, so indentation and endings count, but not the order of the lines.
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("  " + std::string(150, 'e'))) << HistoryRunText(entry);
    // The error's own newline starts a new indented line, while the ESC byte is escaped as in the
    // table.
    EXPECT_TRUE(has("  DETAIL: \\x1B[31mthe second line")) << HistoryRunText(entry);
    EXPECT_TRUE(has("Database size: 50000 -> 42000 bytes, freed 7.8 KiB"));
    EXPECT_TRUE(has("Table agentqueue: 40960 -> 8192 bytes, freed 32.0 KiB"));
    EXPECT_TRUE(has("Table agentlog: not read -> 16384 bytes"));
    EXPECT_TRUE(has("  4096 rows, 12.3 ms: DELETE FROM agentqueue WHERE id < $1"));
    EXPECT_TRUE(has("  0 rows, 250.0 ms: VACUUM agentqueue"));
    EXPECT_TRUE(has("  (1 more not kept one by one)"));
}

TEST(RunHistoryText, AJsonLineHoldsTheWholeEntryAndNullsWhatARunDidNotReach) {
    RunEntry ended = Entry(1, "ResetLastDBPurge", RunOutcome::LockTimeout, "waited \"2 s\"\n");
    ended.statements = {{"UPDATE Atlases SET lastdbpurge=NULL", 4, 1.23456789}};
    const auto json = nlohmann::json::parse(HistoryJsonLine(ended));
    EXPECT_EQ(json["outcome"], "lock_timeout");
    // Quotes and newline must come back unchanged after parsing, so the writer has to escape them.
    EXPECT_EQ(json["error"], "waited \"2 s\"\n");
    EXPECT_EQ(json["exit_status"], 1);
    EXPECT_EQ(json["duration_ms"], 2345678.0);
    EXPECT_EQ(json["statements"][0]["sql"], "UPDATE Atlases SET lastdbpurge=NULL");
    EXPECT_EQ(json["statements"][0]["rows"], 4);
    // Durations are rounded to three decimals: 1.23456789 becomes 1.235.
    EXPECT_EQ(json["statements"][0]["duration_ms"], 1.235);
    // Sizes not read are null, not zero: a reader must not take them for an empty database.
    EXPECT_TRUE(json["freed_bytes"].is_null());
    EXPECT_TRUE(json["database_size_before"].is_null());
    // With no tables the list is empty rather than null, so a reader can loop over it without a
    // check.
    EXPECT_EQ(json["tables"], nlohmann::json::array());

    // Freed is before minus after, so growth from 9000 to 12000 gives -3000.
    ended.space.database = {9000, 12000};
    ended.space.tables = {{"atlases", {16384, 8192}}, {"\"Odd\"", {8192, std::nullopt}}};
    const auto sized = nlohmann::json::parse(HistoryJsonLine(ended));
    EXPECT_EQ(sized["format"], 1);
    EXPECT_EQ(sized["database_size_before"], 9000);
    EXPECT_EQ(sized["database_size_after"], 12000);
    EXPECT_EQ(sized["freed_bytes"], -3000);
    // Comparing the whole object also rejects extra or missing keys; key order does not matter.
    EXPECT_EQ(sized["tables"][0],
              nlohmann::json::parse(R"({"table":"atlases","size_before":16384,"size_after":8192,)"
                                    R"("freed_bytes":8192})"));
    EXPECT_EQ(sized["tables"][1]["table"], "\"Odd\"");
    // One missing size is enough to make the difference null, even though the size before is
    // known.
    EXPECT_TRUE(sized["tables"][1]["freed_bytes"].is_null());

    // Killed, or ended with an end that could not be written: no end, and the outcome's word.
    const std::pair<RunOutcome, const char*> withoutEnd[] = {
        {RunOutcome::Interrupted, "interrupted"}, {RunOutcome::Unrecorded, "unrecorded"}};
    for (const auto& [outcome, word] : withoutEnd) {
        const auto line = nlohmann::json::parse(HistoryJsonLine(Entry(2, "DBVacuum", outcome)));
        // The key must be present with a null value: on a const json object, [] requires an
        // existing key.
        EXPECT_TRUE(line["end"].is_null()) << word;
        EXPECT_TRUE(line["duration_ms"].is_null()) << word;
        EXPECT_TRUE(line["exit_status"].is_null()) << word;
        EXPECT_EQ(line["outcome"], word);
        EXPECT_EQ(line["statements"], nlohmann::json::array()) << word;
    }
}

}  // namespace
}  // namespace mendrake
