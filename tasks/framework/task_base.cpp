/*
 * Runs catalogue tasks by name against the one database engine the object owns, and logs what they
 * send. RunTask passes this object to the task's function, which comes back through the SQL
 * helpers and CallTask. The trial flag is the state they share: while it is set, DoExecSQL leaves
 * maintenance statements out and CallTask turns down tasks that refuse a trial. The log lines
 * written here through DoLog and the SQL helpers all end in DoLogEntry, which picks the one
 * receiver.
 */
#include "tasks/framework/task_base.h"

#include <chrono>
#include <cstdlib>
#include <typeinfo>

#include "db/db_engine.h"
#include "db/engine_config.h"
#include "platform/embedded_resource.h"
#include "platform/ini_file.h"
#include "platform/type_name.h"
#include "platform/utf8.h"
#include "runtime/diagnostic_log.h"
#include "tasks/framework/statement_lock.h"
#include "tasks/framework/task_transaction.h"

namespace mendrake {
namespace {

constexpr std::size_t kSqlLogChars = 255;

// The search resumes behind the inserted text; otherwise replacing LF with CR LF would find the
// same LF again and never end. `from` must not be empty, because an empty text is found at every
// position.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    for (auto pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

// Marks the object as in a trial run for as long as the trial lasts.
class TrialScope {
  public:
    explicit TrialScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~TrialScope() { flag_ = false; }
    TrialScope(const TrialScope&) = delete;
    TrialScope& operator=(const TrialScope&) = delete;

