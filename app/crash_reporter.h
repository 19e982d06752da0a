#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace mendrake {

// The crash reporter: what happened when the program fails where nobody catches the failure.
// A report (time, program identity, thread, message, stack) is appended to
// "Logs/bugreport_MendrakePG.txt" beside the program. The file never grows beyond its cap, the
// same report is written once per run, and nothing is sent anywhere.

inline constexpr const char* kCrashReportFileName = "bugreport_MendrakePG.txt";
inline constexpr std::uint64_t kCrashReportFileCap = 10240000;

enum class CrashReportResult { Written, Duplicate, OverCap, Failed };

// Appends reports to one file. Thread-safe; never throws.
class CrashReportWriter {
  public:
    explicit CrashReportWriter(std::string filePath, std::uint64_t cap = kCrashReportFileCap);

    // `kind` says how the failure arrived ("uncaught exception", "exception in event handler"),
    // `message` what it was, `stack` where (one frame a line). Time, program and thread are the
    // writer's own. A report equal in kind, message and stack to one already written in this
    // run is not written again.
    CrashReportResult Write(std::string_view kind, std::string_view message,
                            std::string_view stack);

    void SetFilePath(std::string filePath);
    std::string FilePath() const;

  private:
    std::string filePath_;
    std::uint64_t cap_;
    mutable std::mutex mutex_;
    std::unordered_set<std::size_t> written_;
};

// Installs the process-wide reporter writing into `logsDir` (ending with "/"): a terminate
// handler for exceptions nobody catches and handlers for the fatal signals (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT). Both write their report and then let the process die as it would
// have without them. Call once, early in main; a second call only changes the folder.
void InstallCrashReporter(const std::string& logsDir);

// Reports a failure that the program caught at a last line of defence (the window's event
// guard) and survives. Writes through the installed reporter; without one, nothing happens.
CrashReportResult ReportCaughtFailure(std::string_view kind, std::string_view message);

// The message of the exception currently being handled ("std::runtime_error: text"); for use
// inside a catch block.
std::string DescribeCurrentException();

}  // namespace mendrake
