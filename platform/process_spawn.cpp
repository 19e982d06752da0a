#include "platform/process_spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace mendrake {

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'') {
            const auto end = line.find('\'', i + 1);
            if (end == std::string_view::npos) {
                throw std::invalid_argument("unterminated ' quote in command line");
            }
            word.append(line.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= line.size()) {
                    throw std::invalid_argument("unterminated \" quote in command line");
                }
                if (line[i] == '"')
                    break;
                if (line[i] == '\\' && i + 1 < line.size() &&
                    (line[i + 1] == '"' || line[i + 1] == '\\')) {
                    ++i;
                }
                word += line[i];
            }
        } else if (c == '\\') {
            if (i + 1 >= line.size()) {
                throw std::invalid_argument("command line ends with a backslash");
            }
            word += line[++i];
        } else {
            word += c;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

namespace {

// Owns one file descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    void Reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

class SpawnFileActions {
  public:
    SpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    posix_spawn_file_actions_t* Get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
  public:
    SpawnAttributes() { posix_spawnattr_init(&attr_); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* Get() { return &attr_; }

  private:
    posix_spawnattr_t attr_;
};

// The standard streams every started program gets: input from /dev/null, output to /dev/null or
// to `outputFd`, errors to /dev/null. Nothing else of ours is inherited (database sockets, log
// files, markers), close-on-exec or not: one rule for services and for outside programs.
void StandardStreamsOnly(SpawnFileActions& actions, int outputFd = -1) {
    posix_spawn_file_actions_addopen(actions.Get(), 0, "/dev/null", O_RDONLY, 0);
    if (outputFd >= 0)
        posix_spawn_file_actions_adddup2(actions.Get(), outputFd, 1);
    else
        posix_spawn_file_actions_addopen(actions.Get(), 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions.Get(), 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(actions.Get(), 3);
}

// Starts the program in a process group of its own (so a time limit or a termination reaches
// what it started there), with no blocked signals and default dispositions, whatever this
// process has set up for itself. The error number of posix_spawn, 0 on success.
int SpawnInOwnGroup(pid_t& pid, const std::vector<std::string>& argv, SpawnFileActions& actions,
                    bool searchPath) {
    SpawnAttributes attributes;
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t allSignals;
    sigfillset(&allSignals);
    posix_spawnattr_setpgroup(attributes.Get(), 0);
    posix_spawnattr_setsigmask(attributes.Get(), &noSignals);
    posix_spawnattr_setsigdefault(attributes.Get(), &allSignals);
    posix_spawnattr_setflags(
        attributes.Get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return searchPath
               ? posix_spawnp(&pid, args[0], actions.Get(), attributes.Get(), args.data(), environ)
               : posix_spawn(&pid, args[0], actions.Get(), attributes.Get(), args.data(), environ);
}

void ReadAvailable(int fd, std::string& out) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;  // end of file, nothing more for now (EAGAIN), or an error
        }
    }
}

void RecordExit(int status, ProcessResult& result) {
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
        if (result.exitCode != 0) {
            result.error = "exit code " + std::to_string(result.exitCode);
        }
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        result.error = std::string("ended by signal ") + strsignal(result.signal);
    }
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    if (argv.empty() || argv.front().empty()) {
        result.error = "no program to run";
        return result;
    }

    Fd readEnd;
    Fd writeEnd;
    if (options.captureOutput) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            result.error = std::string("pipe: ") + std::strerror(errno);
            return result;
        }
        readEnd.Reset(fds[0]);
        writeEnd.Reset(fds[1]);
        ::fcntl(readEnd.Get(), F_SETFL, O_NONBLOCK);
    }

    SpawnFileActions actions;
    StandardStreamsOnly(actions, options.captureOutput ? writeEnd.Get() : -1);
    if (!options.workingDir.empty()) {
        posix_spawn_file_actions_addchdir_np(actions.Get(), options.workingDir.c_str());
    }

    pid_t pid = 0;
    const int rc = SpawnInOwnGroup(pid, argv, actions, true);
    writeEnd.Reset();
    if (rc != 0) {
        result.error = argv.front() + ": " + std::strerror(rc);
        return result;
    }
    result.started = true;

    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (options.captureOutput)
                ReadAvailable(readEnd.Get(), result.output);
            RecordExit(status, result);
            return result;
        }
        if (done < 0 && errno != EINTR) {
            result.error = std::string("waitpid: ") + std::strerror(errno);
            return result;
        }
        if (options.timeout.count() > 0 && std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            if (options.captureOutput)
                ReadAvailable(readEnd.Get(), result.output);
            result.timedOut = true;
            result.error = "no answer within " + std::to_string(options.timeout.count()) + " ms";
            return result;
        }
        if (options.captureOutput) {
            pollfd p{readEnd.Get(), POLLIN, 0};
            if (::poll(&p, 1, 5) > 0) {
                ReadAvailable(readEnd.Get(), result.output);
                // After end of file the pipe stays readable; pause instead of spinning.
                if ((p.revents & POLLHUP) != 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

}  // namespace mendrake

namespace mendrake {
namespace {

std::string TrimBlanks(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string CreateProcessErrorText(int code) {
    const std::string prefix = "[TkCreateProcess.CreateProcess]: ";
    if (code == 0)
        return prefix + "A call to an OS function failed";
    return prefix + "System Error.  Code: " + std::to_string(code) + ".\r\n" + std::strerror(code);
}

// The exit status as one number: 0-255 for a normal end, 128 + N for signal N (as shells do).
std::uint32_t ExitStatusCode(int status) {
    if (WIFSIGNALED(status))
        return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    return static_cast<std::uint32_t>(WEXITSTATUS(status));
}

// Waits for the child; false with `error` set when waiting itself failed.
bool WaitForExit(pid_t pid, int& status, int& error) {
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid)
            return true;
        if (errno != EINTR) {
            error = errno;
            return false;
        }
    }
}

// Waits up to `limit`; 0 when it ended, ETIME when still running, ECANCELED when `cancelled`
// said so first, else the errno of waitpid.
int WaitForExitWithin(pid_t pid, std::chrono::milliseconds limit, int& status,
                      const std::function<bool()>& cancelled = {}) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A short program is waited for closely; one that runs for long (a rebuild may take hours)
    // is looked at twenty times a second, which is soon enough for a cancel.
    constexpr int kClosePolls = 50;
    for (int poll = 0;; ++poll) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return 0;
        if (done < 0 && errno != EINTR)
            return errno;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return ETIME;
        if (cancelled && cancelled())
            return ECANCELED;
        const auto step = std::chrono::milliseconds(poll < kClosePolls ? 2 : 50);
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(step, deadline - now));
    }
}

