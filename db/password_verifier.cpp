/*
 * Has libpq turn a role's password into a SCRAM verifier on the session's held connection.
 * ScramVerifier takes the hold, reaches the raw handle through the access class, and passes
 * NUL-terminated copies of both texts, the password's being wiped on the way out.
 */
#include "db/password_verifier.h"

#include <libpq-fe.h>
#include <string.h>

#include <memory>

#include "db/db_errors.h"
#include "db/db_session.h"

namespace mendrake {

// The connection's handle, for the one client-library call that needs it beyond PgConnection.
class PasswordVerifierAccess {
  public:
    static pg_conn* Handle(PgConnection& connection) { return connection.conn_; }
};

namespace {

// A copy of a secret for the C interface, wiped when it goes.
class WipedString {
  public:
    explicit WipedString(std::string_view text) : text_(text) {}
    // Unlike a plain memset just before the memory is freed, explicit_bzero is not optimised away.
    ~WipedString() { explicit_bzero(text_.data(), text_.size()); }
    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;
    const char* c_str() const { return text_.c_str(); }

  private:
    std::string text_;
};

}  // namespace

std::string ScramVerifier(TDB_Engine_Session_Base& session, std::string_view role,
                          std::string_view password) {
    // The C interface stops at the first NUL, so a password with one inside would yield the
    // verifier of its shorter beginning.
    if (role.find('\0') != std::string_view::npos || password.find('\0') != std::string_view::npos)
        throw DbDevError("DEV: a role name or password holds a NUL character");
    SessionConnectionHold hold(session);
    pg_conn* handle = PasswordVerifierAccess::Handle(session.HeldConnection());
    const WipedString secret(password);
    const std::string user(role);
    std::unique_ptr<char, void (*)(void*)> verifier(
        PQencryptPasswordConn(handle, secret.c_str(), user.c_str(), "scram-sha-256"), PQfreemem);
    if (!verifier)
        throw DbError("The password verifier could not be computed: " +
                      std::string(PQerrorMessage(handle)));
    // Copied into the returned string before PQfreemem releases the buffer.
    return verifier.get();
}

}  // namespace mendrake
