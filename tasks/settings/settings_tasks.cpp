#include "tasks/settings/settings_tasks.h"

#include <functional>
#include <string>
#include <utility>

#include "db/db_engine.h"
#include "db/db_value.h"
#include "db/quoted_sql.h"
#include "platform/error.h"
#include "platform/guid.h"
#include "tasks/framework/statement_facts.h"
#include "tasks/framework/task_base.h"
#include "tasks/framework/task_rows.h"
#include "tasks/framework/task_transaction.h"
#include "tasks/settings/settings_storage.h"

namespace mendrake {
namespace {

// One change of the custom settings document, with the words a plan tells it in.
struct SettingsEdit {
    std::string told;
    bool changesDocument;
    std::function<void(TMendrakeTasksBase&, TSfAtlases_CustomSettings&)> apply;
};

// A switch of the document, by the member name the document stores it under.
struct SettingsSwitch {
    std::string_view member;
    bool TSfAtlases_CustomSettings::*field;
};

constexpr SettingsSwitch kCustomCertificate{"customCertificate",
                                            &TSfAtlases_CustomSettings::CustomCertificate};
constexpr SettingsSwitch kHideWebAccessAndAPIServer{
    "hideWebAccessAndAPIServer", &TSfAtlases_CustomSettings::HideWebAccessAndAPIServer};
constexpr SettingsSwitch kBlockAgentConnections{"blockAgentConnections",
                                                &TSfAtlases_CustomSettings::BlockAgentConnections};
constexpr SettingsSwitch kMigrationWizardV10{"migrationWizard_v10",
                                             &TSfAtlases_CustomSettings::MigrationWizard_v10};

SettingsEdit Set(const SettingsSwitch& to, bool value) {
    return {"sets " + std::string(to.member) + " to " + (value ? "true" : "false"), true,
            [field = to.field, value](TMendrakeTasksBase&, TSfAtlases_CustomSettings& s) {
                s.*field = value;
            }};
}

// Kept in an object of its own in the document.
SettingsEdit SetScreenshotsPermanentlyDisabled() {
    return {"sets disableScreenshots of the permanent settings to true", true,
            [](TMendrakeTasksBase&, TSfAtlases_CustomSettings& s) {
                s.PermanentSettings->DisableScreenshots = true;
            }};
}

SettingsEdit SetPolicyType(TPolicyType policyType, std::string_view told) {
    return {"sets the agent GUID policy type to " + std::string(told), true,
            [policyType](TMendrakeTasksBase&, TSfAtlases_CustomSettings& s) {
                s.AgentGUIDPolicy->PolicyType = policyType;
            }};
}

SettingsEdit LogBanList() {
    return {"logs the ban list", false,
            [](TMendrakeTasksBase& tasks, TSfAtlases_CustomSettings& s) {
                tasks.DoLog(BanListLine(*s.AgentGUIDPolicy));
            }};
}

SettingsEdit ClearBanList() {
    return {"empties the ban list", true, [](TMendrakeTasksBase&, TSfAtlases_CustomSettings& s) {
                s.AgentGUIDPolicy->SetGUIDBanList({});
            }};
}

// The statements of ModifyCustomSettings around the edits, which the plan tells in order.
std::vector<PlanStep> CustomSettingsPlan(const std::vector<SettingsEdit>& edits) {
    std::string told;
    bool changesDocument = false;
    for (const SettingsEdit& edit : edits) {
        told += (told.empty() ? "" : ", then ") + edit.told;
        changesDocument = changesDocument || edit.changesDocument;
    }
    told += changesDocument ? " in the document" : " and changes nothing in the document";
    return {PlanSql(kBeginSql),
            PlanSql(kCustomSettingsQuery),
            {PlanStep::Kind::LogsFile, std::string(kCustomSettingsBackupPattern),
             "only when the stored text is not a JSON object, which is then replaced by "
             "defaults"},
            PlanVaries(told),
            PlanSql(CustomSettingsUpdateSql(PlanPlaceholder("the changed document, quoted"))),
            PlanSql(kCommitSql)};
}

// A row that edits the custom settings in place; the routine writes the whole document back.
TaskDefinition CustomSettingsTask(std::string_view name, std::string_view description,
                                  std::vector<SettingsEdit> edits) {
    std::vector<PlanStep> plan = CustomSettingsPlan(edits);
    TaskDefinition row = CustomTask(
        name, description,
        [edits = std::move(edits)](TMendrakeTasksBase& tasks) {
            ModifyCustomSettings(tasks, [&](TSfAtlases_CustomSettings& settings) {
                for (const SettingsEdit& edit : edits)
                    edit.apply(tasks, settings);
            });
        },
        TrialRun::Allowed, std::move(plan));
    row.planDeclared = false;  // told by the edits themselves
    return row;
}

constexpr std::string_view kGlobalCredentialsQuery = "SELECT Credentials FROM Atlases";

// `quotedGuid` as it goes into the statement, or a placeholder in a plan.
std::string ResetZovirGuidSql(std::string_view quotedGuid) {
    return "UPDATE Atlases SET ZovirGUID = " + std::string(quotedGuid) + ", ServerConfig=''::bytea";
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
    if (tasks.DoExecSQL(ResetZovirGuidSql(QuotedSQLStr(NewGuidText()))) == 0)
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
        CustomSettingsTask("EnableCustomCertificate",
                           "Custom settings: lets the suite use a custom server certificate.",
                           {Set(kCustomCertificate, true)}),
        CustomSettingsTask("EnableWebAccessAndAPIServer",
                           "Custom settings: shows web access and the API server again.",
                           {Set(kHideWebAccessAndAPIServer, false)}),
        CustomSettingsTask("DisableWebAccessAndAPIServer",
                           "Custom settings: hides web access and the API server.",
                           {Set(kHideWebAccessAndAPIServer, true)}),
        CustomSettingsTask("PermanentlyDisableScreenshots",
                           "Custom settings: switches screenshots off for good.",
                           {SetScreenshotsPermanentlyDisabled()}),
        CustomSettingsTask("BlockAgentConnections",
                           "Custom settings: the server refuses connections of agents.",
                           {Set(kBlockAgentConnections, true)}),
        CustomSettingsTask("UnBlockAgentConnections",
                           "Custom settings: the server accepts connections of agents again.",
                           {Set(kBlockAgentConnections, false)}),
        CustomSettingsTask(
            "MigrationWizard_v10",
            "Custom settings: starts the version-10 migration wizard and blocks agent connections.",
            {Set(kMigrationWizardV10, true), Set(kBlockAgentConnections, true)}),
        CustomSettingsTask(
            "AgentGUIDPolicy_Ban",
            "Agent GUID policy: logs the ban list, then bans duplicated agent GUIDs.",
            {LogBanList(), SetPolicyType(TPolicyType::ptBan, "ban")}),
        CustomSettingsTask("AgentGUIDPolicy_DisconnectOld",
                           "Agent GUID policy: a duplicated GUID disconnects the older agent.",
                           {SetPolicyType(TPolicyType::ptDisconnectOld, "disconnect-old")}),
        CustomSettingsTask("AgentGUIDPolicy_DisconnectNew",
                           "Agent GUID policy: a duplicated GUID disconnects the newer agent.",
                           {SetPolicyType(TPolicyType::ptDisconnectNew, "disconnect-new")}),
        CustomSettingsTask("AgentGUIDPolicy_ResetNew",
                           "Agent GUID policy: a duplicated GUID gives the newer agent a new GUID.",
                           {SetPolicyType(TPolicyType::ptResetNew, "reset-new")}),
        CustomSettingsTask("AgentGUIDPolicy_ShowBanList",
                           "Agent GUID policy: logs the list of banned agent GUIDs.",
                           {LogBanList()}),
        CustomSettingsTask("AgentGUIDPolicy_ClearBanList",
                           "Agent GUID policy: logs, then empties the list of banned agent GUIDs.",
                           {LogBanList(), ClearBanList()}),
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
        StatementTask("ResetGlobalCredentials", "Removes the suite's global credentials.",
                      "UPDATE Atlases SET Credentials=NULL"),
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
                   {PlanSql(ResetZovirGuidSql(PlanPlaceholder("a new GUID, quoted")))}),
    };
}

}  // namespace mendrake
