/*
 * Writes the program's log file and builds names for other files in its folder. A message gets a
 * time and thread prefix, passes the duplicate filter, joins a queue and is written at once; what
 * fails to reach the file stays queued for the next message or flush. The writer mutex guards the
 * queue, the rest of a partly written line and the last message; a separate mutex guards the limit
 * on stack traces. The free functions at the end forward to one shared log, created on first use,
 * whose folder can be chosen only before that.
 */
#include "runtime/diagnostic_log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>
#include <typeinfo>

#include "build_info.h"
#include "platform/ascii.h"
#include "platform/debugger.h"
#include "platform/program_path.h"
#include "platform/stack_trace.h"
#include "platform/thread_identity.h"
#include "platform/type_name.h"
#include "platform/utf8.h"
#include "runtime/throw_site.h"

namespace mendrake {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kDuplicateText = "Duplicate exception filtered";
constexpr std::string_view kMaxStackText = "StackTrace not generated due to maxstack hit";
constexpr std::size_t kLongLineChars = 10000;
constexpr int kMaxStacksPerWindow = 3;
// 0.0038 day.
constexpr auto kStackWindow = std::chrono::milliseconds(328320);

std::string Printf(const char* format, auto... args) {
    // The first call only measures. The second writes size + 1 bytes, the last being the
    // terminator on the string's own; a formatting error gives an empty string.
    const int size = std::snprintf(nullptr, 0, format, args...);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

// The platform's stack text uses "\n"; the log file's lines end with CR LF.
std::string WithCrLf(std::string_view text) {
    // Trailing newlines go because the writer ends each queued line itself: "a\nb\n" becomes
    // "a\r\nb".
    while (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (const char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// CLOCK_BOOTTIME also counts the time the machine was suspended, unlike CLOCK_MONOTONIC.
std::uint64_t MillisecondsSinceBoot() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000 +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

bool ThreadAlive(std::uint32_t threadId) {
    // Signal 0 delivers nothing and only tests that the thread exists. Errors other than ESRCH
    // count as alive, since they do not prove that it ended.
    return syscall(SYS_tgkill, getpid(), static_cast<pid_t>(threadId), 0) == 0 || errno != ESRCH;
}

// The number of bytes written: all of them, or fewer when a write failed (a full disk).
std::size_t WriteAll(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(fd, data.data() + done, data.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (written == 0)
            break;
        done += static_cast<std::size_t>(written);
    }
    return done;
}

// The Logs folder is writable by the database server's account: the log is a regular file
// reached without following a link.
int OpenLogFile(const std::string& path, int flags, mode_t mode = 0) {
    // O_NONBLOCK keeps the open from hanging on a FIFO put under the log's name. Once fstat has
    // shown a regular file, the flag is taken off again.
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Errors of the log itself go nowhere but to a debugger's console, when one watches.
void ReportToDebugger(const char* what) noexcept {
    if (IsDebuggerPresent())
        std::fprintf(stderr, "diagnostic log: %s\n", what);
}

}  // namespace

std::string ProgramIdentity() {
    return Printf("%s [%s]", ProgramFileName().c_str(), build_info::kVersionText);
}

// The folder is joined to file names by plain concatenation, so logsDir brings its own trailing
// slash, as the default "Logs/" does. Without a clock in the options, the system clock is used;
// the start time comes from the same clock as the line prefixes.
DiagnosticLog::DiagnosticLog(Options options)
    : logsDir_(std::move(options.logsDir)),
      filePath_(logsDir_ + kLogFileName),
      programIdentity_(std::move(options.programIdentity)),
      clock_(options.clock ? std::move(options.clock)
                           : Clock([] { return std::chrono::system_clock::now(); })),
      startTime_(clock_()) {}

namespace {

// The folder chosen by SetProgramLogsDir, and whether the program's log exists already.
struct ProgramLogsChoice {
    std::mutex mutex;
    std::string logsDir;
    bool created = false;
};

ProgramLogsChoice& ProgramLogs() {
    static ProgramLogsChoice choice;
    return choice;
}

// Reading the folder and marking the log as created happen under one lock, so a choice made at the
// same moment is either used or refused, never accepted and then ignored.
std::string TakeProgramLogsDir() {
    auto& choice = ProgramLogs();
    std::lock_guard lock(choice.mutex);
    choice.created = true;
    return choice.logsDir.empty() ? ProgramDir() + "Logs/" : choice.logsDir;
}

}  // namespace

// Returns false once the program's log has taken its folder; the choice then has no effect.
bool DiagnosticLog::SetProgramLogsDir(std::string logsDir) {
    auto& choice = ProgramLogs();
    std::lock_guard lock(choice.mutex);
    if (choice.created)
        return false;
    choice.logsDir = std::move(logsDir);
    return true;
}

DiagnosticLog& DiagnosticLog::Program() {
    // Never destroyed, so code that logs while static objects go away still finds the log; the
    // end-of-program flush runs at exit instead of a destructor.
    static DiagnosticLog& log = []() -> DiagnosticLog& {
        auto* created = new DiagnosticLog({TakeProgramLogsDir(), ProgramIdentity(), {}});
        // The handler runs at exit, when the static above is long initialized, so calling
        // Program() in it does not re-enter the initializer.
        std::atexit([] { Program().Flush(5, 50); });
        return *created;
    }();
    return log;
}

std::string DiagnosticLog::Prefix() const {
    // The widths are minimums: thread 4660 prints as $00001234, and process 70000 takes five
    // digits, $11170.
    return Printf("[%s]($%08X/$%04X) ", FormatLocalTimestampMs(clock_()).c_str(),
                  static_cast<unsigned>(CurrentThreadId()), static_cast<unsigned>(ProcessId()));
}

std::string DiagnosticLog::HeaderLine() const {
    return Printf("//----------------------- %s / Started [%s] / Ticks %llu / PID $%04X",
                  programIdentity_.c_str(), FormatLocalTimestampMs(startTime_).c_str(),
                  static_cast<unsigned long long>(MillisecondsSinceBoot()),
                  static_cast<unsigned>(ProcessId()));
}

void DiagnosticLog::Log(std::string_view message) noexcept {
    try {
        // The prefix is made before the lock is taken, so lines of two threads may be queued
        // slightly out of time order.
        std::string line = Prefix();
        line += message;
        std::lock_guard lock(writerMutex_);
        // The count includes the prefix. A long line is written in full even when repeated, and
        // forgetting the last message means that the next one is not compared with an older text.
        if (static_cast<std::size_t>(Utf8CharCount(line)) >= kLongLineChars) {
            lastMessage_.reset();
        } else if (lastMessage_ && ascii::EqualsIgnoreCase(*lastMessage_, message)) {
            // lastMessage_ stays, so a run A, A, A logs A and two filter lines, while A, B, A logs
            // all three in full. The comparison leaves out the prefix, which would differ each
            // time.
            line = Prefix();
            line += kDuplicateText;
        } else {
            lastMessage_ = std::string(message);
        }
        // linesQueued_ does not go down when lines are written, so the header is put in front once
        // per log object and not after each emptied queue.
        if (linesQueued_ == 0)
            pending_.insert(pending_.begin(), HeaderLine());
        pending_.push_back(std::move(line));
        ++linesQueued_;
        // The result can be ignored: lines that were not written stay in pending_ and go out, in
        // order, with the next Log or Flush.
        WritePending();
    } catch (const std::exception& e) {
        ReportToDebugger(e.what());
    } catch (...) {
        ReportToDebugger("unknown error");
    }
}

bool DiagnosticLog::AllowStackTrace() {
    std::lock_guard lock(stackMutex_);
    const SystemTime now = clock_();
    // The window starts at the first stack allowed and does not slide. Stacks at 0, 10 and 20 s
    // are allowed and one at 30 s is refused; one at 329 s is past the 328.32 s and opens a new
    // window with a count of 1.
    if (!stackWindowStart_ || now - *stackWindowStart_ > kStackWindow) {
        stackWindowStart_ = now;
        stackCount_ = 1;
        return true;
    }
    if (stackCount_ < kMaxStacksPerWindow) {
        ++stackCount_;
        return true;
    }
    return false;
}

void DiagnosticLog::LogWithStack(std::string_view text) noexcept {
    // An empty stack stands for "take the calling thread's".
    LogWithStack(text, {});
}

void DiagnosticLog::LogWithStack(std::string_view text, const std::string& stack) noexcept {
    try {
        // Text and stack form a single message, so the duplicate filter compares both: the same
        // text from another call path is logged in full.
        std::string message(text);
        message += kCrLf;
        if (AllowStackTrace()) {
            // A failure to get the stack is caught here, so the text itself is still logged with
            // the reason in the stack's place.
            try {
                message += WithCrLf(stack.empty() ? CurrentStackTrace() : stack);
            } catch (const std::exception& e) {
                message += "StackTrace() exception: ";
                message += e.what();
            }
        } else {
            message += kMaxStackText;
        }
        Log(message);
    } catch (const std::exception& e) {
        ReportToDebugger(e.what());
    }
}

void DiagnosticLog::LogException(const std::exception& e, std::string_view context) noexcept {
    try {
        std::string text;
        if (!context.empty()) {
            text += '[';
            text += context;
            text += "] ";
        }
        // typeid on a reference to a polymorphic class gives the thrown object's own type, so a
        // std::runtime_error caught as std::exception is logged as "std::runtime_error: ...",
        // after "[context] " when there is one.
        text += DemangledName(typeid(e));
        text += ": ";
        text += e.what();
        // Where it was thrown, when that was recorded; otherwise where it was caught.
        LogWithStack(text, ThrowSiteStack(e));
    } catch (const std::exception& error) {
        ReportToDebugger(error.what());
    }
}

// The caller must hold writerMutex_, as Log and Flush do. True means that nothing is left to
// write.
bool DiagnosticLog::WritePending() {
    if (pending_.empty() && unwrittenTail_.empty())
        return true;
    // A failure here needs no handling of its own: without the folder the opens below fail and the
    // lines stay queued.
    std::error_code ignored;
    std::filesystem::create_directories(logsDir_, ignored);
    // Only a file that this attempt creates gets the byte-order mark, so a second process that
    // starts at the same moment cannot add another.
    const int created = OpenLogFile(filePath_, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (created >= 0) {
        const bool ok = WriteAll(created, kBom) == kBom.size();
        ::close(created);
        if (!ok)
            return false;
    }
    // Opened again with O_APPEND even when just created, so that each write goes to the file's
    // current end when another process logs to it too.
    const int fd = OpenLogFile(filePath_, O_WRONLY | O_APPEND);
    if (fd < 0)
        return false;
    std::size_t size = unwrittenTail_.size();
    for (const std::string& line : pending_)
        size += line.size() + kCrLf.size();
    std::string data;
    data.reserve(size);
    // The tail goes first: it is the rest of a line whose beginning is already in the file.
    data += unwrittenTail_;
    for (const std::string& line : pending_) {
        data += line;
        data += kCrLf;
    }
    const std::size_t written = WriteAll(fd, data);
    const bool closed = ::close(fd) == 0;
    if (written == data.size() && closed) {
        unwrittenTail_.clear();
        pending_.clear();
        return true;
    }
    // Keep only what did not reach the file, so a later attempt neither repeats lines nor
    // leaves one cut short.
    std::size_t consumed = std::min(written, unwrittenTail_.size());
    unwrittenTail_.erase(0, consumed);
    std::size_t remaining = written - consumed;
    std::size_t fullLines = 0;
    // With "abc" and "defg" queued (5 and 6 bytes with CR LF) and 8 bytes written, "abc" is done
    // and 3 bytes remain. They cover "def", so the tail becomes "g" with its CR LF and both lines
    // leave the queue.
    for (; fullLines < pending_.size(); ++fullLines) {
        const std::size_t lineBytes = pending_[fullLines].size() + kCrLf.size();
        if (remaining < lineBytes)
            break;
        remaining -= lineBytes;
    }
    if (remaining > 0 && fullLines < pending_.size()) {
        unwrittenTail_ += (pending_[fullLines] + std::string(kCrLf)).substr(remaining);
        ++fullLines;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(fullLines));
    return false;
}

bool DiagnosticLog::Flush(int retries, int delayMs) noexcept {
    try {
        for (;;) {
            {
                // The lock is held for one attempt only, so other threads can log while this one
                // sleeps between attempts.
                std::lock_guard lock(writerMutex_);
                if (WritePending())
                    return true;
            }
            if (retries > 0) {
                --retries;
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            }
            if (retries <= 0)
                return false;
        }
    } catch (const std::exception& e) {
        ReportToDebugger(e.what());
        return false;
    }
}

std::size_t DiagnosticLog::PendingLineCount() const {
    std::lock_guard lock(writerMutex_);
    // The rest of a partly written line is held apart from pending_ and not counted, so 0 alone
    // does not prove that all text reached the file.
    return pending_.size();
}

std::string DiagnosticLog::FileName(std::string_view pattern, bool createFolder,
                                    SystemTime when) const {
    if (pattern.empty())
        throw std::invalid_argument("LogsFileName: empty file name pattern");
    // A default SystemTime, the clock's epoch, stands for "now" and so cannot be asked for as a
    // time of its own.
    const std::string stamp = FormatLocalFileStamp(when == SystemTime{} ? clock_() : when);
    std::string path = logsDir_;
    // "%s" becomes the time stamp, "%%" a single percent sign and a backslash a slash; a "%"
    // before anything else, or at the end, is copied. The index skips the second character of a
    // pair, so "%%s" gives "%s" and no stamp.
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
            path += stamp;
            ++i;
        } else if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') {
            path += '%';
            ++i;
        } else {
            path += pattern[i] == '\\' ? '/' : pattern[i];
        }
    }
    // Also creates subfolders named in the pattern. A failure throws, unlike in WritePending.
    if (createFolder)
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    return path;
}

// Returns 0 when the thread is found to have ended, else ENOTSUP after logging its stack. The
// handle and the exit code are only printed.
int DiagnosticLog::TerminateThread(std::uint32_t threadId, std::uint64_t threadHandle,
                                   int exitCode) noexcept {
    try {
        // Gives a thread that is already finishing up to 100 ms to end by itself, in which case
        // nothing is logged.
        const auto waitEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (ThreadAlive(threadId)) {
            if (std::chrono::steady_clock::now() >= waitEnd)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!ThreadAlive(threadId))
            return 0;

        std::string stack = ThreadStackTrace(threadId, std::chrono::milliseconds(500));
        // An empty result means that the thread did not answer or ended meanwhile; the text then
        // says whose stack is shown instead.
        if (stack.empty()) {
            stack = "(stack of thread " + std::to_string(threadId) +
                    " not available; stack of the calling thread)\n" + CurrentStackTrace();
        }
        stack = WithCrLf(stack);
        if (IsDebuggerPresent()) {
            std::fprintf(stderr, "Thread that will be terminated (stack): %s\n", stack.c_str());
        }
        // The stack added here is the calling thread's, showing who asked; the target's stack
        // follows in the second message.
        LogWithStack(Printf("TerminateThread(Handle: %llu, ExitCode: %d) (ID: %u/$%04X, Name: %s)",
                            static_cast<unsigned long long>(threadHandle), exitCode,
                            static_cast<unsigned>(threadId), static_cast<unsigned>(threadId),
                            ThreadName(threadId).c_str()));
        Flush(5, 50);
        // No safe way exists to end one thread of a process: its locks, heap and stack would
        // stay behind in an undefined state. The thread keeps running and the caller learns so.
        const int error = ENOTSUP;
        Log(Printf("Thread terminated(%d): %s%sCallStack: %s%s", error, std::strerror(error),
                   "\r\n", "\r\n", stack.c_str()));
        return error;
    } catch (const std::exception& e) {
        ReportToDebugger(e.what());
        return ENOTSUP;
    }
}

// Program() can throw while it creates the log on first use, outside the handlers in Log. In a
// noexcept function that would end the program, hence the catch here and in the wrappers below.
void LogToFile(std::string_view message) noexcept {
    try {
        DiagnosticLog::Program().Log(message);
    } catch (...) {
    }
}

void LogExceptionToFile(const std::exception& e, std::string_view context) noexcept {
    try {
        DiagnosticLog::Program().LogException(e, context);
    } catch (...) {
    }
}

void LogWithStackToFile(std::string_view text) noexcept {
    try {
        DiagnosticLog::Program().LogWithStack(text);
    } catch (...) {
    }
}

bool FlushLogFile(int retries, int delayMs) noexcept {
    try {
        return DiagnosticLog::Program().Flush(retries, delayMs);
    } catch (...) {
        return false;
    }
}

// The first call creates the log and so settles the folder: SetProgramLogsDir returns false from
// then on.
const std::string& LogsDir() {
    return DiagnosticLog::Program().LogsDir();
}

// Not noexcept like its neighbours: an empty pattern or a folder that cannot be created reaches
// the caller as an exception.
std::string LogsFileName(std::string_view pattern, bool createFolder, SystemTime when) {
    return DiagnosticLog::Program().FileName(pattern, createFolder, when);
}

int TerminateThreadWithLog(std::uint32_t threadId, std::uint64_t threadHandle,
                           int exitCode) noexcept {
    try {
        return DiagnosticLog::Program().TerminateThread(threadId, threadHandle, exitCode);
    } catch (...) {
        return ENOTSUP;
    }
}

}  // namespace mendrake
