/*
 * Holds a table lock in a session of its own and counts, through pg_stat_activity, who waits and
 * which sessions remain.
 */
#include "support/held_lock.h"

#include "support/test_installation.h"

namespace mendrake::test {

std::string SuiteLoginConninfo(const DedicatedCluster& cluster,
                               const std::string& applicationName) {
    // The quotes keep an application name with spaces one value.
    return "host=127.0.0.1 port=" + std::to_string(cluster.Port()) +
           " dbname=sf_zovir user=Skyfold application_name='" + applicationName +
           "' password=" + cluster.Password();
}

HeldLock::HeldLock(const DedicatedCluster& cluster, const std::string& table,
                   const std::string& applicationName)
    : session_(SuiteLoginConninfo(cluster, applicationName)) {
    // PostgreSQL accepts LOCK TABLE only inside a transaction block and keeps the lock until that
    // transaction ends.
    session_.Exec("BEGIN");
    session_.Exec("LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE");
}

std::string StatementsWaitingForALock(const DedicatedCluster& cluster) {
    return cluster.Scalar(
        "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND "
        "datname = 'sf_zovir'");
}

std::string SessionsOfTheSuiteLogin(const DedicatedCluster& cluster, int except) {
    // A holder uses the same login, so without the exclusion it would be counted too.
    return cluster.Scalar(
        "SELECT count(*) FROM pg_stat_activity WHERE usename = 'Skyfold' AND pid <> " +
        std::to_string(except));
}

}  // namespace mendrake::test
