#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace mendrake {

class TMendrakeTasksBase;

// The lines a logged task transaction shows as it opens and commits (a plan names them as steps).
inline constexpr std::string_view kStartTransactionSql = "START TRANSACTION";
inline constexpr std::string_view kCommitSql = "COMMIT";
// What the session sends to open a transaction; a plan of an unlogged one names it, as no line
// says "START TRANSACTION" there.
inline constexpr std::string_view kBeginSql = "BEGIN";
// Inside a transaction that is already open (a trial run, an outer task's transaction) a task
// transaction is this savepoint. Nested ones share the name: the server releases or rolls back
// to the latest of that name, which is always the innermost one.
inline constexpr std::string_view kSavepointSql = "SAVEPOINT mendrake_task";
inline constexpr std::string_view kReleaseSavepointSql = "RELEASE SAVEPOINT mendrake_task";
inline constexpr std::string_view kRollbackToSavepointSql = "ROLLBACK TO SAVEPOINT mendrake_task";

// The statement a task transaction sends in place of `sql` when the session already is in a
// transaction: the savepoint for the opening, its release for the commit; `sql` otherwise.
std::string_view SqlInsideTransaction(std::string_view sql);

// Whether a task transaction logs its statements. Tasks whose documented log has no such lines
// (a support engineer compares logs line by line) keep their transaction without them.
enum class TransactionLines { Logged, Unlogged };

// A task's own transaction: START TRANSACTION, or a SAVEPOINT when the session already is in one
// (a "!" trial run, or an outer task's transaction), so a task that needs its work to be whole
// still rolls back with the trial. Logged as the trial-run lines are ("SQL: START TRANSACTION",
// "SQL: COMMIT") unless made Unlogged. Not committed by the time it is destroyed, it rolls back;
// a failing rollback goes to the diagnostic log and never hides the error that caused it.
class TaskTransaction {
  public:
    explicit TaskTransaction(TMendrakeTasksBase& tasks,
                             TransactionLines lines = TransactionLines::Logged);
    ~TaskTransaction();
    TaskTransaction(const TaskTransaction&) = delete;
    TaskTransaction& operator=(const TaskTransaction&) = delete;

    void Commit();
    void Rollback();
    bool IsSavepoint() const { return savepoint_; }

  private:
    void Log(std::string_view sql);

    TMendrakeTasksBase& tasks_;
    TransactionLines lines_;
    bool savepoint_ = false;
    bool open_ = true;
};

// Runs `work` in a TaskTransaction and commits it when `work` returns.
template <class Work>
decltype(auto) InTaskTransaction(TMendrakeTasksBase& tasks, Work&& work,
                                 TransactionLines lines = TransactionLines::Logged) {
    TaskTransaction transaction(tasks, lines);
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
