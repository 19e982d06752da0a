#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/run_history.h"
#include "platform/program_switches.h"

namespace mendrake::cli {

// "-History [N] [TASK] [-Since=WHEN] [-Id=ID] [-Svg=FILE] [-Json]" on the run history beside the
// program, newest first as the window shows it: the newest N runs (kHistoryRunsShown without N)
// of TASK (any letter case; all tasks without), begun at WHEN or later, as a table or with
// `json` one JSON object a line with the run's statements. "-Id=ID": that one run whole, its
// statements and its error in full. "-Svg=FILE": the database's size over those runs as an SVG
// chart at FILE (never through a symbolic link), instead of the table. Wrong use and a store
// that cannot be opened are refused with kExitRefused; `now` is what "-Since=7d" counts from.
inline constexpr int kHistoryRunsShown = 20;
int PrintHistory(const ProgramOptions& options, bool json, std::ostream& out, std::ostream& err,
                 HistoryClock::time_point now = HistoryClock::now());

// "-Since=": "12h", "7d", "2w" before `now`, or a local date "2026-12-01" (its midnight) or date
// and time "2026-12-01T08:30" ("T" or a blank); none for anything else.
std::optional<HistoryClock::time_point> SinceFromText(std::string_view text,
                                                      HistoryClock::time_point now);

}  // namespace mendrake::cli
