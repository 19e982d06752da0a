#pragma once

// Load, change and store the two settings documents of the Atlases row: the custom settings
// (plain JSON text) and the server configuration (JSON text under the stored-secret cipher).

#include <functional>
#include <string>
#include <string_view>

#include "config/json.h"
#include "config/sf_custom_settings.h"
#include "config/tcp_server_config.h"
#include "platform/error.h"

namespace mendrake {

class TMendrakeTasksBase;

// Both documents are read with the row locked until the task's transaction ends: the suite may
// keep running (-SkipCheckServiceStatus), and a write of its own between the read and the write
// back would be lost.
inline constexpr std::string_view kCustomSettingsQuery =
    "SELECT CustomSettings FROM Atlases FOR UPDATE";
inline constexpr std::string_view kServerConfigQuery = "SELECT Id, ServerConfig FROM Atlases";
inline constexpr std::string_view kServerConfigQueryForUpdate =
    "SELECT Id, ServerConfig FROM Atlases FOR UPDATE";
inline constexpr std::string_view kServerConfigUpdate =
    "UPDATE Atlases SET ServerConfig=:ServerConfig WHERE Id=:Id";

// The file under Logs that keeps a stored custom-settings text that is not a JSON object before
// it is replaced (%s: the time stamp).
inline constexpr std::string_view kCustomSettingsBackupPattern = "CustomSettings - %s.txt";

// The statement that stores the custom settings: `quotedDocument` already quoted as an SQL
// string, or a placeholder in a plan.
std::string CustomSettingsUpdateSql(std::string_view quotedDocument);

// A stored server configuration that does not decrypt to a JSON object: a wrong passphrase or
// key suffix, or a damaged column. Nothing is written over it.
class ServerConfigUnreadableError : public Error {
  public:
    using Error::Error;
};

// Reads the custom settings, hands them to `change` and writes the whole document back, in one
// task transaction whose statements are not logged. Members the document holds beyond the
// declared ones are kept, and so is the stored value of every member `change` left alone. A
// stored text that is not a JSON object is replaced by defaults, after it has been saved to a
// file under Logs readable by its owner only (the name is logged). A write that changes no row
// (Atlases is empty) is an error.
void ModifyCustomSettings(TMendrakeTasksBase& tasks,
                          const std::function<void(TSfAtlases_CustomSettings&)>& change);

// The same for the server configuration of the first Atlases row, decrypted and encrypted with
// the deployment's passphrase and server-configuration key suffix. An empty or NULL column
// starts from defaults; a value that does not decrypt to a JSON object fails with
// ServerConfigUnreadableError and nothing is written; no row fails as well.
void ModifyServerConfig(TMendrakeTasksBase& tasks,
                        const std::function<void(TTkTCPServerConfig&)>& change);

// The stored server-configuration bytes as a JSON object: an empty object for no bytes, else
// the decrypted text, which must parse to an object (ServerConfigUnreadableError otherwise).
Json DecryptServerConfigDocument(std::string_view storedBytes, std::string_view passphrase,
                                 std::string_view keySuffix);

// The server configuration of the first Atlases row as stored (members of any version), for
// people to read; ServerConfigUnreadableError as above, Error when Atlases has no row.
Json ReadServerConfigDocument(TMendrakeTasksBase& tasks);

// The document with every non-empty private key replaced by "<redacted>": the members named for
// one, and every string, wherever it is, that holds a PEM private key.
Json RedactServerConfigSecrets(Json document);

// The ban-list log line: "GUIDBanList = [a, b]", the strings as stored.
std::string BanListLine(const TAgentGUIDPolicy& policy);

}  // namespace mendrake
