/*
 * Turns each task's newest run, the newest health survey and the time of writing into one text of
 * Prometheus gauges. RunMetricsText creates a single MetricsWriter and goes through the metric
 * families in turn: first the heading from Family, then that family's samples, with the health
 * figures left to WriteHealthSurvey. The writer only appends to its string, so the order of the
 * calls is the order of the text. Take hands the finished string over at the end, and the caller
 * decides where it goes.
 */
#include "history/run_metrics.h"

#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

namespace mendrake {
namespace {

// The outcomes a run that ended can have, each a series of the outcome state set.
constexpr RunOutcome kEndedOutcomes[] = {
    RunOutcome::Success, RunOutcome::Error,       RunOutcome::Cancelled, RunOutcome::LockTimeout,
    RunOutcome::Refused, RunOutcome::Interrupted, RunOutcome::Unrecorded};

// A label value as the text format wants it: backslash, double quote and line feed escaped.
std::string LabelValue(std::string_view value) {
    // The result is built in one pass over the input, so a backslash added for one character is
    // not escaped again for the next. C:\x becomes C:\\x, and a line feed becomes the two
    // characters \n, which keeps a sample on one line.
    std::string escaped;
    for (const char c : value) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

// Seconds to the millisecond, as the history keeps them.
std::string Seconds(HistoryClock::duration span) {
    // The conversion to seconds in a double works for whatever tick the clock counts in. A span of
    // 1500 milliseconds gives "1.500".
    char text[48];
    std::snprintf(text, sizeof text, "%.3f", std::chrono::duration<double>(span).count());
    return text;
}

// Collects the text line by line. It does not check that a sample follows the heading of its own
// family, so callers must keep that order.
class MetricsWriter {
  public:
    // The help text goes in unescaped: it may hold double quotes, but a backslash or line feed
    // would need escaping first.
    void Family(std::string_view name, std::string_view help) {
        text_ += "# HELP " + std::string(name) + " " + std::string(help) + "\n# TYPE " +
                 std::string(name) + " gauge\n";
    }
    // Only the task name is escaped here. Extra labels are pasted in behind it as they are, so
    // they must begin with a comma and have their values already quoted and escaped.
    void Sample(std::string_view name, const std::string& task, const std::string& value,
                std::string_view extraLabels = {}) {
        text_ += std::string(name) + "{task=\"" + LabelValue(task) + "\"" +
                 std::string(extraLabels) + "} " + value + "\n";
    }
    // For families with a single series for the whole program, which therefore carry no task
    // label.
    void Plain(std::string_view name, const std::string& value) {
        text_ += std::string(name) + " " + value + "\n";
    }
    // Moves the text out, so this must be the last call on the writer.
    std::string Take() { return std::move(text_); }

  private:
    std::string text_;
};

// The health families: an estimate and an exact count of the same task are different series,
// so a rule can leave the estimates out or weigh them apart.
void WriteHealthSurvey(MetricsWriter& out, const std::optional<HealthSurveyFigures>& survey) {
    out.Family("mendrake_health_surveyed_timestamp_seconds",
               "When the newest health survey of the database (mendrake-cli -Health or the "
               "window's Health dialog) ended, in seconds since 1970.");
    if (survey)
        out.Plain("mendrake_health_surveyed_timestamp_seconds",
                  Seconds(survey->surveyed.time_since_epoch()));
    // The leading comma joins this label to the task label that Sample writes first, as in
    // {task="x",estimate="true"}.
    const auto estimate = [](bool estimated) {
        return std::string(",estimate=\"") + (estimated ? "true" : "false") + "\"";
    };
    out.Family("mendrake_health_rows",
               "Rows the task would touch as the newest health survey found them (dead rows for "
               "a vacuum); estimate=\"true\" when the planner's estimate or the server's "
               "statistics, not a count.");
    if (survey) {
        for (const HealthFigure& figure : survey->tasks)
            out.Sample("mendrake_health_rows", figure.task, std::to_string(figure.rows),
                       estimate(figure.rowsEstimated));
    }
    out.Family("mendrake_health_reclaimable_bytes",
               "Bytes the task would give back as the newest health survey found them; "
               "estimate=\"true\" when estimated rather than measured.");
    // Rows and bytes carry separate estimate flags, so one task can have an exact row count beside
    // estimated bytes.
    if (survey) {
        for (const HealthFigure& figure : survey->tasks)
            out.Sample("mendrake_health_reclaimable_bytes", figure.task,
                       std::to_string(figure.reclaimableBytes), estimate(figure.bytesEstimated));
    }
}

}  // namespace

std::string RunMetricsText(const std::vector<RunHistory::TaskLast>& tasks,
                           HistoryClock::time_point written, bool lastRunRecorded,
                           const std::optional<HealthSurveyFigures>& survey) {
    MetricsWriter out;
    out.Family("mendrake_metrics_written_timestamp_seconds",
               "When Mendrake last wrote this file, in seconds since 1970.");
    out.Plain("mendrake_metrics_written_timestamp_seconds", Seconds(written.time_since_epoch()));
    out.Family("mendrake_history_last_run_recorded",
               "0 when the run history could not be opened or written for the newest run of "
               "Mendrake (its entry or its end is missing; the diagnostic log says why), 1 "
               "otherwise.");
    out.Plain("mendrake_history_last_run_recorded", lastRunRecorded ? "1" : "0");
    out.Family("mendrake_task_last_run_timestamp_seconds",
               "When the newest run of the task (not a trial) ended, or began if it was "
               "interrupted or its end unrecorded, in seconds since 1970.");
    // Each family walks the task list anew, because the text format wants all samples of a family
    // together below its heading. One loop that wrote every metric of a task would mix the
    // families.
    for (const auto& task : tasks) {
        const RunEntry& last = task.last;
        out.Sample("mendrake_task_last_run_timestamp_seconds", last.start.task,
                   Seconds(last.ended.value_or(last.start.started).time_since_epoch()));
    }
    out.Family("mendrake_task_last_success_timestamp_seconds",
               "When the newest successful run of the task (not a trial) ended, in seconds "
               "since 1970.");
    for (const auto& task : tasks) {
        if (task.lastSuccess) {
            out.Sample("mendrake_task_last_success_timestamp_seconds", task.last.start.task,
                       Seconds(task.lastSuccess->time_since_epoch()));
        }
    }
    out.Family("mendrake_task_last_run_duration_seconds",
               "How long the newest run of the task took; none for an interrupted or unrecorded "
               "run.");
    for (const auto& task : tasks) {
        const RunEntry& last = task.last;
        // A run without an end has no duration. Leaving the sample out keeps it apart from a run
        // that took 0.000 seconds.
        if (last.ended) {
            out.Sample("mendrake_task_last_run_duration_seconds", last.start.task,
                       Seconds(*last.ended - last.start.started));
        }
    }
    out.Family("mendrake_task_last_run_outcome",
               "The outcome of the newest run of the task: 1 for the one it had, 0 for the "
               "others.");
    for (const auto& task : tasks) {
        // Each task gets a sample for every listed outcome, so the series of its previous outcome
        // drops to 0 when the outcome changes. An outcome absent from kEndedOutcomes would leave a
        // task with zeros only.
        for (const RunOutcome outcome : kEndedOutcomes) {
            out.Sample("mendrake_task_last_run_outcome", task.last.start.task,
                       task.last.outcome == outcome ? "1" : "0",
                       ",outcome=\"" + std::string(OutcomeName(outcome)) + "\"");
        }
    }
    out.Family("mendrake_task_last_run_affected_rows",
               "Rows that the statements of the newest run of the task affected or returned.");
    for (const auto& task : tasks) {
        out.Sample("mendrake_task_last_run_affected_rows", task.last.start.task,
                   std::to_string(task.last.rows));
    }
    out.Family("mendrake_task_last_run_freed_bytes",
               "Bytes the newest run of the task gave back to the file system: the database's "
               "size before it less its size after, negative when the database grew; none when "
               "a size could not be read.");
    for (const auto& task : tasks) {
        // The condition tests whether a figure is there, not its value: a run that freed exactly 0
        // bytes still gets a sample.
        if (const auto freed = task.last.space.database.Freed()) {
            out.Sample("mendrake_task_last_run_freed_bytes", task.last.start.task,
                       std::to_string(*freed));
        }
    }
    // The newest size read, whichever task's run read it.
    std::optional<std::pair<HistoryClock::time_point, std::int64_t>> newest;
    for (const auto& task : tasks) {
        const RunEntry& last = task.last;
        // The size after the run is the later reading and is preferred; the size before it serves
        // when the later one is absent.
        const auto size =
            last.space.database.after ? last.space.database.after : last.space.database.before;
        const auto when = last.ended.value_or(last.start.started);
        // The comparison is strict, so of two runs with the same time the first in the list is
        // kept. With ends at 10:00 and 10:05, the size from 10:05 is written wherever its task
        // stands in the list.
        if (size && (!newest || when > newest->first))
            newest.emplace(when, *size);
    }
    out.Family("mendrake_database_size_bytes",
               "The database's size as the newest run of Mendrake that read it saw it last.");
    if (newest)
        out.Plain("mendrake_database_size_bytes", std::to_string(newest->second));
    WriteHealthSurvey(out, survey);
    return out.Take();
}

}  // namespace mendrake
