#include "tasks/housekeeping/housekeeping_tasks.h"

#include <string>

#include "db/db_engine.h"
#include "db/engine_config.h"
#include "db/quoted_sql.h"
#include "tasks/framework/task_base.h"
#include "tasks/framework/task_rows.h"

namespace mendrake {
namespace {

// `database` quoted as an identifier, or a placeholder in a plan.
std::string ReindexDatabaseSql(std::string_view database) {
    return "REINDEX DATABASE " + std::string(database);
}

}  // namespace

std::vector<TaskDefinition> HousekeepingTasks() {
    return {
        StatementTask("DBVacuum", "VACUUM", "Vacuums every table of the database."),
        StatementTask("DBVacuumFull", "VACUUM FULL",
                      "Full vacuum: rewrites every table and returns the space (exclusive locks)."),
        StatementTask("DBVacuumAnalyze", "VACUUM ANALYZE",
                      "Vacuums every table and refreshes the planner statistics."),
        StatementTask("DBHistoryCluster",
                      "CLUSTER VERBOSE history USING history_idx_host_servicecounter_type",
                      "Rewrites the history table in the order of host, service counter and type."),
        StatementTask("Truncate_SysLog", "TRUNCATE SysLog",
                      "Empties the received syslog messages."),
        StatementTask("Truncate_SnmpTraps", "TRUNCATE SnmpTraps",
                      "Empties the received SNMP traps."),
        StatementTask("Truncate_NtEventLogData", "TRUNCATE NtEventLogData",
                      "Empties the collected Windows event-log entries."),
        // The database the connection opened, so the statement names the same one.
        CustomTask("ReindexDatabase", "Rebuilds every index of the database.",
                   [](TMendrakeTasksBase& tasks) {
                       tasks.DoExecSQL(ReindexDatabaseSql(
                           DatabaseIdentifier(tasks.Engine().Config().ConnectDatabaseName())));
                   },
                   TrialRun::Allowed,
                   {PlanSql(ReindexDatabaseSql("<the database of the connection>"))}),
        StatementTask("DisableDBPurge",
                      "UPDATE systemconfiguration SET removinghistdataenabled=False,"
                      "removingagentdataenabled=False,removingnteventlogdataenabled=False,"
                      "removingalertsdataenabled=False,removingscreenshotsenabled=False,"
                      "removingsnmptrapsdataenabled=False,removingsyslogdataenabled=False",
                      "Switches off all seven automatic purge jobs of the suite."),
        StatementTask("ResetLastDBPurge", "UPDATE Atlases SET lastdbpurge=NULL",
                      "Clears the time stamp of the suite's last purge run."),
    };
}

}  // namespace mendrake
