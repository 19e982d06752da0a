// The run metrics in Prometheus's text format: accepted by Prometheus's own checker (promtool,
// from Debian's prometheus package, which scripts/setup installs) and carrying the values of the
// entries they were made from.
#include "history/run_metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/prometheus_samples.h"
#include "support/test_installation.h"

namespace mendrake {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

HistoryClock::time_point At(std::int64_t millis) {
    return HistoryClock::time_point(std::chrono::milliseconds(millis));
}

RunHistory::TaskLast Last(std::string task, RunOutcome outcome, std::int64_t startMs,
                          std::optional<std::int64_t> endMs, std::int64_t rows,
                          std::optional<std::int64_t> successMs) {
    RunHistory::TaskLast last;
    last.last.start.task = std::move(task);
    last.last.start.started = At(startMs);
    if (endMs)
        last.last.ended = At(*endMs);
    last.last.outcome = outcome;
    last.last.rows = rows;
    if (successMs)
        last.lastSuccess = At(*successMs);
    return last;
}

test::ProgramOutput CheckedByPromtool(const std::string& text) {
    return test::RunProgram({"/usr/bin/promtool", "check", "metrics"}, text);
}

// When the file was made, for the alert on a file that is no longer written.
const HistoryClock::time_point kWritten = At(1'700'000'300'250);

TEST(RunMetrics, EachTaskHasItsLastRunAndLastSuccessInAFilePrometheusAccepts) {
    const std::string text = RunMetricsText(
        {
            Last("DBVacuumAnalyze", RunOutcome::Success, 1'700'000'000'000, 1'700'000'012'345, 42,
                 1'700'000'012'345),
            Last("Truncate_SysLog", RunOutcome::LockTimeout, 1'700'000'100'000, 1'700'000'102'000,
                 0, 1'699'000'000'000),
            Last("FixUnicodeNames", RunOutcome::Interrupted, 1'700'000'200'500, std::nullopt, 3,
                 std::nullopt),
            Last("RewriteOldHD", RunOutcome::Unrecorded, 1'700'000'250'000, std::nullopt, 0,
                 1'690'000'000'000),
        },
        kWritten, true);
    const test::ProgramOutput check = CheckedByPromtool(text);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err << text;

    const auto samples = test::PrometheusSamples(text);
    const auto value = [&](const std::string& series) {
        const auto found = samples.find(series);
        return found == samples.end() ? std::string("(absent)") : found->second;
    };
    EXPECT_EQ(value("mendrake_metrics_written_timestamp_seconds"), "1700000300.250");
    EXPECT_EQ(value(R"(mendrake_task_last_run_timestamp_seconds{task="DBVacuumAnalyze"})"),
              "1700000012.345");
    EXPECT_EQ(value(R"(mendrake_task_last_success_timestamp_seconds{task="DBVacuumAnalyze"})"),
              "1700000012.345");
    EXPECT_EQ(value(R"(mendrake_task_last_run_duration_seconds{task="DBVacuumAnalyze"})"),
              "12.345");
    EXPECT_EQ(value(R"(mendrake_task_last_run_affected_rows{task="DBVacuumAnalyze"})"), "42");
    EXPECT_EQ(value(R"(mendrake_task_last_run_outcome{task="DBVacuumAnalyze",outcome="success"})"),
              "1");
    EXPECT_EQ(value(R"(mendrake_task_last_run_outcome{task="DBVacuumAnalyze",outcome="error"})"),
              "0");

    // A failed last run keeps the earlier success; the state set says which outcome it had.
    EXPECT_EQ(value(R"(mendrake_task_last_success_timestamp_seconds{task="Truncate_SysLog"})"),
              "1699000000.000");
    EXPECT_EQ(
        value(R"(mendrake_task_last_run_outcome{task="Truncate_SysLog",outcome="lock_timeout"})"),
        "1");
    EXPECT_EQ(value(R"(mendrake_task_last_run_outcome{task="Truncate_SysLog",outcome="success"})"),
              "0");

    // An interrupted run: when it began, no duration; a task that never succeeded has no
    // success sample, so an alert on its age sees it absent.
    EXPECT_EQ(value(R"(mendrake_task_last_run_timestamp_seconds{task="FixUnicodeNames"})"),
              "1700000200.500");
    EXPECT_EQ(value(R"(mendrake_task_last_run_duration_seconds{task="FixUnicodeNames"})"),
              "(absent)");
    EXPECT_EQ(value(R"(mendrake_task_last_success_timestamp_seconds{task="FixUnicodeNames"})"),
              "(absent)");
    EXPECT_EQ(
        value(R"(mendrake_task_last_run_outcome{task="FixUnicodeNames",outcome="interrupted"})"),
        "1");
    EXPECT_EQ(
        value(R"(mendrake_task_last_run_outcome{task="FixUnicodeNames",outcome="unrecorded"})"),
        "0");

    // An end that could not be written: its own outcome, not an interruption, and no duration.
    EXPECT_EQ(value(R"(mendrake_task_last_run_outcome{task="RewriteOldHD",outcome="unrecorded"})"),
              "1");
    EXPECT_EQ(value(R"(mendrake_task_last_run_outcome{task="RewriteOldHD",outcome="interrupted"})"),
              "0");
    EXPECT_EQ(value(R"(mendrake_task_last_run_duration_seconds{task="RewriteOldHD"})"), "(absent)");
    EXPECT_EQ(value("mendrake_history_last_run_recorded"), "1");
}

// What the newest run of each task freed, where both sizes were read, and the database's size
// as the newest run that read one saw it last (its size after, else before).
TEST(RunMetrics, FreedBytesPerTaskAndTheNewestDatabaseSize) {
    auto vacuumed = Last("DBVacuumFull", RunOutcome::Success, 1'700'000'000'000, 1'700'000'010'000,
                         0, 1'700'000'010'000);
    vacuumed.last.space.database = {500'000'000, 380'000'000};
    auto grown = Last("ResetLastDBPurge", RunOutcome::Success, 1'700'000'020'000, 1'700'000'021'000,
                      5, 1'700'000'021'000);
    grown.last.space.database = {380'000'000, 380'008'192};
    auto cut = Last("Truncate_SysLog", RunOutcome::Error, 1'700'000'030'000, 1'700'000'031'000, 0,
                    std::nullopt);
    cut.last.space.database = {380'008'192, std::nullopt};  // the size after was skipped
    const auto older = Last("DBVacuum", RunOutcome::Success, 1'600'000'000'000, 1'600'000'001'000,
                            0, 1'600'000'001'000);
    const std::string text = RunMetricsText({vacuumed, grown, cut, older}, kWritten, true);
    const test::ProgramOutput check = CheckedByPromtool(text);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err << text;
    const auto samples = test::PrometheusSamples(text);
    const auto value = [&](const std::string& series) {
        const auto found = samples.find(series);
        return found == samples.end() ? std::string("(absent)") : found->second;
    };
    EXPECT_EQ(value(R"(mendrake_task_last_run_freed_bytes{task="DBVacuumFull"})"), "120000000");
    EXPECT_EQ(value(R"(mendrake_task_last_run_freed_bytes{task="ResetLastDBPurge"})"), "-8192");
    EXPECT_EQ(value(R"(mendrake_task_last_run_freed_bytes{task="Truncate_SysLog"})"), "(absent)");
    EXPECT_EQ(value(R"(mendrake_task_last_run_freed_bytes{task="DBVacuum"})"), "(absent)");
    EXPECT_EQ(value("mendrake_database_size_bytes"), "380008192");

    // No size read yet: the family is there, without a sample.
    const std::string none = RunMetricsText({older}, kWritten, true);
    EXPECT_EQ(CheckedByPromtool(none).exitCode, 0) << none;
    EXPECT_THAT(none, HasSubstr("# TYPE mendrake_database_size_bytes gauge"));
    EXPECT_EQ(test::PrometheusSamples(none).count("mendrake_database_size_bytes"), 0u);
}

TEST(RunMetrics, ALabelValueIsEscapedAndAnEmptyHistoryIsStillAValidFile) {
    const std::string odd = "a\"b\\c\nd";
    const std::string text =
        RunMetricsText({Last(odd, RunOutcome::Error, 1000, 2000, 0, std::nullopt)}, kWritten, true);
    const test::ProgramOutput check = CheckedByPromtool(text);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err << text;
    EXPECT_THAT(text, HasSubstr(R"({task="a\"b\\c\nd"})"));

    // No run yet, or no history to read: when the file was written, which an alert on a missing
    // file needs, and whether the newest run was recorded, which the history cannot say when it
    // cannot be opened.
    const std::string empty = RunMetricsText({}, kWritten, false);
    const test::ProgramOutput checkEmpty = CheckedByPromtool(empty);
    EXPECT_EQ(checkEmpty.exitCode, 0) << checkEmpty.out << checkEmpty.err << empty;
    EXPECT_THAT(empty, Not(HasSubstr("{")));
    EXPECT_THAT(empty, HasSubstr("\nmendrake_metrics_written_timestamp_seconds 1700000300.250\n"));
    EXPECT_THAT(empty, HasSubstr("\nmendrake_history_last_run_recorded 0\n"));
}

}  // namespace
}  // namespace mendrake
