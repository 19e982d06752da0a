// CTest fixture: test_server

// Which statements the server refuses inside a transaction block, as a plan's trial line warns:
// each case is sent to the real server inside BEGIN, and the server's own answer (SQLSTATE 25001,
// "cannot run inside a transaction block") is what the rule must agree with.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>
#include <string>

#include "support/test_database.h"
#include "tasks/framework/statement_lock.h"

namespace mendrake {
namespace {

class TransactionBlockRulesTest : public test::DatabaseTest {};

std::string StateOfStatementInTransaction(PGconn* conn, const std::string& sql) {
    PQclear(PQexec(conn, "BEGIN"));
    PGresult* result = PQexec(conn, sql.c_str());
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    std::string code = state ? state : "";
    PQclear(result);
    PQclear(PQexec(conn, "ROLLBACK"));
    return code;
}

TEST_F(TransactionBlockRulesTest, TheRuleAgreesWithTheServer) {
    db.Exec("CREATE TABLE t (a integer)");
    db.Exec("CREATE INDEX t_a ON t (a)");
    const std::unique_ptr<PGconn, decltype(&PQfinish)> conn(
        PQconnectdb(db.SuperuserConnInfo().c_str()), &PQfinish);
    ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());

    const std::string database = "\"" + db.Name() + "\"";
    const std::string statements[] = {
        "VACUUM",
        "vacuum full t",
        "/* first */ VACUUM (ANALYZE) t",
        "ANALYZE t",
        "REINDEX TABLE t",
        "REINDEX INDEX t_a",
        "REINDEX TABLE CONCURRENTLY t",
        "REINDEX DATABASE " + database,
        "REINDEX SYSTEM " + database,
        "CLUSTER",
        "CLUSTER VERBOSE",
        "CLUSTER t USING t_a",
        "CREATE INDEX CONCURRENTLY t_b ON t (a)",
        "CREATE UNIQUE INDEX CONCURRENTLY t_c ON t (a)",
        "CREATE INDEX t_d ON t (a)",
        "DROP INDEX CONCURRENTLY t_a",
        "DROP INDEX t_a",
        "CREATE DATABASE mendrake_never_made",
        "DROP DATABASE mendrake_never_there",
        "ALTER SYSTEM SET work_mem = '4MB'",
        "TRUNCATE t",
        "DELETE FROM t",
        "SELECT 'VACUUM'",
        "ALTER TABLE t ADD COLUMN b integer",
    };
    for (const std::string& sql : statements) {
        const bool refused = StateOfStatementInTransaction(conn.get(), sql) == "25001";
        EXPECT_EQ(RefusedInsideTransaction(sql), refused) << sql;
    }
}

}  // namespace
}  // namespace mendrake
