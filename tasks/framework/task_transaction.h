#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace mendrake {

class TMendrakeTasksBase;

// The lines a task transaction logs as it opens and commits (a plan names them as steps).
inline constexpr std::string_view kStartTransactionSql = "START TRANSACTION";
inline constexpr std::string_view kCommitSql = "COMMIT";

// A task's own transaction: START TRANSACTION, or a SAVEPOINT when the session already is in one
// (a "!" trial run, or an outer task's transaction), so a task that needs its work to be whole
// still rolls back with the trial. Logged as the trial-run lines are ("SQL: START TRANSACTION",
// "SQL: COMMIT"). Not committed by the time it is destroyed, it rolls back; a failing rollback
// goes to the diagnostic log and never hides the error that caused it.
class TaskTransaction {
  public:
    explicit TaskTransaction(TMendrakeTasksBase& tasks);
    ~TaskTransaction();
    TaskTransaction(const TaskTransaction&) = delete;
    TaskTransaction& operator=(const TaskTransaction&) = delete;

    void Commit();
    void Rollback();
    bool IsSavepoint() const { return !savepoint_.empty(); }

  private:
    TMendrakeTasksBase& tasks_;
    std::string savepoint_;
    bool open_ = true;
};

// Runs `work` in a TaskTransaction and commits it when `work` returns.
template <class Work>
decltype(auto) InTaskTransaction(TMendrakeTasksBase& tasks, Work&& work) {
    TaskTransaction transaction(tasks);
    if constexpr (std::is_void_v<decltype(std::forward<Work>(work)())>) {
        std::forward<Work>(work)();
        transaction.Commit();
    } else {
        decltype(auto) result = std::forward<Work>(work)();
        transaction.Commit();
        return result;
    }
}

}  // namespace mendrake
