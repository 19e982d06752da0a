/*
 * Assembles the task catalogue from the rows of the areas and answers lookups in it. TaskCatalogue
 * builds it on first use through BuildTaskCatalogue, which checks the rows against the declared
 * names, sorts them into that order and settles which tasks refuse a trial run. FindTask and
 * TaskFamilies hand out pointers into that one constant vector, so callers may keep them while the
 * program runs. A row that breaks a rule makes the build throw, so the mistake shows at the first
 * lookup.
 */
#include "tasks/catalogue/task_registry.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/ascii.h"
#include "platform/display_text.h"
#include "platform/embedded_resource.h"
#include "platform/error.h"
#include "tasks/agent_queue/agent_queue_tasks.h"
#include "tasks/assets/asset_tasks.h"
#include "tasks/dumps/dump_tasks.h"
#include "tasks/framework/statement_facts.h"
#include "tasks/framework/statement_lock.h"
#include "tasks/helpdesk/helpdesk_tasks.h"
#include "tasks/housekeeping/housekeeping_tasks.h"
#include "tasks/network/network_tasks.h"
#include "tasks/repairs/repair_tasks.h"
#include "tasks/reports/report_tasks.h"
#include "tasks/settings/settings_tasks.h"

namespace mendrake {
namespace {

// A name's position here is its task's place in the catalogue. The size is written out and must
// change with the list: an extra name does not compile, while a missing one leaves an empty name
// at the end. BuildTaskCatalogue throws for a row without a name here, but does not report a name
// without a row.
constexpr std::array<std::string_view, 97> kDeclaredTaskNames = {
    "DumpADGroups",
    "RemoveADGroups",
    "UnusedNetworksCount",
    "UnusedNetworksRemove",
    "CleanupDuplicatedNetworksAndMaps",
    "ResetHelpDesk",
    "CleanHelpDesk1_3_v2",
    "CleanHelpDesk1_4_v2",
    "CleanHelpDesk1_5_Beta",
    "CleanHelpDesk10_3",
    "CleanHelpDesk10_5",
    "CleanHelpDesk11_0",
    "CleanHelpDesk11_5",
    "CleanHelpDesk12_0",
    "CleanHelpDesk12_1",
    "CleanHelpDesk12_5",
    "CleanHelpDesk13_0",
    "CleanHelpDesk13_5",
    "CleanHelpDesk14_0",
    "CleanHelpDesk14_5",
    "CleanHelpDesk15_0",
    "RebuildHelpDeskSearchIndex",
    "RebuildWebSearchIndex",
    "ResetZovirGUIDAndServerTLSCert",
    "ResetGlobalCredentials",
    "ShowGlobalCredentials",
    "CleanDGAudit_AppData",
    "DBVacuum",
    "DBVacuumFull",
    "DBVacuumAnalyze",
    "DBHistoryCluster",
    "ReportsCleanup",
    "DumpPrintCost",
    "PrintCostCleanup",
    "ReportsRestoreForMaps",
    "ReportsRestoreForHosts",
    "ReportsRestoreForUsers",
    "Truncate_SysLog",
    "Truncate_SnmpTraps",
    "Truncate_NtEventLogData",
    "CheckRole_SkyfoldView",
    "DumpHWInfo",
    "DumpSysInfo",
    "DumpMibSrc",
    "DumpSnapshots",
    "DumpHostsMiscProperties",
    "DumpReportDefinitions",
    "RestoreReportDefinitions",
    "CleanupInventory",
    "CleanupMapIcons",
    "CleanupCustomFileDictionary_Old",
    "CleanupCustomFile_v2",
    "CleanupDGPrinters",
    "ReindexDatabase",
    "RewriteOldHD",
    "__TestGUID",
    "CleanDuplicatedApplicationsTimeline",
    "CleanDuplicatedPagesTimeline",
    "CleanupFALicenseTemplates",
    "RemoveADGroups_9_1",
    "ServerConfigResetPorts",
    "DumpFATypes",
    "DumpFAFields",
    "DumpFAUserValues",
    "DumpFAGroupValues",
    "DumpUsers",
    "DumpHosts",
    "DumpMaps",
    "FixUnicodeNames",
    "CheckFAUserSessions",
    "RemoveFAUserSessions",
    "ForceFAUsersRefresh",
    "FixServicesList",
    "ResendPkg",
    "DumpUsers_UserRemoteAccess",
    "MigrationHistoryFix_v10",
    "DisableDBPurge",
    "ResetLastDBPurge",
    "RemoveDuplicatesInAgentDataImportQueue",
    "TryRemoveCorruptedAgentDataImportQueueStreams",
    "DumpApplication",
    "DumpApplicationTemplate",
    "DumpLicInst",
    "CleanupApplication",
    "PermanentlyDisableScreenshots",
    "EnableCustomCertificate",
    "DisableWebAccessAndAPIServer",
    "EnableWebAccessAndAPIServer",
    "MigrationWizard_v10",
    "BlockAgentConnections",
    "UnBlockAgentConnections",
    "AgentGUIDPolicy_Ban",
    "AgentGUIDPolicy_DisconnectOld",
    "AgentGUIDPolicy_DisconnectNew",
    "AgentGUIDPolicy_ResetNew",
    "AgentGUIDPolicy_ShowBanList",
    "AgentGUIDPolicy_ClearBanList",
};

// Every family of the catalogue contributes its rows here, one line each.
// Each family with the heading -List shows over its tasks.
struct Area {
    // A function rather than a list, so the rows are made when it is called and the table itself
    // can be constexpr.
    std::vector<TaskDefinition> (*tasks)();
    std::string_view heading;
};
// This order is the order of the families in TaskFamilies. It does not affect the catalogue, which
// is sorted by declared name.
constexpr Area kAreas[] = {
    {&HousekeepingTasks, "Housekeeping: vacuum, reindex, truncation, purge switches"},
    {&DumpTasks, "Dumps: tables and rows to Logs"},
    {&NetworkTasks, "Network: network, map, inventory and timeline cleanup"},
    {&RepairTasks, "Repairs: data repairs"},
    {&AgentQueueTasks, "Agent queue: the agent data import queue"},
    {&AssetTasks, "Assets: asset-management and user data"},
    {&ReportTasks, "Reports: report definitions"},
    {&HelpDeskTasks, "Helpdesk: reset, cleanup per version, search index rebuild"},
    {&SettingsTasks, "Settings: custom settings, server configuration, agent GUID policy"},
};

// A statement as a message names it: on one line, at most 80 characters.
std::string ShortStatement(std::string_view sql) {
    const std::string line = OneLine(sql, OneLineBlanks::Everywhere);
    // The length is counted in bytes: a line of 81 is cut to 77 and three dots, 80 in all.
    return line.size() <= 80 ? line : line.substr(0, 77) + "...";
}

// The statements of the row's own plan, a script's statements included, in order.
std::vector<std::string> PlanStatements(const TaskDefinition& row) {
    std::vector<std::string> statements;
    // Call steps add nothing here, because BuildTaskCatalogue passes a callee's refusal on to its
    // callers. The queries of dump steps are not collected either.
    for (const PlanStep& step : row.plan) {
        if (step.kind == PlanStep::Kind::Sql)
            statements.push_back(step.text);
        if (step.kind == PlanStep::Kind::Script) {
            for (std::string& statement : ScriptStatements(EmbeddedResource(step.text)))
                statements.push_back(std::move(statement));
        }
    }
    return statements;
}

// The first statement of the row's own plan, a script's statements included, that the server
// refuses inside a transaction block; empty when there is none. A trial of a row that changes
// rows leaves its maintenance out, so that maintenance refuses nothing.
std::string StatementRefusedInTransaction(const TaskDefinition& row) {
    // All statements are parsed before any is judged, since a later one can change the verdict on
    // an earlier one. A maintenance statement refused in a transaction makes the row refuse when
    // it stands alone, but not when a statement that changes rows follows it.
    std::vector<ParsedStatement> statements;
    for (const std::string& sql : PlanStatements(row))
        statements.push_back(ParseStatement(sql));
    const bool changesRows =
        std::any_of(statements.begin(), statements.end(),
                    [](const ParsedStatement& statement) { return ChangesRows(statement); });
    for (const ParsedStatement& statement : statements) {
        if (statement.refusedInsideTransaction && !(changesRows && MaintenanceStatement(statement)))
            return ShortStatement(statement.sql);
    }
    return {};
}

// The tasks a row runs, as its plan names them.
std::vector<std::string_view> Callees(const TaskDefinition& row) {
    // The views point into the row's plan, so they hold only while that plan is left unchanged.
    std::vector<std::string_view> callees;
    for (const PlanStep& step : row.plan) {
        if (step.kind == PlanStep::Kind::Call)
            callees.push_back(step.text);
    }
    return callees;
}

std::vector<TaskDefinition> CollectAreas() {
    std::vector<TaskDefinition> all;
    for (const Area& area : kAreas) {
        for (auto& task : area.tasks())
            all.push_back(std::move(task));
    }
    return all;
}

}  // namespace

// The order of the steps matters: the check for duplicates needs the sorted rows, and refusals can
// spread to callers only after each row's own statements were judged.
std::vector<TaskDefinition> BuildTaskCatalogue(std::vector<TaskDefinition> rows,
                                               std::span<const std::string_view> declared) {
    // The match is exact, letter case included, unlike the one in FindTask.
    auto declaredIndex = [declared](std::string_view name) {
        const auto it = std::find(declared.begin(), declared.end(), name);
        if (it == declared.end()) {
            throw Error("DEV: task \"" + std::string(name) + "\" is not declared");
        }
        return it - declared.begin();
    };
    for (const auto& row : rows)
        declaredIndex(row.name);  // the sort below would not look at a lone row
    std::sort(rows.begin(), rows.end(), [&](const TaskDefinition& a, const TaskDefinition& b) {
        return declaredIndex(a.name) < declaredIndex(b.name);
    });
    // Rows of the same name have the same index, so the sort has put them side by side and
    // comparing neighbours finds them. Starting at 1 lets an empty list pass.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (rows[i].name == rows[i - 1].name) {
            throw Error("DEV: task \"" + std::string(rows[i].name) + "\" is defined twice");
        }
    }
    // A trial runs in one transaction: a statement the server refuses there would end it with
    // that error after the service step, so such a trial is refused before anything, as one
    // that cannot be rolled back is.
    for (auto& row : rows) {
        // A row that already refuses a trial is not examined, so its `trialRefusedStatement` stays
        // as the row gave it.
        if (row.trialRun == TrialRun::Allowed) {
            row.trialRefusedStatement = StatementRefusedInTransaction(row);
            if (!row.trialRefusedStatement.empty())
                row.trialRun = TrialRun::Refused;
        }
    }
    // A task that runs one that cannot be rolled back cannot be rolled back either.
    for (bool changed = true; changed;) {
        changed = false;
        for (auto& row : rows) {
            for (std::string_view callee : Callees(row)) {
                const auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& other) {
                    return other.name == callee;
                });
                // The first pass looks at the callees of each row, so an unknown name stops the
                // build even when no trial is refused.
                if (it == rows.end()) {
                    throw Error("DEV: task \"" + std::string(row.name) + "\" runs \"" +
                                std::string(callee) + "\", which is not in the catalogue");
                }
                if (it->trialRun == TrialRun::Refused && row.trialRun != TrialRun::Refused) {
                    row.trialRun = TrialRun::Refused;
                    // The caller takes over the statement of the first refusing callee found; it
                    // is empty when that callee refuses for another reason than a statement.
                    row.trialRefusedStatement = it->trialRefusedStatement;
                    changed = true;
                }
            }
        }
    }
    return rows;
}

