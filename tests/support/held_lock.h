#pragma once

#include <string>

#include "support/own_session.h"

namespace mendrake::test {

class DedicatedCluster;

// A session of the suite's login on the dedicated cluster, shown in pg_stat_activity under
// `applicationName`.
std::string SuiteLoginConninfo(const DedicatedCluster& cluster, const std::string& applicationName);

// A table another client of the suite holds, as a run finds it: a session of the test's own
// takes it in ACCESS EXCLUSIVE mode ("LOCK TABLE name IN ACCESS EXCLUSIVE MODE", the text the
// lock-wait lines quote) in a transaction left open until Release or the object's end.
class HeldLock {
  public:
    HeldLock(const DedicatedCluster& cluster, const std::string& table,
             const std::string& applicationName = "holder");

    int Pid() const { return session_.Pid(); }
    // Rolls the transaction back: whoever waits for the table goes on.
    void Release() { session_.Exec("ROLLBACK"); }

  private:
    OwnSession session_;
};

// The server's count of statements in "sf_zovir" waiting for a lock: "1" once a run waits for a
// HeldLock, "0" when nothing was left waiting.
std::string StatementsWaitingForALock(const DedicatedCluster& cluster);

// The server's count of sessions of the suite's login other than `except` (a holder's PID): what
// a run leaves on the server.
std::string SessionsOfTheSuiteLogin(const DedicatedCluster& cluster, int except);

}  // namespace mendrake::test
