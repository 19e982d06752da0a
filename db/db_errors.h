#pragma once

// The one exception hierarchy of the database layer.
//
//   DbError                         every failure of the layer (catch this to catch them all)
//   ├─ DbDevError                   a programming error; its message starts with "DEV: "
//   ├─ DbConversionError            a value that cannot be read as the asked type
//   ├─ DbConnectError               a connection could not be opened (server's message)
//   ├─ DbServerError                the server refused a statement (message and SQLSTATE)
//   ├─ DbConnectionLostError        the connection broke; it is thrown away, never pooled again
//   └─ TDB_Engine_Exception         errors of the engine and its sessions
//      └─ TDB_Engine_Exception_Paused   the engine is paused ("DEV: DB_Engine paused")
//
// No message of this hierarchy ever holds the connection password: texts that come from libpq
// or the server pass through the connection's scrubber before they are thrown.

#include <string>
#include <string_view>

#include "platform/error.h"

namespace mendrake {

class DbError : public Error {
  public:
    using Error::Error;
};

// Programming errors of the layer and of its callers. The prefix is added when missing, so
// `throw DbDevError("Mismatch classes")` and `throw DbDevError("DEV: Mismatch classes")` agree.
class DbDevError : public DbError {
  public:
    explicit DbDevError(const std::string& message);
};

class DbConversionError : public DbError {
  public:
    using DbError::DbError;
};

class DbConnectError : public DbError {
  public:
    using DbError::DbError;
};

class DbServerError : public DbError {
  public:
    // `message` is the full text shown to the user (primary message, detail and hint as libpq
    // formats them); `sqlState` the five-character SQLSTATE, or empty when the server sent none.
    DbServerError(const std::string& message, std::string sqlState, std::string primary)
        : DbError(message), sqlState_(std::move(sqlState)), primary_(std::move(primary)) {}

    const std::string& SqlState() const { return sqlState_; }
    // Whether the SQLSTATE is this code, or of this two-character class (db/sql_state.h).
    bool Is(std::string_view codeOrClass) const {
        return codeOrClass.size() == 2 ? sqlState_.starts_with(codeOrClass)
                                       : sqlState_ == codeOrClass;
    }
    // The server's primary message alone, without severity, detail or hint.
    const std::string& PrimaryMessage() const { return primary_; }

  private:
    std::string sqlState_;
    std::string primary_;
};

class DbConnectionLostError : public DbError {
  public:
    using DbError::DbError;
};

class TDB_Engine_Exception : public DbError {
  public:
    using DbError::DbError;
};

class TDB_Engine_Exception_Paused : public TDB_Engine_Exception {
  public:
    TDB_Engine_Exception_Paused() : TDB_Engine_Exception("DEV: DB_Engine paused") {}
};

}  // namespace mendrake