std::span<const std::string_view> DeclaredTaskNames() {
    return kDeclaredTaskNames;
}

const std::vector<TaskDefinition>& TaskCatalogue() {
    // The language runs this initialisation once, even with several threads calling; if it throws,
    // the next call tries again. Nothing called by the build may come back here, so the build must
    // not use FindTask.
    static const std::vector<TaskDefinition> catalogue =
        BuildTaskCatalogue(CollectAreas(), kDeclaredTaskNames);
    return catalogue;
}

std::vector<TaskFamily> TaskFamilies() {
    std::vector<TaskFamily> families;
    for (const Area& area : kAreas) {
        TaskFamily family{area.heading, {}};
        // The rows made here serve only for their names. The pointers go to the catalogue's own
        // rows, which carry the settled trial policy that fresh rows lack.
        for (const TaskDefinition& row : area.tasks()) {
            if (const TaskDefinition* task = FindTask(row.name))
                family.tasks.push_back(task);
        }
        std::sort(family.tasks.begin(), family.tasks.end());  // declared order: the catalogue's
        families.push_back(std::move(family));
    }
    return families;
}

// The caller takes off a leading "!" first, as PlanOfTask does, and must handle the null returned
// for an unknown name.
const TaskDefinition* FindTask(std::string_view name) {
    for (const auto& task : TaskCatalogue()) {
        if (ascii::EqualsIgnoreCase(task.name, name))
            return &task;
    }
    return nullptr;
}

}  // namespace mendrake
