#pragma once

// The parameters of a statement as libpq takes them: one type, text (or bytes) and format a
// value, the texts kept alive until the command has been sent.

#include <span>
#include <string>
#include <vector>

#include "db/db_value.h"
#include "db/pg_connection.h"

namespace mendrake {

// The values' texts, kept alive until the command has been sent, and the arrays libpq reads.
struct BoundParams {
    std::vector<std::string> storage;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    std::vector<PgOid> types;
};

// Binds the values by position; a type beyond the end of `types` is ftUnknown. Raises DbDevError
// for a text value holding a NUL character.
BoundParams BindParameters(std::span<const DbValue> params, std::span<const FieldType> types);

}  // namespace mendrake
