#include "tasks/settings/settings_storage.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "config/json_reader.h"
#include "config/json_writer.h"
#include "config/settings_overlay.h"
#include "db/db_data_set.h"
#include "db/db_engine.h"
#include "db/db_value.h"
#include "db/query_ext.h"
#include "db/quoted_sql.h"
#include "install/deployment_settings.h"
#include "install/stored_secret_cipher.h"
#include "platform/ascii.h"
#include "platform/no_follow_file.h"
#include "runtime/diagnostic_log.h"
#include "tasks/framework/task_base.h"
#include "tasks/framework/task_transaction.h"

namespace mendrake {
namespace {

constexpr const char* kRedacted = "<redacted>";

std::optional<Json> ParseObject(std::string_view text) {
    // The suite's own reader is lenient; a document it accepts must not be thrown away here.
    std::optional<Json> parsed = ParseJsonLenient(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return parsed;
}

// A new file in the Logs folder, created exclusively (never an existing file or a link that
// someone with write access to Logs placed there) and readable by its owner only: the text may
// hold whatever the suite kept in its settings.
std::string SaveToNewLogsFile(std::string_view stampedPattern, std::string_view text) {
    std::string path = LogsFileName(stampedPattern, false);
    const std::string baseName = path.substr(path.rfind('/') + 1);
    const auto dot = baseName.rfind('.');
    const UniqueFd folder = OpenFolderBelow(LogsDir(), "", true);
    for (int attempt = 1;; ++attempt) {
        std::string name = baseName;
        if (attempt > 1)
            name.insert(dot == std::string::npos ? name.size() : dot,
                        " (" + std::to_string(attempt) + ")");
        UniqueFd file(::openat(folder.Get(), name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.Valid()) {
            if (errno == EEXIST && attempt < 100)
                continue;
            throw std::system_error(errno, std::generic_category(), LogsDir() + name);
        }
        if (::fchmod(file.Get(), 0600) != 0)
            throw std::system_error(errno, std::generic_category(), LogsDir() + name);
        WriteAll(file, text);
        return LogsDir() + name;
    }
}

bool IsPrivateKeyMember(std::string_view name) {
    return ascii::ToLower(name).find("privatekey") != std::string::npos;
}

// A PEM private key of any kind ("-----BEGIN RSA PRIVATE KEY-----", "-----BEGIN ENCRYPTED
// PRIVATE KEY-----", ...), whatever member a later version of the suite keeps it in.
bool HoldsPemPrivateKey(std::string_view text) {
    for (auto begin = text.find("-----BEGIN "); begin != std::string_view::npos;
         begin = text.find("-----BEGIN ", begin + 1)) {
        const auto end = text.find("-----", begin + 11);
        if (end == std::string_view::npos)
            return false;
        const std::string_view label = text.substr(begin + 11, end - begin - 11);
        if (label.ends_with("PRIVATE KEY"))
            return true;
    }
    return false;
}

void Redact(Json& value) {
    if (value.is_object()) {
        for (auto& [name, member] : value.items()) {
            if (IsPrivateKeyMember(name) && member.is_string() &&
                !member.get_ref<const std::string&>().empty())
                member = kRedacted;
            else
                Redact(member);
        }
    } else if (value.is_array()) {
        for (auto& element : value)
            Redact(element);
    } else if (value.is_string() && HoldsPemPrivateKey(value.get_ref<const std::string&>())) {
        value = kRedacted;
    }
}

struct StoredServerConfig {
    DbValue id;
    std::string bytes;
};

StoredServerConfig ReadStoredServerConfig(TMendrakeTasksBase& tasks, std::string_view sql) {
    auto query = tasks.Engine().QueryExt(std::string(sql));
    query->SetOptimalSettingForInitialLoad("Id");
    query->Open();
    if (query->Eof())
        throw Error(
            "The Atlases table has no row, so there is no server configuration to read or change");
    StoredServerConfig stored{query->FieldByName("Id").Value(),
                              query->FieldByName("ServerConfig").AsBytes().data};
    query->Close();
    return stored;
}

}  // namespace

std::string CustomSettingsUpdateSql(std::string_view quotedDocument) {
    return "UPDATE Atlases SET CustomSettings=" + std::string(quotedDocument);
}

std::string BanListLine(const TAgentGUIDPolicy& policy) {
    std::string joined;
    const auto& list = policy.GUIDBanList();
    for (std::size_t i = 0; i < list.size(); ++i)
        joined += (i == 0 ? "" : ", ") + list[i];
    return "GUIDBanList = [" + joined + "]";
}

void ModifyCustomSettings(TMendrakeTasksBase& tasks,
                          const std::function<void(TSfAtlases_CustomSettings&)>& change) {
    const auto write = [&] {
        auto settings = TSfAtlases_CustomSettings::Create();
        const DbValue stored = tasks.Engine().Session().ExecSQLScalar(kCustomSettingsQuery);
        const std::string text = ValueAsText(stored);
        std::optional<Json> document = ParseObject(text);
        if (!document) {
            if (!text.empty()) {
                tasks.DoLog("CustomSettings is not a JSON object; the old text is saved to " +
                            SaveToNewLogsFile(kCustomSettingsBackupPattern, text));
            }
            document = Json::object();
        }
        settings->FromJson(*document, true);
        const Json loaded = settings->ToJson(true);
        change(*settings);
        const Json written = OverlaySettingsDocument(*document, loaded, settings->ToJson(true));
        if (tasks.DoExecSQL(CustomSettingsUpdateSql(QuotedSQLStr(JsonToText(written)))) == 0)
            throw Error("The Atlases table has no row, so the custom settings were not written");
    };
    InTaskTransaction(tasks, write, TransactionLines::Unlogged);
}

Json DecryptServerConfigDocument(std::string_view storedBytes, std::string_view passphrase,
                                 std::string_view keySuffix) {
    if (storedBytes.empty())
        return Json::object();
    std::optional<Json> document = ParseObject(DecryptBytes(storedBytes, passphrase, keySuffix));
    if (!document) {
        throw ServerConfigUnreadableError(
            "The stored server configuration (Atlases.ServerConfig, " +
            std::to_string(storedBytes.size()) +
            " bytes) does not decrypt to a JSON object: the deployment settings CipherPassphrase "
            "or ServerConfigKeySuffix differ from the suite's, or the column is damaged. The "
            "column is left as it "
            "is.");
    }
    return *std::move(document);
}

Json ReadServerConfigDocument(TMendrakeTasksBase& tasks) {
    const DeploymentSettings deployment;
    const StoredServerConfig stored = ReadStoredServerConfig(tasks, kServerConfigQuery);
    return DecryptServerConfigDocument(stored.bytes, deployment.CipherPassphrase(),
                                       deployment.ServerConfigKeySuffix());
}

void ModifyServerConfig(TMendrakeTasksBase& tasks,
                        const std::function<void(TTkTCPServerConfig&)>& change) {
    // Both secrets first: without them nothing can be read or written back.
    const DeploymentSettings deployment;
    const std::string passphrase = deployment.CipherPassphrase();
    const std::string keySuffix = deployment.ServerConfigKeySuffix();
    const auto write = [&] {
        auto config = TTkTCPServerConfig::Create();
        const StoredServerConfig stored =
            ReadStoredServerConfig(tasks, kServerConfigQueryForUpdate);
        const Json document = DecryptServerConfigDocument(stored.bytes, passphrase, keySuffix);
        config->FromJson(document, true);
        const Json loaded = config->ToJson(true);
        change(*config);
        const Json written = OverlaySettingsDocument(document, loaded, config->ToJson(true));
        const DbValue params[] = {DbBytes{EncryptBytes(JsonToText(written), passphrase, keySuffix)},
                                  stored.id};
        // Bound as bytea in binary form, so the ciphertext arrives byte for byte.
        const std::int64_t rows = tasks.Engine().Session().ExecSQL(kServerConfigUpdate, params);
        if (rows != 1)
            throw Error("The Atlases row with Id " + stored.id.ToText() +
                        " was not found again; the server configuration was not written");
    };
    InTaskTransaction(tasks, write, TransactionLines::Unlogged);
}

Json RedactServerConfigSecrets(Json document) {
    Redact(document);
    return document;
}

}  // namespace mendrake
