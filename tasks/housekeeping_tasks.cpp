/*
 * Builds a list of maintenance tasks, each pairing a name and a description with a lambda that
 * passes one SQL statement to DoExecSQL when the task is run. Building the list sends nothing to
 * the database. The statement text is fixed for all but the reindex task, which takes the database
 * name from the engine's configuration at run time and passes it through DatabaseIdentifier.
 */
#include "tasks/housekeeping_tasks.h"

#include <string>

#include "db/db_engine.h"
#include "db/engine_config.h"
#include "tasks/task_base.h"

namespace mendrake {
namespace {

// A task that sends one fixed statement.
TaskDefinition Statement(std::string_view name, std::string_view sql,
                         std::string_view description) {
    // The lambda copies the view, not the characters, so the SQL text must outlive the task; the
    // string literals passed below do.
    return {name, description, [sql](TMendrakeTasks& tasks) { tasks.DoExecSQL(sql); }};
}

}  // namespace

std::string DatabaseIdentifier(const std::string& name) {
    // The empty test comes first because front() on an empty string is undefined.
    const bool plain =
        !name.empty() && !(name.front() >= '0' && name.front() <= '9') &&
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_$") == std::string::npos &&
        name.front() != '$';
    if (plain)
        return name;
    // PostgreSQL folds unquoted names to lower case, so Sales must go out as "Sales" to be found.
    std::string quoted = "\"";
    for (char c : name) {
        // A quote inside the name is doubled so that it does not end the identifier: my"db becomes
        // "my""db".
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::vector<TaskDefinition> HousekeepingTasks() {
    return {
        Statement("DBVacuum", "VACUUM", "Vacuums every table of the database."),
        Statement("DBVacuumFull", "VACUUM FULL",
                  "Full vacuum: rewrites every table and returns the space (exclusive locks)."),
        Statement("DBVacuumAnalyze", "VACUUM ANALYZE",
                  "Vacuums every table and refreshes the planner statistics."),
        Statement("DBHistoryCluster",
                  "CLUSTER VERBOSE history USING history_idx_host_servicecounter_type",
                  "Rewrites the history table in the order of host, service counter and type."),
        Statement("Truncate_SysLog", "TRUNCATE SysLog", "Empties the received syslog messages."),
        Statement("Truncate_SnmpTraps", "TRUNCATE SnmpTraps", "Empties the received SNMP traps."),
        Statement("Truncate_NtEventLogData", "TRUNCATE NtEventLogData",
                  "Empties the collected Windows event-log entries."),
        {"ReindexDatabase", "Rebuilds every index of the database.",
         [](TMendrakeTasks& tasks) {
             // PostgreSQL accepts only the currently open database here.
             tasks.DoExecSQL("REINDEX DATABASE " +
                             DatabaseIdentifier(tasks.Engine().Config().DatabaseName()));
         }},
        Statement("DisableDBPurge",
                  "UPDATE systemconfiguration SET removinghistdataenabled=False,"
                  "removingagentdataenabled=False,removingnteventlogdataenabled=False,"
                  "removingalertsdataenabled=False,removingscreenshotsenabled=False,"
                  "removingsnmptrapsdataenabled=False,removingsyslogdataenabled=False",
                  "Switches off all seven automatic purge jobs of the suite."),
        Statement("ResetLastDBPurge", "UPDATE Atlases SET lastdbpurge=NULL",
                  "Clears the time stamp of the suite's last purge run."),
    };
}

}  // namespace mendrake