  private:
    bool& flag_;
};

// Measured on the steady clock, so a change of the system time during a statement cannot distort
// the duration.
double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

std::string SqlLogLine(std::string_view sql) {
    std::string text(sql);
    const std::size_t cut = Utf8PrefixBytes(sql, kSqlLogChars);
    if (cut < sql.size())
        text = std::string(sql.substr(0, cut)) + "...";
    // Text that already holds a CR LF is left as it is, so that no CR is doubled. A statement "a",
    // LF, "b" is logged as "SQL:" on its own line, then "a" and "b" with CR LF between them.
    if (text.find("\r\n") == std::string::npos && text.find('\n') != std::string::npos) {
        text = ReplaceAll(std::move(text), "\n", "\r\n");
    }
    return (text.find("\r\n") != std::string::npos ? "SQL:\r\n" : "SQL: ") + text;
}

std::string TaskNotFoundMessage(std::string_view name) {
    return "Task \"" + std::string(name) + "\" not found!";
}

TMendrakeTasksBase::TMendrakeTasksBase(TLogProc logProc)
    : TMendrakeTasksBase(std::move(logProc), CreateProductDBConfig(TDBEngine_SSLMode::dbsAllowSSL,
                                                                   "", 0, "", "", false)) {}

TMendrakeTasksBase::TMendrakeTasksBase(TLogProc logProc, std::unique_ptr<TDBEngine_Config> config)
    : logProc_(std::move(logProc)),
      engine_(std::make_unique<TDB_Engine>(std::move(config), false)) {}

TMendrakeTasksBase::~TMendrakeTasksBase() = default;

// The fallback is a static, so the returned reference stays valid after the call. Settings given
// to the object are only pointed to and must outlive their use here.
const IniFile& TMendrakeTasksBase::Settings() const {
    static const IniFile kEveryDefault;
    return settings_ ? *settings_ : kEveryDefault;
}

void TMendrakeTasksBase::DoLog(const std::string& text) const {
    DoLogEntry(LogEntry{.text = text, .level = LogLevel::Info, .statement = {}});
}

// The entry procedure replaces the log procedure rather than adding to it. The log procedure gets
// the text alone, without the level or the statement's facts, and with neither set the line is
// dropped.
void TMendrakeTasksBase::DoLogEntry(const LogEntry& entry) const {
    if (entryProc_)
        entryProc_(entry);
    else if (logProc_)
        logProc_(entry.text);
}

// Because the exception arrives by reference, typeid names its actual class and not
// std::exception.
void TMendrakeTasksBase::DoLog(const std::exception& e) const {
    DoLog(DemangledName(typeid(e)) + ": " + e.what());
}

void TMendrakeTasksBase::DoLogSQL(std::string_view sql) const {
    DoLog(SqlLogLine(sql));
}

// The statement is logged before it is sent, so one that raises still appears in the log, without
// an "Affected rows" line after it. A statement left out of a trial returns 0, as one that touched
// no row would.
std::int32_t TMendrakeTasksBase::DoExecSQL(std::string_view sql) {
    // The catalogue allows such a trial only to a task that changes rows: what the trial shows
    // is those changes; the maintenance after them is named, not sent.
    if (trialRun_ && MaintenanceStatement(sql)) {
        DoLog(std::string(kNotRunInTrialPrefix) + std::string(sql));
        return 0;
    }
    DoLogSQL(sql);
    const auto started = std::chrono::steady_clock::now();
    const std::int64_t counted = engine_->Session().ExecSQL(sql);
    const double durationMs = MillisecondsSince(started);
    const auto rows = static_cast<std::int32_t>(counted);
    DoLogEntry({.text = "Affected rows: " + std::to_string(rows),
                .level = LogLevel::Info,
                .statement = StatementFacts{
                    .sql = std::string(sql), .rows = counted, .durationMs = durationMs}});
    return rows;
}

// With an empty label only the statement is logged; the value goes to the caller without a line,
// or facts, of its own.
DbValue TMendrakeTasksBase::DoExecSQLVal(std::string_view sql, std::string_view label) {
    DoLogSQL(sql);
    const auto started = std::chrono::steady_clock::now();
    std::int64_t rows = 0;
    DbValue value = engine_->Session().ExecSQLScalar(sql, rows);
    const double durationMs = MillisecondsSince(started);
    if (!label.empty()) {
        DoLogEntry({.text = std::string(label) + ": " + value.ToText(),
                    .level = LogLevel::Info,
                    .statement = StatementFacts{
                        .sql = std::string(sql), .rows = rows, .durationMs = durationMs}});
    }
    return value;
}

std::int32_t TMendrakeTasksBase::DoExecSQLResource(std::string_view resourceName) {
    return DoExecSQL(EmbeddedResource(resourceName));
}

void TMendrakeTasksBase::CheckConnection() {
    DoLog("Connecting to database...");
    engine_->Session();
    DoLog("Connecting to database... OK");
}

// Turns the null of FindDefinition into an exception, so callers can use the row without a check.
const TaskDefinition& TMendrakeTasksBase::Lookup(std::string_view name) const {
    const TaskDefinition* task = FindDefinition(name);
    if (task == nullptr)
        throw TaskNotFoundError(TaskNotFoundMessage(name));
    return *task;
}

// "!Name" is looked up as "Name", and a lone "!" as the empty name. The lookup comes before the
// trial check, so an unknown name is reported as not found with or without the "!".
void TMendrakeTasksBase::CheckRunnable(const std::string& name) const {
    const bool trial = !name.empty() && name.front() == '!';
    const TaskDefinition& task = Lookup(trial ? std::string_view(name).substr(1) : name);
    if (trial && task.trialRun == TrialRun::Refused) {
        const std::string why = task.trialRefusedStatement.empty()
                                    ? "cannot be rolled back"
                                    : "sends " + task.trialRefusedStatement +
                                          ", which the server refuses inside a transaction block";
        throw TrialRunRefusedError("Task \"" + std::string(task.name) + "\" " + why +
                                   ", so it cannot run as a trial run (\"!\"); nothing was sent");
    }
}

// The check comes before the BEGIN line, so a name that is unknown or refuses its trial leaves no
// trace in the task log. The END line is written only when the task, and in a trial its rollback,
// went through.
void TMendrakeTasksBase::RunTask(const std::string& name) {
    CheckRunnable(name);
    const bool trial = !name.empty() && name.front() == '!';
    const TaskDefinition& task = Lookup(trial ? std::string_view(name).substr(1) : name);
    const std::string declared(task.name);

    DoLog("[" + declared + " - BEGIN]");
    if (!trial) {
        task.run(*this);
    } else {
        // A trial run: the task's statements run in one transaction that is always rolled
        // back, so the log shows what the task would do and the database keeps its data.
        auto& session = engine_->Session();
        DoLogSQL(kStartTransactionSql);
        session.StartTransaction();
        // Set once the transaction has started, so a failed start leaves the flag false. The
        // destructor clears it on return and on a throw alike; while the rollback below runs it is
        // still set.
        TrialScope scope(trialRun_);
        try {
            task.run(*this);
        } catch (...) {
            DoLogSQL("ROLLBACK TRANSACTION");
            // A failing rollback is written to the file and goes no further, so that the rethrow
            // below passes on the task's own error, which tells why the trial ended.
            try {
                session.Rollback();
            } catch (const std::exception& e) {
                LogExceptionToFile(e, "Trial run rollback");
            }
            throw;
        }
        DoLogSQL("ROLLBACK TRANSACTION");
        session.Rollback();
    }
    DoLog("[" + declared + " - END]");
}

// The name is looked up as it stands, without "!" handling: a task called during a trial simply
// runs inside the trial's open transaction. The refusal is tested again here because RunTask
// checked only the outer task, whose own mark need not reflect what it calls.
void TMendrakeTasksBase::CallTask(std::string_view name) {
    const TaskDefinition& task = Lookup(name);
    if (trialRun_ && task.trialRun == TrialRun::Refused) {
        throw TrialRunRefusedError("Task \"" + std::string(task.name) +
                                   "\" cannot be rolled back, so it cannot run in a trial run");
    }
    task.run(*this);
}

}  // namespace mendrake
