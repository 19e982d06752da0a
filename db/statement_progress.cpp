/*
 * Turns one progress reading into the single line a status bar shows. A lock wait comes first,
 * then the command, relation and phase, and last the percentage or a bare count.
 */
#include "db/statement_progress.h"

#include "db/lock_wait_text.h"

namespace mendrake {

std::optional<int> ProgressPercent(const StatementProgress& progress) {
    if (progress.total <= 0 || progress.done < 0)
        return std::nullopt;
    // A counter past the total is capped: 3000 of 2857 gives 100, not 105, while the status text
    // still prints the raw 3000.
    const std::int64_t done = progress.done > progress.total ? progress.total : progress.done;
    // Integer arithmetic: 99.6 % must not show as 100 % before the work is done.
    return static_cast<int>(done * 100 / progress.total);
}

std::string ProgressStatusText(const StatementProgress& progress) {
    if (progress.blocker)
        return "Waiting for a lock held by " + LockBlockerText(*progress.blocker);
    std::string text = progress.command.empty() ? "Running" : progress.command;
    if (!progress.relation.empty())
        text += " " + progress.relation;
    if (!progress.phase.empty())
        text += ": " + progress.phase;
    if (const auto percent = ProgressPercent(progress)) {
        text += " " + std::to_string(*percent) + "% (" + std::to_string(progress.done) + " of " +
                std::to_string(progress.total) +
                (progress.unit.empty() ? std::string() : " " + progress.unit) + ")";
    } else if (progress.done > 0) {
        // Without a usable total only the count appears; a count of zero adds nothing.
        text += " (" + std::to_string(progress.done) +
                (progress.unit.empty() ? std::string() : " " + progress.unit) + ")";
    }
    return text;
}

}  // namespace mendrake
