#include "tasks/settings/settings_tasks.h"

#include <functional>
#include <string>
#include <utility>

#include "db/db_engine.h"
#include "db/db_value.h"
#include "platform/error.h"
#include "platform/guid.h"
#include "tasks/framework/task_base.h"
#include "tasks/framework/task_rows.h"
#include "tasks/framework/task_transaction.h"
#include "tasks/settings/settings_storage.h"

namespace mendrake {
namespace {

using CustomSettingsChange = std::function<void(TMendrakeTasksBase&, TSfAtlases_CustomSettings&)>;

// The statements of ModifyCustomSettings around a change that the sentence tells.
std::vector<PlanStep> CustomSettingsPlan(std::string_view change) {
    return {PlanSql(kBeginSql),
            PlanSql(kCustomSettingsQuery),
            {PlanStep::Kind::LogsFile, std::string(kCustomSettingsBackupPattern),
             "only when the stored text is not a JSON object, which is then replaced by "
             "defaults"},
            PlanVaries(change),
            PlanSql(CustomSettingsUpdateSql("'<the changed document>'")),
            PlanSql(kCommitSql)};
}

// A task that changes the custom settings in place; the routine writes the whole document back.
TaskDefinition CustomSettingsTask(std::string_view name, std::string_view description,
                                  CustomSettingsChange change, std::string_view planned) {
    return CustomTask(
        name, description,
        [change = std::move(change)](TMendrakeTasksBase& tasks) {
            ModifyCustomSettings(
                tasks, [&](TSfAtlases_CustomSettings& settings) { change(tasks, settings); });
        },
        TrialRun::Allowed, CustomSettingsPlan(planned));
}

TaskDefinition PolicyTypeTask(std::string_view name, std::string_view description,
                              TPolicyType policyType, std::string_view planned) {
    return CustomSettingsTask(
        name, description,
        [policyType](TMendrakeTasksBase&, TSfAtlases_CustomSettings& s) {
            s.AgentGUIDPolicy->PolicyType = policyType;
        },
        planned);
}

constexpr std::string_view kGlobalCredentialsQuery = "SELECT Credentials FROM Atlases";

// `guid` as it goes into the statement, or a placeholder in a plan.
std::string ResetZovirGuidSql(std::string_view guid) {
    return "UPDATE Atlases SET ZovirGUID = '" + std::string(guid) + "', ServerConfig=''::bytea";
}

void ShowGlobalCredentials(TMendrakeTasksBase& tasks) {
    const DbValue credentials = tasks.Engine().Session().ExecSQLScalar(kGlobalCredentialsQuery);
    // A NULL column makes the whole joined text NULL, which shows as an empty line; no row at all
    // leaves the label alone.
    if (credentials.IsNull())
        tasks.DoLog("");
    else
        tasks.DoLog("Credentials = " + ValueAsText(credentials));
}

void ResetZovirGUIDAndServerTLSCert(TMendrakeTasksBase& tasks) {
    if (tasks.DoExecSQL(ResetZovirGuidSql(NewGuidText())) == 0)
        throw Error(
            "The Atlases table has no row, so the new GUID and the emptied server configuration "
            "were not written");
}

void ServerConfigResetPorts(TMendrakeTasksBase& tasks) {
    ModifyServerConfig(tasks, [&tasks](TTkTCPServerConfig& config) {
        tasks.DoLog("CustomConsolePort = " + std::to_string(config.CustomConsolePort));
        config.CustomConsolePort = 0;
        tasks.DoLog("CustomAgentAndroidPort = " + std::to_string(config.CustomAgentAndroidPort));
        config.CustomAgentAndroidPort = 0;
    });
}

}  // namespace

std::vector<TaskDefinition> SettingsTasks() {
    return {
        CustomSettingsTask(
            "EnableCustomCertificate",
            "Custom settings: lets the suite use a custom server certificate.",
            [](TMendrakeTasksBase&, TSfAtlases_CustomSettings& s) { s.CustomCertificate = true; },
            "sets customCertificate to true in the document"),
        CustomSettingsTask(
            "EnableWebAccessAndAPIServer",
            "Custom settings: shows web access and the API server again.",
            [](TMendrakeTasksBase&, TSfAtlases_CustomSettings& s) {
                s.HideWebAccessAndAPIServer = false;
            },
            "sets hideWebAccessAndAPIServer to false in the document"),
        CustomSettingsTask(
            "DisableWebAccessAndAPIServer", "Custom settings: hides web access and the API server.",
            [](TMendrakeTasksBase&, TSfAtlases_CustomSettings& s) {
                s.HideWebAccessAndAPIServer = true;
            },
            "sets hideWebAccessAndAPIServer to true in the document"),
        CustomSettingsTask(
            "PermanentlyDisableScreenshots", "Custom settings: switches screenshots off for good.",
            [](TMendrakeTasksBase&, TSfAtlases_CustomSettings& s) {
                s.PermanentSettings->DisableScreenshots = true;
            },
            "sets disableScreenshots of the permanent settings to true in the "
            "document"),
        CustomSettingsTask(
            "BlockAgentConnections", "Custom settings: the server refuses connections of agents.",
            [](TMendrakeTasksBase&, TSfAtlases_CustomSettings& s) {
                s.BlockAgentConnections = true;
            },
            "sets blockAgentConnections to true in the document"),
        CustomSettingsTask(
            "UnBlockAgentConnections",
            "Custom settings: the server accepts connections of agents again.",
            [](TMendrakeTasksBase&, TSfAtlases_CustomSettings& s) {
                s.BlockAgentConnections = false;
            },
            "sets blockAgentConnections to false in the document"),
        CustomSettingsTask(
            "MigrationWizard_v10",
            "Custom settings: starts the version-10 migration wizard and blocks agent connections.",
            [](TMendrakeTasksBase&, TSfAtlases_CustomSettings& s) {
                s.MigrationWizard_v10 = true;
                s.BlockAgentConnections = true;
            },
            "sets migrationWizard_v10 and blockAgentConnections to true in the document"),
        CustomSettingsTask(
            "AgentGUIDPolicy_Ban",
            "Agent GUID policy: logs the ban list, then bans duplicated agent GUIDs.",
            [](TMendrakeTasksBase& tasks, TSfAtlases_CustomSettings& s) {
                tasks.DoLog(BanListLine(*s.AgentGUIDPolicy));
                s.AgentGUIDPolicy->PolicyType = TPolicyType::ptBan;
            },
            "logs the ban list, then sets the agent GUID policy type to ban in the document"),
        PolicyTypeTask("AgentGUIDPolicy_DisconnectOld",
                       "Agent GUID policy: a duplicated GUID disconnects the older agent.",
                       TPolicyType::ptDisconnectOld,
                       "sets the agent GUID policy type to disconnect-old in the document"),
        PolicyTypeTask("AgentGUIDPolicy_DisconnectNew",
                       "Agent GUID policy: a duplicated GUID disconnects the newer agent.",
                       TPolicyType::ptDisconnectNew,
                       "sets the agent GUID policy type to disconnect-new in the document"),
        PolicyTypeTask("AgentGUIDPolicy_ResetNew",
                       "Agent GUID policy: a duplicated GUID gives the newer agent a new GUID.",
                       TPolicyType::ptResetNew,
                       "sets the agent GUID policy type to reset-new in the document"),
        CustomSettingsTask(
            "AgentGUIDPolicy_ShowBanList",
            "Agent GUID policy: logs the list of banned agent GUIDs.",
            [](TMendrakeTasksBase& tasks, TSfAtlases_CustomSettings& s) {
                tasks.DoLog(BanListLine(*s.AgentGUIDPolicy));
            },
            "logs the ban list and changes nothing in the document"),
        CustomSettingsTask(
            "AgentGUIDPolicy_ClearBanList",
            "Agent GUID policy: logs, then empties the list of banned agent GUIDs.",
            [](TMendrakeTasksBase& tasks, TSfAtlases_CustomSettings& s) {
                tasks.DoLog(BanListLine(*s.AgentGUIDPolicy));
                s.AgentGUIDPolicy->SetGUIDBanList({});
            },
            "logs the ban list, then empties it in the document"),
        CustomTask("ServerConfigResetPorts",
                   "Server configuration: logs, then resets the custom console and Android agent "
                   "ports to the defaults.",
                   &ServerConfigResetPorts, TrialRun::Allowed,
                   {PlanSql(kBeginSql), PlanSql(kServerConfigQueryForUpdate),
                    PlanVaries("decrypts the server configuration, logs the custom console and "
                               "Android agent ports and sets both to 0"),
                    PlanSql(kServerConfigUpdate), PlanSql(kCommitSql)}),
        CustomTask("ShowGlobalCredentials", "Logs the suite's global credentials as stored.",
                   &ShowGlobalCredentials, TrialRun::Allowed, {PlanSql(kGlobalCredentialsQuery)}),
        StatementTask("ResetGlobalCredentials", "UPDATE Atlases SET Credentials=NULL",
                      "Removes the suite's global credentials."),
        StepsTask(
            "ResendPkg",
            "Makes the suite send its packages again (deleted package nodes and the "
            "distribution of tables 7 and 8).",
            {Sql("UPDATE PkgNodes SET Deleted=true, "
                 "_Modified=CLOCK_TIMESTAMP()::timestamptz(3) WHERE Deleted=true"),
             Sql("UPDATE TableDistribution SET Modified='1900-01-01' WHERE table_ IN (7, 8)")}),
        CustomTask("ResetZovirGUIDAndServerTLSCert",
                   "Gives the installation a new GUID and empties the server configuration "
                   "(certificates, custom ports).",
                   &ResetZovirGUIDAndServerTLSCert, TrialRun::Allowed,
                   {PlanSql(ResetZovirGuidSql("<a new GUID>"))}),
    };
}

}  // namespace mendrake
