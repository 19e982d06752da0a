#pragma once

#include <string>
#include <string_view>

namespace mendrake {

class TDB_Engine_Session_Base;

// The SCRAM-SHA-256 verifier of a role's password, computed by the client library on this
// session's connection, as CREATE ROLE ... PASSWORD takes it. A statement that carries the
// verifier instead of the password keeps the password out of every trace and server log.
// Throws DbDevError for a NUL in the role or the password, DbError when the library refuses.
std::string ScramVerifier(TDB_Engine_Session_Base& session, std::string_view role,
                          std::string_view password);

}  // namespace mendrake
