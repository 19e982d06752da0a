#pragma once

// The run history as Prometheus metrics, in the text format that node_exporter's textfile
// collector reads: per task, the newest run that was not a trial (when it ended, how long it
// took, its outcome, the rows its statements affected or returned) and when it last succeeded;
// and the figures of the newest health survey, per task, with when it was made.

#include <optional>
#include <string>
#include <vector>

#include "history/run_history.h"

namespace mendrake {

// Every metric with its HELP and TYPE lines, the tasks in the order given, and when the text was
// made (`written`): an alert on that age notices a file that is no longer written. A task that
// never succeeded has no last-success sample, so an alert on its age sees it as absent.
// `lastRunRecorded` false: the newest run is missing from the history, or its end is (the
// history could not be opened or written), which the history itself cannot tell. Without a
// `survey` the health families are there without samples.
std::string RunMetricsText(const std::vector<RunHistory::TaskLast>& tasks,
                           HistoryClock::time_point written, bool lastRunRecorded,
                           const std::optional<HealthSurveyFigures>& survey = std::nullopt);

}  // namespace mendrake
