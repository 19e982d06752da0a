/*
 * Lists the database maintenance tasks, nearly all of them one fixed statement. Only the reindex
 * task builds its SQL when it runs, because the database name comes from the connection.
 * ReindexDatabaseSql words both its plan line and the statement sent, so the two cannot drift
 * apart.
 */
#include "tasks/housekeeping/housekeeping_tasks.h"

#include <string>

#include "db/db_engine.h"
#include "db/engine_config.h"
#include "db/quoted_sql.h"
#include "tasks/framework/statement_facts.h"
#include "tasks/framework/task_base.h"
#include "tasks/framework/task_rows.h"

namespace mendrake {
namespace {

// `database` quoted as an identifier, or a placeholder in a plan.
std::string ReindexDatabaseSql(std::string_view database) {
    // The name is inserted as it is: "Sales DB" must arrive with its double quotes, or the
    // statement breaks at the space.
    return "REINDEX DATABASE " + std::string(database);
}

}  // namespace

// PostgreSQL refuses VACUUM inside a transaction block, so the vacuum rows cannot join an atomic
// list. Both UPDATE statements have no WHERE and change every row of their table.
std::vector<TaskDefinition> HousekeepingTasks() {
    return {
        StatementTask("DBVacuum", "Vacuums every table of the database.", "VACUUM"),
        StatementTask("DBVacuumFull",
                      "Full vacuum: rewrites every table and returns the space (exclusive locks).",
                      "VACUUM FULL"),
        StatementTask("DBVacuumAnalyze",
                      "Vacuums every table and refreshes the planner statistics.",
                      "VACUUM ANALYZE"),
        StatementTask("DBHistoryCluster",
                      "Rewrites the history table in the order of host, service counter and type.",
                      "CLUSTER VERBOSE history USING history_idx_host_servicecounter_type"),
        StatementTask("Truncate_SysLog", "Empties the received syslog messages.",
                      "TRUNCATE SysLog"),
        StatementTask("Truncate_SnmpTraps", "Empties the received SNMP traps.",
                      "TRUNCATE SnmpTraps"),
        StatementTask("Truncate_NtEventLogData", "Empties the collected Windows event-log entries.",
                      "TRUNCATE NtEventLogData"),
        // The database the connection opened, so the statement names the same one.
        CustomTask(
            "ReindexDatabase", "Rebuilds every index of the database.",
            [](TMendrakeTasksBase& tasks) {
                // PostgreSQL reindexes only the database it is connected to and rejects another
                // name, so the name is read from the configuration at run time; the plan shows a
                // placeholder instead.
                tasks.DoExecSQL(ReindexDatabaseSql(
                    DatabaseIdentifier(tasks.Engine().Config().ConnectDatabaseName())));
            },
            TrialRun::Allowed,
            {PlanSql(ReindexDatabaseSql(PlanPlaceholder("the database of the connection")))}),
        StatementTask("DisableDBPurge", "Switches off all seven automatic purge jobs of the suite.",
                      "UPDATE systemconfiguration SET removinghistdataenabled=False,"
                      "removingagentdataenabled=False,removingnteventlogdataenabled=False,"
                      "removingalertsdataenabled=False,removingscreenshotsenabled=False,"
                      "removingsnmptrapsdataenabled=False,removingsyslogdataenabled=False"),
        StatementTask("ResetLastDBPurge", "Clears the time stamp of the suite's last purge run.",
                      "UPDATE Atlases SET lastdbpurge=NULL"),
    };
}

}  // namespace mendrake
