#pragma once

// Runs as the history would give them, newest first, for the History dialog's tests and its
// picture in the README: a month of nightly vacuums with the database growing between them and
// shrinking with each full vacuum, one failed run and one cancelled.

#include <string>
#include <vector>

#include "history/run_history.h"

namespace mendrake::window::test {

inline std::vector<RunEntry> MonthOfRuns(HistoryClock::time_point now, int days = 30) {
    std::vector<RunEntry> oldestFirst;
    std::int64_t size = 2'000LL * 1024 * 1024;
    for (int day = days; day >= 1; --day) {
        RunEntry entry;
        entry.id = static_cast<std::int64_t>(oldestFirst.size()) + 1;
        const bool full = day % 7 == 0;
        entry.start.task = full ? "DBVacuumFull" : "DBVacuumAnalyze";
        entry.start.user = "root";
        entry.start.version = "1.0.0.0";
        entry.start.started = now - std::chrono::hours(24 * day);
        entry.outcome = day == 12  ? RunOutcome::Error
                        : day == 5 ? RunOutcome::Cancelled
                                   : RunOutcome::Success;
        if (entry.outcome == RunOutcome::Error)
            entry.error =
                "could not extend file \"base/16384/2619\": No space left on device\n"
                "HINT: Check free disk space.";
        entry.ended = entry.start.started + std::chrono::seconds(full ? 600 + day * 7 : 90 + day);
        entry.exitStatus = entry.outcome == RunOutcome::Success ? 0 : 1;
        const std::int64_t grown = 40LL * 1024 * 1024 + day * 1024 * 1024;
        const std::int64_t freed =
            full && entry.outcome == RunOutcome::Success ? 220LL * 1024 * 1024 : 0;
        entry.space.database = {size + grown, size + grown - freed};
        size = size + grown - freed;
        entry.statementCount = 1;
        oldestFirst.push_back(entry);
    }
    return {oldestFirst.rbegin(), oldestFirst.rend()};
}

}  // namespace mendrake::window::test
