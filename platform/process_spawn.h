#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mendrake {

// Splits a command line into its words without a shell. The rules are the plain word rules of
// a POSIX shell and nothing more: blanks and tabs separate words; 'single quotes' keep
// everything inside literally; "double quotes" keep blanks, and inside them a backslash escapes
// only " and \ (any other backslash stays as it is); outside quotes a backslash makes the next
// character literal. Quotes may join parts of one word (a"b c"d is one word). There is no
// expansion of any kind: no variables, globs, tildes, pipes or redirections; such characters are
// ordinary. Throws std::invalid_argument for an unterminated quote or a trailing backslash.
std::vector<std::string> SplitCommandLine(std::string_view line);

struct ProcessOptions {
    std::string workingDir;                // empty: the caller's working folder
    bool captureOutput = false;            // standard output into ProcessResult::output
    std::chrono::milliseconds timeout{0};  // 0: wait as long as it takes; else killed after it
};

struct ProcessResult {
    bool started = false;   // false: the program could not be started (see error)
    bool timedOut = false;  // killed after ProcessOptions::timeout
    int exitCode = -1;      // the exit status; -1 when it ended by a signal or did not run
    int signal = 0;         // the signal that ended it, or 0
    std::string output;     // standard output when captured
    std::string error;      // why it did not start or did not end normally

    bool Succeeded() const { return started && !timedOut && exitCode == 0; }
};

// Runs a program with an argument vector and waits for it: no shell, standard input and error
// on /dev/null, standard output on /dev/null unless captured, no other descriptor of ours. A
// program name without "/" is searched on PATH; a relative path is taken from the working folder.
// The child runs in a process group of its own, so a timeout ends it together with what it started
// in that group. Never throws for a failure of the child; the result says what happened.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace mendrake

namespace mendrake {

// The window show mode a caller asks for a started program (hidden = 0, normal = 1, the values
// the suite's own tools use). Programs started here have no window to show, so it has no effect.
enum class ShowWindowMode { Hidden = 0, Normal = 1 };

// No time limit for RunProcessAndWait.
inline constexpr std::uint32_t kWaitWithoutLimit = 0xFFFFFFFFu;

// A cancel that RunProcessAndWait keeps in view while it waits: `cancelled` is asked a few
// times a second (from the waiting thread); once it says true the program's process group gets
// SIGTERM, and SIGKILL after `grace` if the program is still there, so what it started in its
// group ends with it.
struct ProcessCancel {
    std::function<bool()> cancelled;
    std::chrono::milliseconds grace{5000};
};

// The error text of a program ended by a cancel.
inline constexpr const char* kProcessCancelledText = "the program was ended: the run was cancelled";

// Runs an outside program and waits for it; true when it ran and ended with exit code 0.
// The command line is the program path followed by the arguments, split into words as
// SplitCommandLine does (no shell); without a program path the arguments alone form it and the
// first word is searched on PATH. The program runs in `workingDir`, or in its own folder when
// that is blank, with the standard streams on /dev/null and no other descriptor of ours.
// `exitCode` receives the exit status (0-255); a program ended by signal N reports 128 + N.
// Error texts:
//   could not start:  "[TkCreateProcess.CreateProcess]: System Error.  Code: <errno>.\r\n<text>"
//   time limit:       the system's text for ETIME; with `terminateOnTimeout` the program is
//                     killed and `exitCode` is `terminateExitCode`
//   other exit code:  "ExitCode=<code>"
//   cancelled:        kProcessCancelledText; `exitCode` is 128 + the signal that ended it
// Never throws for a failure of the program.
bool RunProcessAndWait(const std::string& programPath, const std::string& arguments,
                       const std::string& workingDir, std::string& errorText,
                       std::uint32_t& exitCode, std::uint32_t timeoutMs = kWaitWithoutLimit,
                       bool terminateOnTimeout = true, std::uint32_t terminateExitCode = 1,
                       ShowWindowMode show = ShowWindowMode::Hidden,
                       const ProcessCancel& cancel = {});

}  // namespace mendrake
