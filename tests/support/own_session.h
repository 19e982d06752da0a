#pragma once

// A database session of the test's own, over libpq directly: a channel the code under test does
// not control (a second client holding a lock or a snapshot, a reader of the server's views).

#include <libpq-fe.h>

#include <stdexcept>
#include <string>

namespace mendrake::test {

class OwnSession {
  public:
    explicit OwnSession(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
        if (PQstatus(conn_) != CONNECTION_OK) {
            const std::string error = PQerrorMessage(conn_);
            PQfinish(conn_);
            throw std::runtime_error(error);
        }
    }
    ~OwnSession() { PQfinish(conn_); }
    OwnSession(const OwnSession&) = delete;
    OwnSession& operator=(const OwnSession&) = delete;

    void Exec(const std::string& sql) {
        PGresult* result = PQexec(conn_, sql.c_str());
        const bool ok =
            PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
        PQclear(result);
        if (!ok)
            throw std::runtime_error(PQerrorMessage(conn_));
    }
    int Pid() const { return PQbackendPID(conn_); }

  private:
    PGconn* conn_;
};

}  // namespace mendrake::test
