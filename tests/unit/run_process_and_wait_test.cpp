#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>

#include "platform/process_spawn.h"
#include "support/test_installation.h"
#include "support/wait_until.h"

namespace mendrake {
namespace {

using ::testing::StartsWith;

// Stand-in programs: small shell scripts in a temporary folder that leave a trace in it.
class RunProcessAndWaitTest : public ::testing::Test {
  protected:
    std::string Program(const std::string& name, const std::string& body) {
        const std::string path = dir.Path() + name;
        test::WriteTextFile(path, "#!/bin/sh\n" + body + "\n", 0755);
        return path;
    }
    std::string Trace(const std::string& name) const {
        return test::ReadTextFile(dir.Path() + name);
    }

    test::TempFolder dir{"mendrake-spawn"};
};

TEST_F(RunProcessAndWaitTest, ExitStatusAndErrorTextOfEachWayAProgramEnds) {
    const struct {
        const char* what;
        const char* body;
        bool ok;
        std::uint32_t exitCode;
        const char* error;
    } cases[] = {
        {"exit 0", "exit 0", true, 0, ""},
        {"exit 3", "exit 3", false, 3, "ExitCode=3"},
        {"exit 255", "exit 255", false, 255, "ExitCode=255"},
        // Ended by a signal: 128 + the signal's number, as a shell reports it.
        {"SIGKILL", "kill -KILL $$", false, 128 + 9, "ExitCode=137"},
        {"SIGTERM", "kill -TERM $$", false, 128 + 15, "ExitCode=143"},
    };
    for (const auto& c : cases) {
        std::string error = "stale";
        std::uint32_t exitCode = 12345;
        const bool ok = RunProcessAndWait(Program("prog", c.body), "", "", error, exitCode,
                                          kWaitWithoutLimit, true, 1, ShowWindowMode::Hidden);
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(exitCode, c.exitCode) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST_F(RunProcessAndWaitTest, AProgramThatCannotStartGivesTheCreationErrorAndExitCodeZero) {
    const std::string notExecutable = dir.Path() + "plain.txt";
    test::WriteTextFile(notExecutable, "#!/bin/sh\nexit 0\n", 0644);
    const struct {
        std::string program;
        std::string workingDir;
        int code;
    } cases[] = {
        {dir.Path() + "HelpDesk/bin/Talvek.Helpdesk.exe", "", ENOENT},
        {notExecutable, "", EACCES},
        {Program("prog", "exit 0"), dir.Path() + "no-such-folder", ENOENT},
    };
    for (const auto& c : cases) {
        std::string error;
        std::uint32_t exitCode = 99;
        EXPECT_FALSE(
            RunProcessAndWait(c.program, "search-index:rebuild", c.workingDir, error, exitCode));
        EXPECT_EQ(error, "[TkCreateProcess.CreateProcess]: System Error.  Code: " +
                             std::to_string(c.code) + ".\r\n" + std::strerror(c.code))
            << c.program;
        EXPECT_EQ(exitCode, 0u) << c.program;
    }
}

TEST_F(RunProcessAndWaitTest, ArgumentsAndWorkingFolderReachTheProgram) {
    std::filesystem::create_directories(dir.Path() + "bin");
    std::filesystem::create_directories(dir.Path() + "elsewhere");
    const std::string program = dir.Path() + "bin/prog";
    test::WriteTextFile(program,
                        "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done >" + dir.Path() +
                            "args\npwd -P >" + dir.Path() + "cwd\n",
                        0755);
    const std::string root = std::filesystem::canonical(dir.Path()).string();

    std::string error;
    std::uint32_t exitCode = 0;
    // A blank working folder means the program's own folder.
    ASSERT_TRUE(RunProcessAndWait(program, "search-index:rebuild", "  ", error, exitCode));
    EXPECT_EQ(Trace("args"), "[search-index:rebuild]\n");
    EXPECT_EQ(Trace("cwd"), root + "/bin\n");

    ASSERT_TRUE(RunProcessAndWait(program, R"(a "b c" 'd $HOME')", dir.Path() + "elsewhere", error,
                                  exitCode));
    EXPECT_EQ(Trace("args"), "[a]\n[b c]\n[d $HOME]\n");
    EXPECT_EQ(Trace("cwd"), root + "/elsewhere\n");

    // Without a program path the arguments are the whole command line.
    ASSERT_TRUE(RunProcessAndWait("", "sh " + program + " x", "", error, exitCode));
    EXPECT_EQ(Trace("args"), "[x]\n");
}

// Owns a descriptor opened without close-on-exec, as a library might leave one.
struct LeakedFd {
    explicit LeakedFd(const std::string& path) : fd(::open(path.c_str(), O_RDWR | O_CREAT, 0600)) {}
    ~LeakedFd() { ::close(fd); }
    int fd;
};

TEST_F(RunProcessAndWaitTest, TheProgramInheritsOnlyTheStandardStreamsOnDevNull) {
    const LeakedFd first(dir.Path() + "leak1");
    const LeakedFd second(dir.Path() + "leak2");
    ASSERT_GE(first.fd, 3);
    ASSERT_GE(second.fd, 3);
    // ls lists its own descriptors; the one it reads the listing through points at the listing.
    const std::string program = Program("prog", "exec ls -l /proc/self/fd >" + dir.Path() + "fds");

    std::string error;
    std::uint32_t exitCode = 0;
    ASSERT_TRUE(RunProcessAndWait(program, "", "", error, exitCode)) << error;

    std::map<int, std::string> targets;
    for (const std::string& line : test::SplitLines(Trace("fds"))) {
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos)
            continue;
        const auto blank = line.rfind(' ', arrow - 1);
        targets[std::stoi(line.substr(blank + 1, arrow - blank - 1))] = line.substr(arrow + 4);
    }
    ASSERT_EQ(targets.count(1), 1u) << Trace("fds");
    EXPECT_EQ(targets[0], "/dev/null");
    EXPECT_EQ(targets[2], "/dev/null");
    for (const auto& [fd, target] : targets) {
        if (fd > 2) {
            EXPECT_THAT(target, StartsWith("/proc/")) << "descriptor " << fd << " -> " << target;
        }
    }
    EXPECT_LE(targets.size(), 4u) << Trace("fds");
}

TEST_F(RunProcessAndWaitTest, ATimeLimitEndsTheProgramWithTheGivenExitCode) {
    // The program would run far longer than the limit; its group is killed.
    const std::string program = Program("prog", "sleep 60 & wait");
    std::string error;
    std::uint32_t exitCode = 0;
    EXPECT_FALSE(
        RunProcessAndWait(program, "", "", error, exitCode, 200, true, 7, ShowWindowMode::Hidden));
    EXPECT_EQ(error, std::strerror(ETIME));
    EXPECT_EQ(exitCode, 7u);
}

// Whether the process is gone or only a zombie that nobody reaped yet: it runs no more.
bool ProcessEnded(const std::string& pidText) {
    const std::string stat = test::ReadTextFile("/proc/" + pidText + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat.size() < close + 3 || stat[close + 2] == 'Z' ||
           stat[close + 2] == 'X';
}

// A cancel while the program runs ends its whole process group: the program and what it
// started there, whether it leaves on SIGTERM or has to be killed after the grace period. The
// cancel comes once the program's child has started (it notes its pid), so nothing depends on
// how long anything takes; the processes are looked up in /proc.
TEST_F(RunProcessAndWaitTest, ACancelEndsTheProgramAndItsProcessGroup) {
    const struct {
        const char* what;
        const char* ignoreTerm;
        std::chrono::milliseconds grace;
        std::uint32_t exitCode;
    } cases[] = {
        // The grace is far longer than the test: SIGTERM alone must end the program.
        {"leaves on SIGTERM", "", std::chrono::minutes(10), 128 + 15},
        {"ignores SIGTERM", "trap '' TERM\n", std::chrono::milliseconds(100), 128 + 9},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(dir.Path() + "child");
        const std::string program = Program(
            "prog", std::string(c.ignoreTerm) + "echo $$ >'" + dir.Path() +
                        "leader'\nsleep 600 &\necho $! >'" + dir.Path() + "child.tmp'\nmv '" +
                        dir.Path() + "child.tmp' '" + dir.Path() + "child'\nwait");
        std::string error;
        std::uint32_t exitCode = 0;
        const ProcessCancel cancel{
            .cancelled = [&] { return std::filesystem::exists(dir.Path() + "child"); },
            .grace = c.grace};
        EXPECT_FALSE(RunProcessAndWait(program, "", "", error, exitCode, kWaitWithoutLimit, true, 1,
                                       ShowWindowMode::Hidden, cancel))
            << c.what;
        EXPECT_EQ(error, kProcessCancelledText) << c.what;
        EXPECT_EQ(exitCode, c.exitCode) << c.what;
        const std::string leader = test::ReadTextFile(dir.Path() + "leader");
        const std::string child = test::ReadTextFile(dir.Path() + "child");
        EXPECT_TRUE(ProcessEnded(leader.substr(0, leader.find('\n')))) << c.what;
        // The child is an orphan now; whoever adopted it reaps it in its own time.
        EXPECT_TRUE(test::WaitUntil([&] {
            return ProcessEnded(child.substr(0, child.find('\n')));
        })) << c.what;
    }
}

}  // namespace
}  // namespace mendrake
