/*
 * Turns call stacks into text, for the calling thread at once, from raw frame addresses saved
 * earlier, or for another thread of the process. For another thread, the requester publishes a
 * target thread id, sends that thread a signal and polls until the handler, running on the target,
 * has dumped its frames into a shared buffer. The buffer and its atomics serve one request at a
 * time under a mutex. The paths that produce a stack end in the same formatter, so their lines
 * look alike.
 */
#include "platform/stack_trace.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/stacktrace.hpp>
#include <mutex>
#include <sstream>
#include <thread>

namespace mendrake {
namespace {

std::string Format(const boost::stacktrace::stacktrace& trace) {
    std::ostringstream out;
    std::size_t index = 0;
    for (const boost::stacktrace::frame& frame : trace) {
        out << '#' << index++ << ' ';
        std::string name = frame.name();
        out << (name.empty() ? "??" : name);
        const std::string file = frame.source_file();
        if (!file.empty()) {
            out << " at " << file << ':' << frame.source_line();
        } else {
            out << " (" << frame.address() << ')';
        }
        out << '\n';
    }
    return out.str();
}

// One capture at a time: the requesting thread fills in the target and waits for the handler.
constexpr std::size_t kMaxFrames = 128;
// Held by the requester for the whole request. The handler must not take it: it could interrupt
// code at any point, and locking a mutex is not async-signal-safe.
std::mutex g_captureMutex;
std::atomic<pid_t> g_captureTarget{0};
std::atomic<bool> g_captureDone{false};
std::atomic<std::size_t> g_captureFrameCount{0};
boost::stacktrace::frame::native_frame_ptr_t g_captureFrames[kMaxFrames];

// Runs on the interrupted thread; only async-signal-safe work here.
void CaptureHandler(int) {
    // The signal can land between a failed call and the interrupted code's reading of errno, so
    // the handler must leave errno as it found it.
    const int savedErrno = errno;
    if (static_cast<pid_t>(syscall(SYS_gettid)) == g_captureTarget.load() &&
        !g_captureDone.load()) {
        // The count includes a terminating zero frame, which from_dump skips.
        g_captureFrameCount.store(
            boost::stacktrace::safe_dump_to(g_captureFrames, sizeof g_captureFrames));
        // Set last: the requester reads the frames and their count only after it sees this flag.
        g_captureDone.store(true);
    }
    errno = savedErrno;
}

// A function because SIGRTMIN is a value the C library supplies at run time, not a constant.
int CaptureSignal() {
    return SIGRTMIN + 3;
}

void InstallCaptureHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_handler = CaptureHandler;
        // Lets system calls that support restarting go on after the handler instead of failing
        // with EINTR in the interrupted thread.
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(CaptureSignal(), &action, nullptr);
    });
}

}  // namespace

void CaptureRawStack(RawStack& stack, std::size_t skip) noexcept {
    // The dump ends with a zero frame when it has room for one.
    const std::size_t count =
        boost::stacktrace::safe_dump_to(skip + 1, stack.frames, sizeof stack.frames);
    // Counts up to the first null frame, so the terminator is not part of stack.count. A dump of 5
    // addresses and a zero gives 5; a full buffer without a zero stops at kMaxFrames.
    stack.count = 0;
    while (stack.count < count && stack.count < RawStack::kMaxFrames &&
           stack.frames[stack.count] != nullptr)
        ++stack.count;
}

std::string FormatRawStack(const RawStack& stack) {
    try {
        // from_dump takes a size in bytes: 10 frames of 8 bytes are passed as 80.
        return Format(boost::stacktrace::stacktrace::from_dump(stack.frames,
                                                               stack.count * sizeof(void*)));
    } catch (const std::exception& e) {
        return std::string("StackTrace() exception: ") + e.what() + "\n";
    }
}

std::string CurrentStackTrace() {
    try {
        // Skips this function's own frame and sets no limit on the depth.
        return Format(boost::stacktrace::stacktrace(1, static_cast<std::size_t>(-1)));
    } catch (const std::exception& e) {
        return std::string("StackTrace() exception: ") + e.what() + "\n";
    }
}

std::string ThreadStackTrace(std::uint32_t threadId, std::chrono::milliseconds timeout) {
    if (static_cast<pid_t>(threadId) == static_cast<pid_t>(syscall(SYS_gettid))) {
        return CurrentStackTrace();
    }
    InstallCaptureHandler();
    std::lock_guard lock(g_captureMutex);
    // The flag and the count are reset before the target is published, and the target before the
    // signal is sent; otherwise the handler could see an old "done" or no target and capture
    // nothing.
    g_captureDone.store(false);
    g_captureFrameCount.store(0);
    g_captureTarget.store(static_cast<pid_t>(threadId));
    if (syscall(SYS_tgkill, getpid(), static_cast<pid_t>(threadId), CaptureSignal()) != 0) {
        g_captureTarget.store(0);
        return {};
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!g_captureDone.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A late handler finds no target and leaves the buffer alone.
    g_captureTarget.store(0);
    if (!g_captureDone.load())
        return {};
    // The handler's count includes the zero frame. With a count of 12, the two handler frames are
    // dropped and 10 entries go on, the last being the terminator.
    const std::size_t frames = std::min(g_captureFrameCount.load(), kMaxFrames);
    // The first two frames are the handler and the kernel's signal return trampoline.
    constexpr std::size_t kHandlerFrames = 2;
    if (frames <= kHandlerFrames)
        return {};
    std::vector<boost::stacktrace::frame::native_frame_ptr_t> addresses(
        g_captureFrames + kHandlerFrames, g_captureFrames + frames);
    try {
        return Format(boost::stacktrace::stacktrace::from_dump(
            addresses.data(), addresses.size() * sizeof(addresses[0])));
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace mendrake
