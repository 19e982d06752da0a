#include "app/kept_health_survey.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "app/run_recorder.h"
#include "runtime/diagnostic_log.h"

namespace mendrake {

HealthSurveyFigures FiguresOfSurvey(const HealthReport& report, HistoryClock::time_point surveyed) {
    HealthSurveyFigures figures{.surveyed = surveyed, .tasks = {}};
    figures.tasks.reserve(report.lines.size());
    for (const HealthLine& line : report.lines) {
        // SQLite keeps signed integers; no database comes near the limit.
        const std::uint64_t bytes = std::min<std::uint64_t>(
            line.reclaimableBytes, std::numeric_limits<std::int64_t>::max());
        figures.tasks.push_back({.task = line.task,
                                 .rows = line.rows,
                                 .rowsEstimated = line.rowsEstimated,
                                 .reclaimableBytes = static_cast<std::int64_t>(bytes),
                                 .bytesEstimated = line.bytesEstimated});
    }
    return figures;
}

void KeepHealthSurvey(RunHistory* history, const HealthReport& report,
                      HistoryClock::time_point surveyed, const std::string& metricsFile) {
    if (history == nullptr)
        return;
    bool lastRunRecorded = true;
    try {
        history->KeepHealthSurvey(FiguresOfSurvey(report, surveyed));
        // The metrics file says whether the newest run's end was written; a survey is no run
        // and must not clear what the run's own write said.
        const std::vector<RunEntry> newest = history->Latest(1, false);
        lastRunRecorded = newest.empty() || newest.front().outcome != RunOutcome::Unrecorded;
    } catch (const std::exception& e) {
        LogToFile(std::string("Health: the survey was not kept in the run history: ") + e.what());
        return;
    }
    if (metricsFile.empty())
        return;
    try {
        WriteRunMetricsFile(history, metricsFile, lastRunRecorded);
    } catch (const std::exception& e) {
        LogToFile(std::string("The metrics file was not written: ") + e.what());
    }
}

}  // namespace mendrake
