#pragma once

// The SQLSTATE codes the program acts on, by name. Tasks and the layer test errors with these,
// never with a literal code.

#include <string_view>

namespace mendrake::sqlstate {

// Classes: the first two characters of a code.
inline constexpr std::string_view kConnectionExceptionClass = "08";
inline constexpr std::string_view kIntegrityViolationClass = "23";
inline constexpr std::string_view kDataCorruptedClass = "XX";  // internal error, data corrupted

// Codes.
inline constexpr std::string_view kAdminShutdown = "57P01";  // the backend was terminated
inline constexpr std::string_view kLockNotAvailable = "55P03";
inline constexpr std::string_view kQueryCanceled = "57014";  // cancel request, statement_timeout
inline constexpr std::string_view kUndefinedTable = "42P01";
inline constexpr std::string_view kUndefinedColumn = "42703";
inline constexpr std::string_view kUniqueViolation = "23505";
inline constexpr std::string_view kDuplicateObject = "42710";
inline constexpr std::string_view kInsufficientPrivilege = "42501";

constexpr bool InClass(std::string_view code, std::string_view codeClass) {
    return code.size() == 5 && code.substr(0, 2) == codeClass;
}

// The connection is gone: the session must drop it rather than send anything more on it.
constexpr bool MeansConnectionLost(std::string_view code) {
    return InClass(code, kConnectionExceptionClass) || code == kAdminShutdown;
}

// The server could not read stored data (a damaged page or TOAST chunk, a bad checksum).
constexpr bool MeansDataCorrupted(std::string_view code) {
    return InClass(code, kDataCorruptedClass);
}

}  // namespace mendrake::sqlstate
