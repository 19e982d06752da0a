/*
 * Opens, commits and rolls back a task's transaction on the engine's session. The constructor
 * fixes whether it is a real transaction or a savepoint, and Commit and Rollback follow that
 * choice. Once open_ is cleared, further calls do nothing.
 */
#include "tasks/framework/task_transaction.h"

#include "db/db_engine.h"
#include "runtime/diagnostic_log.h"
#include "tasks/framework/task_base.h"

namespace mendrake {

std::string_view SqlInsideTransaction(std::string_view sql) {
    if (sql == kStartTransactionSql || sql == kBeginSql)
        return kSavepointSql;
    if (sql == kCommitSql)
        return kReleaseSavepointSql;
    return sql;
}

TaskTransaction::TaskTransaction(TMendrakeTasksBase& tasks, TransactionLines lines)
    : tasks_(tasks), lines_(lines) {
    auto& session = tasks_.Engine().Session();
    if (session.InTransaction()) {
        savepoint_ = true;
        Log(kSavepointSql);
        session.ExecSQL(kSavepointSql);
    } else {
        Log(kStartTransactionSql);
        session.StartTransaction();
    }
}

TaskTransaction::~TaskTransaction() {
    if (!open_)
        return;
    // Destructors are noexcept by default: an exception leaving this one would end the program.
    try {
        Rollback();
    } catch (const std::exception& e) {
        LogExceptionToFile(e, "Task transaction rollback");
    } catch (...) {
        LogToFile("Task transaction rollback: unknown error");
    }
}

void TaskTransaction::Log(std::string_view sql) {
    if (lines_ == TransactionLines::Logged)
        tasks_.DoLogSQL(sql);
}

void TaskTransaction::Commit() {
    if (!open_)
        return;
    auto& session = tasks_.Engine().Session();
    if (IsSavepoint()) {
        Log(kReleaseSavepointSql);
        session.ExecSQL(kReleaseSavepointSql);
    } else {
        Log(kCommitSql);
        session.Commit();
    }
    // Cleared only after success: if the commit throws, the destructor still rolls back.
    open_ = false;
}

void TaskTransaction::Rollback() {
    if (!open_)
        return;
    // Cleared first, so the destructor does not retry a rollback that threw.
    open_ = false;
    auto& session = tasks_.Engine().Session();
    if (IsSavepoint()) {
        Log(kRollbackToSavepointSql);
        session.ExecSQL(kRollbackToSavepointSql);
        // Rolling back to a savepoint keeps it defined; without the release, an outer rollback
        // would find this one instead of its own.
        session.ExecSQL(kReleaseSavepointSql);
    } else {
        Log("ROLLBACK TRANSACTION");
        session.Rollback();
    }
}

}  // namespace mendrake
