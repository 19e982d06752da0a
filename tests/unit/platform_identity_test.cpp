#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <sstream>
#include <thread>

#include "platform/command_line.h"
#include "platform/debugger.h"
#include "platform/stack_trace.h"
#include "platform/thread_identity.h"

namespace mendrake {
namespace {

TEST(CommandLineTest, SwitchesNeedADashOrSlashAndIgnoreLetterCase) {
    std::string args[] = {
        "mendrake",          "-SQLMonitor", "/skipcheckservicestatus",     "SQLMonitorFull",
        "--DBEnable_sslcrl", "-",           "-MonitorMainThreadHangsExtra"};
    char* argv[std::size(args)];
    for (std::size_t i = 0; i < std::size(args); ++i)
        argv[i] = args[i].data();
    SetProcessArguments(static_cast<int>(std::size(args)), argv);

    const ProgramOptions options = ProcessOptions();
    EXPECT_TRUE(options.Has(Switch::SQLMonitor));
    EXPECT_TRUE(options.Has(Switch::SkipCheckServiceStatus));
    EXPECT_FALSE(options.Has(Switch::SQLMonitorFull));          // no introducer
    EXPECT_TRUE(options.Has(Switch::DBEnable_sslcrl));          // "--" is taken like "-"
    EXPECT_FALSE(options.Has(Switch::MonitorMainThreadHangs));  // whole argument only
    EXPECT_EQ(options.Operands(), std::vector<std::string>{"SQLMonitorFull"});  // not the program
    EXPECT_EQ(ProcessArguments().size(), std::size(args) - 1);
    EXPECT_TRUE(IsMainThread());  // the recording thread is the main thread

    SetProcessArguments(1, argv);
    EXPECT_FALSE(ProcessOptions().Has(Switch::SQLMonitor));
}

TEST(ThreadIdentityTest, IdsAndNames) {
    EXPECT_EQ(ProcessId(), static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(CurrentThreadId(), static_cast<std::uint32_t>(gettid()));
    MarkCurrentThreadAsMain();
    EXPECT_EQ(CurrentThreadName(), "Main");

    std::uint32_t workerId = 0;
    std::string defaultName, givenName, kernelName;
    bool workerIsMain = true;
    std::thread worker([&] {
        workerId = CurrentThreadId();
        workerIsMain = IsMainThread();
        defaultName = CurrentThreadName();
        SetCurrentThreadName("A rather long worker name");
        givenName = ThreadName(workerId);
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        kernelName = buffer;
    });
    worker.join();
    EXPECT_FALSE(workerIsMain);
    char expectedDefault[32];
    std::snprintf(expectedDefault, sizeof expectedDefault, "Thread $%04X", workerId);
    EXPECT_EQ(defaultName, expectedDefault);
    EXPECT_EQ(givenName, "A rather long worker name");
    EXPECT_EQ(kernelName, "A rather long w");
    // The name goes with the thread.
    EXPECT_EQ(ThreadName(workerId), expectedDefault);
}

TEST(StackTraceTest, NamesFunctionsWithFileAndLine) {
    const std::string trace = CurrentStackTrace();
    // This test's own frame, with this file and a line number.
    std::istringstream lines(trace);
    bool found = false;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(" at ");
        const std::size_t file = line.find("platform_identity_test.cpp:");
        found = found ||
                (file != std::string::npos && line.find("NamesFunctionsWithFileAndLine") < at &&
                 at < file && std::isdigit(static_cast<unsigned char>(line[file + 27])));
    }
    EXPECT_TRUE(found) << trace;
    EXPECT_EQ(trace.find("CurrentStackTrace"), std::string::npos) << trace;
}

[[gnu::noinline]] void BusyWaitIn(std::atomic<bool>& stop) {
    while (!stop.load())
        std::this_thread::yield();
}

TEST(StackTraceTest, TakesTheStackOfAnotherThread) {
    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> id{0};
    std::thread busy([&] {
        id = CurrentThreadId();
        BusyWaitIn(stop);
    });
    while (id == 0)
        std::this_thread::yield();
    const std::string trace = ThreadStackTrace(id, std::chrono::milliseconds(2000));
    stop = true;
    busy.join();
    EXPECT_NE(trace.find("BusyWaitIn"), std::string::npos) << trace;
    // A thread that is gone gives nothing.
    EXPECT_EQ(ThreadStackTrace(id, std::chrono::milliseconds(50)), "");
}

TEST(DebuggerTest, NotPresentWhenRunUntraced) {
    // The test runner does not trace its tests; under gdb this test is expected to fail.
    EXPECT_FALSE(IsDebuggerPresent());
}

// What IsDebuggerPresent answers in a process traced by its parent, a process that calls itself
// `tracerName`: the exit status 1 for a debugger, 0 for none, 3 when tracing is not allowed here.
int DebuggerSeenUnderATracerNamed(const char* tracerName) {
    const pid_t tracer = ::fork();
    if (tracer == 0) {
        ::prctl(PR_SET_NAME, tracerName);
        const pid_t traced = ::fork();
        if (traced == 0) {
            if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
                ::_exit(3);
            ::_exit(IsDebuggerPresent() ? 1 : 0);
        }
        int status = 0;
        // A traced process stops at each signal it gets until its tracer lets it go on.
        while (::waitpid(traced, &status, 0) == traced && WIFSTOPPED(status))
            ::ptrace(PTRACE_CONT, traced, nullptr, WSTOPSIG(status));
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
    }
    int status = 0;
    ::waitpid(tracer, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DebuggerTest, ATracerCountsOnlyWhenItIsADebugger) {
    const struct {
        const char* tracer;
        int seen;  // 1: a debugger
    } cases[] = {
        {"gdb", 1}, {"gdbserver", 1}, {"lldb-server-15", 1}, {"strace", 0}, {"ltrace", 0},
    };
    for (const auto& c : cases) {
        const int seen = DebuggerSeenUnderATracerNamed(c.tracer);
        if (seen == 3)
            GTEST_SKIP() << "this machine does not let a process be traced";
        EXPECT_EQ(seen, c.seen) << c.tracer;
    }
}

}  // namespace
}  // namespace mendrake
