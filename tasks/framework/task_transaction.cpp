#include "tasks/framework/task_transaction.h"

#include <atomic>

#include "db/db_engine.h"
#include "runtime/diagnostic_log.h"
#include "tasks/framework/task_base.h"

namespace mendrake {
namespace {

std::string NextSavepointName() {
    static std::atomic<unsigned> counter{0};
    return "mendrake_task_" + std::to_string(++counter);
}

}  // namespace

TaskTransaction::TaskTransaction(TMendrakeTasksBase& tasks) : tasks_(tasks) {
    auto& session = tasks_.Engine().Session();
    if (session.InTransaction()) {
        savepoint_ = NextSavepointName();
        const std::string sql = "SAVEPOINT " + savepoint_;
        tasks_.DoLogSQL(sql);
        session.ExecSQL(sql);
    } else {
        tasks_.DoLogSQL(kStartTransactionSql);
        session.StartTransaction();
    }
}

TaskTransaction::~TaskTransaction() {
    if (!open_)
        return;
    try {
        Rollback();
    } catch (const std::exception& e) {
        LogExceptionToFile(e, "Task transaction rollback");
    } catch (...) {
        LogToFile("Task transaction rollback: unknown error");
    }
}

void TaskTransaction::Commit() {
    if (!open_)
        return;
    auto& session = tasks_.Engine().Session();
    if (IsSavepoint()) {
        const std::string sql = "RELEASE SAVEPOINT " + savepoint_;
        tasks_.DoLogSQL(sql);
        session.ExecSQL(sql);
    } else {
        tasks_.DoLogSQL(kCommitSql);
        session.Commit();
    }
    open_ = false;
}

void TaskTransaction::Rollback() {
    if (!open_)
        return;
    open_ = false;
    auto& session = tasks_.Engine().Session();
    if (IsSavepoint()) {
        const std::string sql = "ROLLBACK TO SAVEPOINT " + savepoint_;
        tasks_.DoLogSQL(sql);
        session.ExecSQL(sql);
        session.ExecSQL("RELEASE SAVEPOINT " + savepoint_);
    } else {
        tasks_.DoLogSQL("ROLLBACK TRANSACTION");
        session.Rollback();
    }
}

}  // namespace mendrake
