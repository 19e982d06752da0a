#pragma once

// The newest health survey outlives the process that made it: its figures per task go into the
// run history, replacing the survey before, and the metrics file, when Mendrake.ini names one,
// is written again so that it carries them (every later write after a run carries them too).

#include <string>

#include "app/health_survey.h"
#include "history/run_history.h"

namespace mendrake {

// The figures the history keeps of a survey's lines.
HealthSurveyFigures FiguresOfSurvey(const HealthReport& report, HistoryClock::time_point surveyed);

// For a survey that ended (a failed one keeps nothing). Never throws: without a history
// (`history` null: its start already logged why) nothing is kept and the metrics file is left
// as it is; a history or a metrics file that cannot be written is a line in the diagnostic log.
// `metricsFile` absolute, or empty for none.
void KeepHealthSurvey(RunHistory* history, const HealthReport& report,
                      HistoryClock::time_point surveyed, const std::string& metricsFile);

}  // namespace mendrake
