#pragma once

// The history as a picture: the database's size over time with each run marked in the colour of
// its outcome. The window draws it with Qt Charts from these marks; "mendrake-cli -History
// -Svg=FILE" writes the same marks as SVG with no toolkit, so the program stays without Qt.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "history/run_history.h"

namespace mendrake {

// One run on the size chart: at its end (its start while it had none) with the database's size
// then (after the run, else before it).
struct SizeMark {
    std::int64_t run = 0;
    HistoryClock::time_point when;
    std::int64_t bytes = 0;
    RunOutcome outcome = RunOutcome::Success;
    std::string label;  // what hovering the mark shows
};

// The marks of the entries that have a size, oldest first.
std::vector<SizeMark> SizeMarks(const std::vector<RunEntry>& entries);

// "#RRGGBB" of an outcome: green for success, red for an error, amber for a run that was
// stopped or refused, grey for one whose end is not known, blue while running.
std::string_view OutcomeColour(RunOutcome outcome);

// One line on a run: its ID, task, outcome, start, duration and what it freed.
std::string RunMarkLabel(const RunEntry& entry);

// The size chart as a standalone SVG document (no XML declaration): axes with their ticks, the
// size as a line and one <circle class="run"> a mark, its <title> the mark's label.
std::string HistorySizeChartSvg(const std::vector<RunEntry>& entries);

}  // namespace mendrake
