/*
 * Builds the lines that tell who waits for a lock and who holds it. LockBlockerText names the
 * holder for both the began line and the timeout error, and passes its query through
 * QueryShownInLockWait, which copies the SQL piece by piece and masks the literals.
 * QueryStartShown is a separate step that the other functions here do not call.
 */
#include "db/lock_wait_text.h"

#include "db/sql_lexer.h"
#include "platform/display_text.h"

namespace mendrake {
namespace {

// One fixed text for a literal of whatever length, so the length does not show either.
constexpr std::string_view kHiddenLiteral = "'\u2026'";

}  // namespace

std::string QueryStartShown(std::string_view query) {
    return query == "<insufficient privilege>" ? "its query is hidden from this login"
                                               : std::string(query);
}

// Each turn moves i past one quoted piece, comment, word or single character, so the scan ends.
// For example, SET a = 'x', "B c" = 5 comes out as SET a = '…', "B c" = 5.
std::string QueryShownInLockWait(std::string_view query) {
    std::string out;
    std::size_t i = 0;
    while (i < query.size()) {
        const SkippedSql skipped = SkipSqlQuotedOrComment(query, i);
        if (skipped.piece == SqlPiece::Quoted) {
            // A quoted name is an object and is shown; every literal ('…', E'…', $$…$$) is not.
            if (query[i] == '"')
                out.append(query.substr(i, skipped.end - i));
            else
                out += kHiddenLiteral;
            i = skipped.end;
        } else if (skipped.piece == SqlPiece::Comment) {
            out += ' ';
            i = skipped.end;
        } else if (IsSqlIdentStart(query[i])) {
            // A whole word at once: a "$" inside a name opens no dollar quote.
            std::size_t end = i + 1;
            while (end < query.size() && IsSqlIdentChar(query[end]))
                ++end;
            out.append(query.substr(i, end - i));
            i = end;
        } else {
            out += query[i];
            ++i;
        }
    }
    return OneLine(out, OneLineBlanks::Everywhere);
}

std::string LockBlockerText(const LockBlocker& blocker) {
    std::string text = "PID " + std::to_string(blocker.pid);
    if (!blocker.applicationName.empty())
        text += " (" + blocker.applicationName + ")";
    // Masked here and not by the callers, so the log line and the timeout error show the same
    // text.
    const std::string query = QueryShownInLockWait(blocker.queryStart);
    if (!query.empty())
        text += ": " + query;
    return text;
}

std::string LockWaitBeganLine(int waitingPid, const LockBlocker& blocker) {
    return "Lock wait began: PID " + std::to_string(waitingPid) + " waits for a lock held by " +
           LockBlockerText(blocker);
}

std::string LockWaitEndedLine(int waitingPid, std::chrono::seconds waited) {
    return "Lock wait ended: PID " + std::to_string(waitingPid) + " waited " +
           std::to_string(waited.count()) + " s for the lock";
}

std::string LockTimeoutMessage(std::chrono::seconds timeout,
                               const std::optional<LockBlocker>& blocker) {
    const std::string waited =
        "The statement waited more than " + std::to_string(timeout.count()) + " s for a lock";
    if (!blocker)
        return waited + "; the session holding it could not be determined";
    return waited + " held by " + LockBlockerText(*blocker);
}

}  // namespace mendrake
