#pragma once

#include "config/json.h"
#include "tasks/framework/task_base.h"

namespace mendrake {

enum class ServerSecrets { Redacted, Shown };

// The server configuration stored in the suite's database, decrypted, for a person to read:
// every private key redacted unless the caller asks to see them. The front ends reach the
// settings family only through the catalogue, so the document's format stays the family's own.
Json StoredServerConfigForReading(TMendrakeTasksBase& tasks, ServerSecrets secrets);

}  // namespace mendrake
