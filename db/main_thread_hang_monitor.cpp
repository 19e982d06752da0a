#include "db/main_thread_hang_monitor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/local_time.h"
#include "platform/no_follow_file.h"
#include "platform/program_path.h"
#include "platform/stack_trace.h"
#include "platform/thread_identity.h"
#include "runtime/diagnostic_log.h"

namespace mendrake {

// The hang log is read on Windows machines too: its lines end with CR LF.
namespace {
constexpr const char* kLineBreak = "\r\n";
constexpr int kHangSeconds = 3;

std::string PadRight(std::string_view text, std::size_t width) {
    std::string out(text);
    if (out.size() < width)
        out.append(width - out.size(), ' ');
    return out;
}

std::int64_t WholeSecondsBetween(std::chrono::system_clock::time_point from,
                                 std::chrono::system_clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

// Every libpq call that sends a statement: PQexec and its variants, a PQprepare, and the
// PQsendQuery of a cursor's prefetched FETCH, whose wait the main thread pays when it collects
// the page.
bool IsStatementCall(std::string_view message) {
    for (const char* call : {" . PQexec", " . PQsendQuery", " . PQprepare"}) {
        if (message.find(call) != std::string_view::npos)
            return true;
    }
    return false;
}

// "PGconn . PQexec [...]": the class is the part before " . ".
std::string_view ClassNameOf(std::string_view message) {
    const auto at = message.find(" . ");
    return at == std::string_view::npos ? std::string_view("PGconn") : message.substr(0, at);
}

}  // namespace

struct TTkFDMoniMainThreadHangClientLink::Window {
    std::chrono::system_clock::time_point start{};  // FDBHangStart
    bool timedOut = false;                          // FDBHangTimeout
    bool open = false;
    // Lines not yet written (FPendingLog). Once the window has passed the 3-second mark the
    // pending lines go to the file and later lines follow them at once, so a long hang does not
    // pile up in memory; the file ends up with the same text.
    std::string pending;
    bool streaming = false;
};

HangMonitorEnvironment HangMonitorEnvironment::ForProcess(HangFlushScheduler scheduleFlush) {
    HangMonitorEnvironment env;
    env.now = [] { return std::chrono::system_clock::now(); };
    env.isMainThread = [] { return IsMainThread(); };
    env.mainThreadStack = [] { return CurrentStackTrace(); };
    env.scheduleFlush = std::move(scheduleFlush);
    env.logsDir = LogsDir();
    env.programName = ProgramFileName();
    env.processId = ProcessId();
    return env;
}

TTkFDMoniMainThreadHangClientLink::TTkFDMoniMainThreadHangClientLink(
    HangMonitorEnvironment environment)
    : env_(std::move(environment)), window_(std::make_shared<Window>()) {
    // "yyyy-mm-dd hh-nn": the file stamp without its seconds.
    const std::string stamp = FormatLocalFileStamp(env_.now()).substr(0, 16);
    char pid[16];
    std::snprintf(pid, sizeof pid, "%.4X", static_cast<unsigned>(env_.processId));
    fileName_ =
        env_.logsDir + kFolder + "/" + env_.programName + "-(" + stamp + ")-" + pid + ".txt";
    try {
        OpenFolderBelow(env_.logsDir, kFolder, true);
    } catch (const std::exception&) {
        // The monitor must never stop a run; a folder that cannot be made only loses the log.
    }
}

TTkFDMoniMainThreadHangClientLink::~TTkFDMoniMainThreadHangClientLink() {
    try {
        FlushPendingLog();
    } catch (...) {
    }
}

bool TTkFDMoniMainThreadHangClientLink::Wants(TraceEventKind kind) const {
    return kind == TraceEventKind::ClientCall;
}

void TTkFDMoniMainThreadHangClientLink::OnEvent(const TraceEvent& event) {
    // Other threads only read the immutable environment: the window is the main thread's alone.
    if (event.kind != TraceEventKind::ClientCall || !env_.isMainThread())
        return;
    if (!IsStatementCall(event.text))
        return;
    std::string line = "[" + FormatLocalTimestampMs(env_.now()) + "] [" +
                       PadRight(ClassNameOf(event.text), 60) + "] [" +
                       PadRight("pid " + std::to_string(event.backendPid), 60) + "]:" + kLineBreak;
    line += event.text;
    AddPendingLine(line);
}

void TTkFDMoniMainThreadHangClientLink::AddPendingLine(const std::string& line) {
    Window& w = *window_;
    std::string entry;
    if (!w.open) {
        w.open = true;
        w.start = env_.now();
        w.timedOut = false;
        w.streaming = false;
        // Queued even on the main thread: it must run once the thread is idle again, not now.
        if (env_.scheduleFlush) {
            std::weak_ptr<Window> guard = window_;
            env_.scheduleFlush([this, guard] {
                if (auto alive = guard.lock())
                    FlushPendingLog();
            });
        }
        entry = std::string(20, '-') + kLineBreak;
    } else if (!w.timedOut && HangTimedOut()) {
        w.timedOut = true;
        entry = env_.mainThreadStack() + kLineBreak;
    }
    entry += line;
    entry += kLineBreak;
    if (w.streaming) {
        Append(entry);
        return;
    }
    w.pending += entry;
    if (w.timedOut) {
        Append(w.pending);
        w.pending.clear();
        w.pending.shrink_to_fit();
        w.streaming = true;
    }
}

bool TTkFDMoniMainThreadHangClientLink::HangTimedOut() const {
    const Window& w = *window_;
    return w.timedOut || WholeSecondsBetween(w.start, env_.now()) > kHangSeconds;
}

void TTkFDMoniMainThreadHangClientLink::FlushPendingLog() {
    Window& w = *window_;
    if (w.open && HangTimedOut()) {
        const auto now = env_.now();
        char total[64];
        std::snprintf(total, sizeof total, "Total hang time is %llds",
                      static_cast<long long>(WholeSecondsBetween(w.start, now)));
        w.pending += "[" + FormatLocaleDateTimeMs(now) + "] " + total + kLineBreak;
        Append(w.pending);
    }
    w.open = false;
    w.timedOut = false;
    w.streaming = false;
    w.pending.clear();
    w.pending.shrink_to_fit();
}

void TTkFDMoniMainThreadHangClientLink::Append(const std::string& text) const {
    // Logs may be writable by the database server's account: no link is followed and only a
    // regular file is appended to. A failure to write loses the lines and nothing else.
    try {
        const UniqueFd folder = OpenFolderBelow(env_.logsDir, kFolder, true);
        const std::string name = fileName_.substr(fileName_.rfind('/') + 1);
        UniqueFd file(::openat(folder.Get(), name.c_str(),
                               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                               0644));
        struct stat st {};
        if (!file.Valid() || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode))
            return;
        WriteAll(file, text);
    } catch (const std::exception&) {
    }
}

std::unique_ptr<MainThreadHangMonitorHost::Installation> MainThreadHangMonitorHost::Install(
    HangFlushScheduler scheduleFlush) {
    std::lock_guard lock(Mutex());
    Scheduler() = std::move(scheduleFlush);
    return std::unique_ptr<Installation>(new Installation());
}

MainThreadHangMonitorHost::Installation::~Installation() {
    std::lock_guard lock(Mutex());
    Scheduler() = nullptr;
}

std::shared_ptr<TraceSink> MainThreadHangMonitorHost::CreateMonitor() {
    HangFlushScheduler scheduler;
    {
        std::lock_guard lock(Mutex());
        scheduler = Scheduler();
    }
    return std::make_shared<TTkFDMoniMainThreadHangClientLink>(
        HangMonitorEnvironment::ForProcess(std::move(scheduler)));
}

std::mutex& MainThreadHangMonitorHost::Mutex() {
    static std::mutex mutex;
    return mutex;
}

HangFlushScheduler& MainThreadHangMonitorHost::Scheduler() {
    static HangFlushScheduler scheduler;
    return scheduler;
}

}  // namespace mendrake
