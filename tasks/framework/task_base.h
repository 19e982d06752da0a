#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "db/db_value.h"
#include "platform/error.h"
#include "runtime/log_entry.h"
#include "runtime/log_proc.h"
#include "tasks/framework/task_definition.h"

namespace mendrake {

class TDB_Engine;
class TDBEngine_Config;
class ServiceControl;
class IniFile;

// Raised by RunTask and CallTask for a name that is not in the catalogue.
class TaskNotFoundError : public Error {
  public:
    using Error::Error;
};

// The message of that error for a name, the same wherever a name is looked up.
std::string TaskNotFoundMessage(std::string_view name);

// The line that stands for a maintenance statement (VACUUM, REINDEX) a trial run leaves out.
inline constexpr std::string_view kNotRunInTrialPrefix = "Not run in a trial: ";

// Raised by RunTask when a task that cannot be rolled back is asked for a trial run.
class TrialRunRefusedError : public Error {
  public:
    using Error::Error;
};

// The task object's base: owns the engine through which tasks reach the suite's database, runs
// a task by name and gives tasks their common logging and SQL helpers, so that each statement and
// its result appear in the log in one format. One object per run, used by one thread at a time.
class TMendrakeTasksBase {
  public:
    virtual ~TMendrakeTasksBase();
    TMendrakeTasksBase(const TMendrakeTasksBase&) = delete;
    TMendrakeTasksBase& operator=(const TMendrakeTasksBase&) = delete;

    TDB_Engine& Engine() { return *engine_; }

    void DoLog(const std::string& text) const;
    void DoLog(const std::exception& e) const;  // "ClassName: message"
    void DoLogSQL(std::string_view sql) const;

    // Runs the text as one command on this thread's session; logs it and the affected rows.
    // The "Affected rows" line carries the statement's facts (StatementFacts) beside its text.
    std::int32_t DoExecSQL(std::string_view sql);
    // Runs a scalar query; with a label, logs "label: value", a line that carries the facts.
    DbValue DoExecSQLVal(std::string_view sql, std::string_view label);
    // Runs a compiled-in SQL script (resources/, name matched ignoring case) as one command.
    std::int32_t DoExecSQLResource(std::string_view resourceName);

    // Takes every line in place of the log procedure, with what travels beside its text: the
    // runner sets it for front ends that report statements in a structured form. Objects made
    // without it (tests, tools) log their lines through the log procedure alone.
    void SetLogEntryProc(LogEntryProc entryProc) { entryProc_ = std::move(entryProc); }

    // Opens this thread's session ("Connecting to database...", "... OK").
    void CheckConnection();

    // Runs one task of the catalogue by its name, ignoring ASCII letter case. A leading "!"
    // makes it a trial run: inside a transaction that is rolled back afterwards, whether the task
    // returns or raises. A task marked TrialRun::Refused refuses "!" before anything is sent.
    void RunTask(const std::string& name);

    // Throws what RunTask would throw before sending anything: TaskNotFoundError for a name that
    // is not in the catalogue, TrialRunRefusedError for "!" before a task that refuses a trial.
    void CheckRunnable(const std::string& name) const;

    // Runs another task of the catalogue from inside a task, without its BEGIN and END lines
    // ("then run CleanHelpDesk14_0").
    void CallTask(std::string_view name);

    // The catalogue row of a name (ASCII case ignored), or null.
    virtual const TaskDefinition* FindDefinition(std::string_view name) const = 0;

    // True while a "!" trial run is under way.
    bool InTrialRun() const { return trialRun_; }

    // The service routines, for the tasks that stop and start services of their own; null when
    // the object was made without them.
    const ServiceControl* Services() const { return services_; }
    void SetServices(const ServiceControl* services) { services_ = services; }

    // The program's own settings (Mendrake.ini), for the tasks that have settings of their own;
    // empty settings (every default) when the object was made without them.
    const IniFile& Settings() const;
    void SetSettings(const IniFile* settings) { settings_ = settings; }

  protected:
    // The product connection: the installation's database on this machine, as "Skyfold".
    explicit TMendrakeTasksBase(TLogProc logProc);
    // Another connection (tests).
    TMendrakeTasksBase(TLogProc logProc, std::unique_ptr<TDBEngine_Config> config);

  private:
    const TaskDefinition& Lookup(std::string_view name) const;
    void DoLogEntry(const LogEntry& entry) const;

    TLogProc logProc_;
    LogEntryProc entryProc_;
    std::unique_ptr<TDB_Engine> engine_;
    const ServiceControl* services_ = nullptr;
    const IniFile* settings_ = nullptr;
    bool trialRun_ = false;
};

// The line that DoLogSQL logs for a statement: the first 255 characters (then "..."), LF line
// ends shown as CR LF, and a statement of several lines starting on a line of its own.
std::string SqlLogLine(std::string_view sql);

}  // namespace mendrake
