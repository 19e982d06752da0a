#pragma once

// The forms of a health survey: the text "mendrake-cli -Health" prints and the window shows, and
// one JSON object a line for programs ("-Health -Json", the fleet's collection).

#include <string>

#include "app/health_survey.h"

namespace mendrake {

// The figures of a line in words, as the text shows them after the task name: the rows or the
// bytes, then the evidence, then the space needed against the free space.
std::string HealthLineText(const HealthLine& line);

// A heading, one line a task (a rank for a recommended one, "-" for the rest), then the cost of
// the survey: "Survey: 1.2 s, 57 queries, read only."
std::string HealthReportText(const HealthReport& report);

// One object a task in the order of the text, then one with the survey's cost.
std::string HealthReportJson(const HealthReport& report);

}  // namespace mendrake
