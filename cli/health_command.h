#pragma once

#include <iosfwd>

namespace mendrake::cli {

// "-Health": connects as -Check does (the database service started only if it is stopped, no
// other service touched), surveys the database read-only and prints which tasks it needs, ranked
// (app/health_survey.h); with `json` one JSON object a line. kExitSuccess when nothing is
// recommended, kExitCheckWarnings when something is, kExitRunFailed when the survey failed.
int SurveyHealthCommand(int argc, char** argv, bool json, std::ostream& out, std::ostream& err);

}  // namespace mendrake::cli
