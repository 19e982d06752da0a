#pragma once

// The texts a lock wait shows in the run's log and in the error of a statement stopped for
// waiting too long. Kept together so the log lines and the error name a blocker alike.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "db/statement_progress.h"

namespace mendrake {

// The query of another session as a lock wait shows it: its kind and the objects it names, with
// every string literal (quoted, E'…', $$…$$, also one cut short) replaced by '…' and comments
// left out, on one line (OneLine of platform/display_text.h: every run of blanks one blank,
// inside a quoted name too). Another session's text can hold a secret (ALTER ROLE … PASSWORD '…'),
// and these lines go to the diagnostic log, the window and -Json.
std::string QueryShownInLockWait(std::string_view query);

// The server shows another user's query to a login without pg_read_all_stats as
// "<insufficient privilege>"; that becomes "its query is hidden from this login" (the session is
// still named by its PID and application), any other text stays as it is.
std::string QueryStartShown(std::string_view query);

// "PID 4711 (psql): UPDATE big SET …"; the parts the server did not show are left out, and the
// query is shown as QueryShownInLockWait makes it.
std::string LockBlockerText(const LockBlocker& blocker);

// "Lock wait began: PID 5123 waits for a lock held by PID 4711 (psql): UPDATE big SET …"
std::string LockWaitBeganLine(int waitingPid, const LockBlocker& blocker);

// "Lock wait ended: PID 5123 waited 3 s for the lock"
std::string LockWaitEndedLine(int waitingPid, std::chrono::seconds waited);

// The error of a statement stopped by the lock timeout: "The statement waited more than 2 s for
// a lock held by PID 4711 (psql): UPDATE big SET …", or, when nobody saw who held the lock,
// "The statement waited more than 2 s for a lock; the session holding it could not be
// determined".
std::string LockTimeoutMessage(std::chrono::seconds timeout,
                               const std::optional<LockBlocker>& blocker);

}  // namespace mendrake
