/*
 * Reads the stored server configuration on each call and has its secrets redacted before returning
 * it when the caller passes Redacted.
 */
#include "tasks/catalogue/server_config_view.h"

#include <utility>

#include "tasks/settings/settings_storage.h"

namespace mendrake {

Json StoredServerConfigForReading(TMendrakeTasksBase& tasks, ServerSecrets secrets) {
    Json document = ReadServerConfigDocument(tasks);
    if (secrets == ServerSecrets::Redacted)
        document = RedactServerConfigSecrets(std::move(document));
    return document;
}

}  // namespace mendrake
