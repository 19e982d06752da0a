/*
 * Builds the message of a programming error so that it starts with the DEV prefix, added only when
 * missing.
 */
#include "db/db_errors.h"

namespace mendrake {
namespace {

std::string WithDevPrefix(const std::string& message) {
    static constexpr std::string_view kPrefix = "DEV: ";
    if (message.starts_with(kPrefix))
        return message;
    return std::string(kPrefix) + message;
}

}  // namespace

DbDevError::DbDevError(const std::string& message) : DbError(WithDevPrefix(message)) {}

}  // namespace mendrake
