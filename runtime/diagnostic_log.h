#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/local_time.h"

namespace mendrake {

// The program's diagnostic log: "Logs/bugreport_2.txt" beside the program. Callable from any
// thread; logging never throws.

// Writes one line, prefixed with the local time, the thread id and the process id.
void LogToFile(std::string_view message) noexcept;
// "[context] ClassName: message" with a call stack; the class name is the exception's dynamic type.
void LogExceptionToFile(const std::exception& e, std::string_view context = {}) noexcept;
// The text followed by the calling thread's call stack (at most three stacks in 328.32 seconds).
void LogWithStackToFile(std::string_view text) noexcept;
// Writes the lines still pending; true when nothing is left pending.
bool FlushLogFile(int retries, int delayMs) noexcept;

// The program's "Logs/" folder, ending with "/".
const std::string& LogsDir();
// LogsDir() + pattern with each "%s" replaced by the local time stamp "yyyy-mm-dd hh-nn-ss" of
// `when` (the default, zero, means now) and "%%" by "%"; backslashes become "/". With
// `createFolder` the folder of the result is created with all missing parents. Throws
// std::invalid_argument for an empty pattern and std::filesystem::filesystem_error when the
// folder cannot be created.
std::string LogsFileName(std::string_view pattern, bool createFolder, SystemTime when = {});

// Asked to end a thread that does not stop: waits 100 ms for it, then records its call stack in
// the log. A single thread cannot be killed safely on Linux, so the thread is left running and
// the result is ENOTSUP (0 when the thread ended within the wait).
int TerminateThreadWithLog(std::uint32_t threadId, std::uint64_t threadHandle,
                           int exitCode) noexcept;

// The log's state. The program has one, created at first use; tests build their own with a
// folder and a clock of their choice.
class DiagnosticLog {
  public:
    using Clock = std::function<SystemTime()>;
    struct Options {
        std::string logsDir;          // ends with "/"
        std::string programIdentity;  // "mendrake-cli [1.0.0.0]"
        Clock clock;                  // local wall clock; the system clock when empty
    };

    static constexpr const char* kLogFileName = "bugreport_2.txt";

    explicit DiagnosticLog(Options options);
    DiagnosticLog(const DiagnosticLog&) = delete;
    DiagnosticLog& operator=(const DiagnosticLog&) = delete;

    // The program's own log; its pending lines are flushed once more when the program ends.
    static DiagnosticLog& Program();
    // Puts the program's log into `logsDir` (ending with "/") instead of "Logs/" beside the
    // program; a test process keeps its log lines apart from every other one this way. Only
    // before the program's log is first used: false afterwards, and nothing changes.
    static bool SetProgramLogsDir(std::string logsDir);

    void Log(std::string_view message) noexcept;
    void LogException(const std::exception& e, std::string_view context) noexcept;
    void LogWithStack(std::string_view text) noexcept;
    // With a stack taken elsewhere (empty: the current one).
    void LogWithStack(std::string_view text, const std::string& stack) noexcept;
    bool Flush(int retries, int delayMs) noexcept;
    int TerminateThread(std::uint32_t threadId, std::uint64_t threadHandle, int exitCode) noexcept;

    const std::string& LogsDir() const { return logsDir_; }
    const std::string& FilePath() const { return filePath_; }
    std::string FileName(std::string_view pattern, bool createFolder, SystemTime when) const;
    std::size_t PendingLineCount() const;

  private:
    std::string Prefix() const;
    std::string HeaderLine() const;
    bool AllowStackTrace();
    bool WritePending();  // one attempt; the writer lock is held

    const std::string logsDir_;
    const std::string filePath_;
    const std::string programIdentity_;
    const Clock clock_;
    const SystemTime startTime_;

    // Re-entrant: a crash handler that logs on a thread already inside the log must not hang.
    mutable std::recursive_mutex writerMutex_;
    std::vector<std::string> pending_;
    std::string unwrittenTail_;  // the end of a line that a failed write cut short
    std::uint64_t linesQueued_ = 0;
    std::optional<std::string> lastMessage_;  // nothing at start and after a very long line

    std::mutex stackMutex_;
    std::optional<SystemTime> stackWindowStart_;
    int stackCount_ = 0;
};

// "mendrake-cli [1.0.0.0]": the program file's name and its version.
std::string ProgramIdentity();

}  // namespace mendrake