// Whether the child has ended, without reaping it: while it stays a zombie its pid cannot be
// taken by another process, so its process group may still be signalled safely.
bool HasEnded(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Ends the child's process group: SIGTERM, then SIGKILL for whatever is left after `grace`, and
// reaps the child.
void EndProcessGroup(pid_t pid, std::chrono::milliseconds grace, int& status) {
    ::kill(-pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!HasEnded(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Also when the leader went: what it started in its group must not outlive the cancel.
    ::kill(-pid, SIGKILL);
    int error = 0;
    WaitForExit(pid, status, error);
}

}  // namespace

bool RunProcessAndWait(const std::string& programPath, const std::string& arguments,
                       const std::string& workingDir, std::string& errorText,
                       std::uint32_t& exitCode, std::uint32_t timeoutMs, bool terminateOnTimeout,
                       std::uint32_t terminateExitCode, ShowWindowMode /*show*/,
                       const ProcessCancel& cancel) {
    errorText.clear();
    exitCode = 0;

    std::vector<std::string> argv;
    std::string folder;
    const bool searchPath = programPath.empty();
    try {
        if (!searchPath) {
            std::string program = programPath;
            // The working folder is entered before the program is looked up, so a relative
            // path is made absolute from ours first, as it was meant.
            if (program.front() != '/') {
                char cwd[4096];
                if (::getcwd(cwd, sizeof cwd) == nullptr) {
                    errorText = CreateProcessErrorText(errno);
                    return false;
                }
                program = std::string(cwd) + "/" + program;
            }
            argv.push_back(program);
            for (auto& word : SplitCommandLine(arguments))
                argv.push_back(std::move(word));
            folder = TrimBlanks(workingDir);
            if (folder.empty()) {
                const auto slash = program.rfind('/');
                folder = slash == 0 ? "/" : program.substr(0, slash);
            }
        } else {
            argv = SplitCommandLine(arguments);
        }
    } catch (const std::invalid_argument&) {
        errorText = CreateProcessErrorText(EINVAL);
        return false;
    }
    if (argv.empty()) {
        errorText = CreateProcessErrorText(EINVAL);
        return false;
    }

    SpawnFileActions actions;
    StandardStreamsOnly(actions);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(actions.Get(), folder.c_str());

    pid_t pid = 0;
    const int rc = SpawnInOwnGroup(pid, argv, actions, searchPath);
    if (rc != 0) {
        errorText = CreateProcessErrorText(rc);
        return false;
    }

    int status = 0;
    if (timeoutMs == kWaitWithoutLimit && !cancel.cancelled) {
        int error = 0;
        if (!WaitForExit(pid, status, error)) {
            errorText = std::strerror(error);
            return false;
        }
    } else {
        // Without a limit but with a cancel in view the wait goes in steps all the same; a
        // century stands for no limit (the steady clock's nanoseconds hold about three).
        const std::chrono::milliseconds limit =
            timeoutMs == kWaitWithoutLimit ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::hours(24 * 365 * 100))
                                           : std::chrono::milliseconds(timeoutMs);
        const int waited = WaitForExitWithin(pid, limit, status, cancel.cancelled);
        if (waited == ECANCELED) {
            EndProcessGroup(pid, cancel.grace, status);
            errorText = kProcessCancelledText;
            exitCode = ExitStatusCode(status);
            return false;
        }
        if (waited == ETIME) {
            errorText = std::strerror(ETIME);
            // Without termination the program is left to end on its own; nobody waits for it.
            if (terminateOnTimeout) {
                ::kill(-pid, SIGKILL);
                int error = 0;
                WaitForExit(pid, status, error);
                exitCode = terminateExitCode;
            }
            return false;
        }
        if (waited != 0) {
            errorText = std::strerror(waited);
            return false;
        }
    }

    exitCode = ExitStatusCode(status);
    if (exitCode != 0) {
        errorText = "ExitCode=" + std::to_string(exitCode);
        return false;
    }
    return true;
}

}  // namespace mendrake
