// The run history as "mendrake-cli -History" prints it: a table a terminal shows as it is, and
// JSON lines any JSON reader takes.
#include "app/run_history_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include "support/fixed_time_zone.h"

namespace mendrake {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

RunEntry Entry(std::int64_t id, std::string task, RunOutcome outcome, std::string error = {}) {
    RunEntry entry;
    entry.id = id;
    entry.start.task = std::move(task);
    entry.start.user = "root";
    entry.start.version = "1.0.0.0";
    entry.start.started = HistoryClock::time_point(std::chrono::seconds(1'765'000'000));
    entry.outcome = outcome;
    entry.error = std::move(error);
    if (outcome != RunOutcome::Running && outcome != RunOutcome::Interrupted &&
        outcome != RunOutcome::Unrecorded) {
        entry.ended = entry.start.started + std::chrono::milliseconds(2'345'678);
        entry.exitStatus = outcome == RunOutcome::Success ? 0 : 1;
    }
    return entry;
}

TEST(RunHistoryText, TheTableLinesUpItsColumnsAndShowsErrorsShortAndHarmless) {
    const test::FixedTimeZone utc("UTC0");
    RunEntry trial = Entry(12, "DBVacuum", RunOutcome::Success);
    trial.start.trial = true;
    trial.statementCount = 3;
    trial.rows = 1500;
    const std::string longError = "\x1b[2J" + std::string(150, 'x');
    const std::string table =
        HistoryTable({trial, Entry(13, "FixUnicodeNames", RunOutcome::Interrupted),
                      Entry(14, "X", RunOutcome::Error, longError)});
    EXPECT_THAT(
        Lines(table),
        ElementsAre(
            "ID  Started              Duration  Task             User  Outcome      Exit  "
            "Statements  Rows  Error",
            "12  2025-12-06 05:46:40  2345.7 s  !DBVacuum        root  success      0     3       "
            "    1500",
            "13  2025-12-06 05:46:40            FixUnicodeNames  root  interrupted        0       "
            "    0",
            "14  2025-12-06 05:46:40  2345.7 s  X                root  error        1     0       "
            "    0     \\x1B[2J" +
                std::string(93, 'x') + "…"));
}

TEST(RunHistoryText, AJsonLineHoldsTheWholeEntryAndNullsWhatARunDidNotReach) {
    RunEntry ended = Entry(1, "ResetLastDBPurge", RunOutcome::LockTimeout, "waited \"2 s\"\n");
    ended.statements = {{"UPDATE Atlases SET lastdbpurge=NULL", 4, 1.23456789}};
    const auto json = nlohmann::json::parse(HistoryJsonLine(ended));
    EXPECT_EQ(json["outcome"], "lock_timeout");
    EXPECT_EQ(json["error"], "waited \"2 s\"\n");
    EXPECT_EQ(json["exit_status"], 1);
    EXPECT_EQ(json["duration_ms"], 2345678.0);
    EXPECT_EQ(json["statements"][0]["sql"], "UPDATE Atlases SET lastdbpurge=NULL");
    EXPECT_EQ(json["statements"][0]["rows"], 4);
    EXPECT_EQ(json["statements"][0]["duration_ms"], 1.235);

    // Killed, or ended with an end that could not be written: no end, and the outcome's word.
    const std::pair<RunOutcome, const char*> withoutEnd[] = {
        {RunOutcome::Interrupted, "interrupted"}, {RunOutcome::Unrecorded, "unrecorded"}};
    for (const auto& [outcome, word] : withoutEnd) {
        const auto line = nlohmann::json::parse(HistoryJsonLine(Entry(2, "DBVacuum", outcome)));
        EXPECT_TRUE(line["end"].is_null()) << word;
        EXPECT_TRUE(line["duration_ms"].is_null()) << word;
        EXPECT_TRUE(line["exit_status"].is_null()) << word;
        EXPECT_EQ(line["outcome"], word);
        EXPECT_EQ(line["statements"], nlohmann::json::array()) << word;
    }
}

}  // namespace
}  // namespace mendrake
