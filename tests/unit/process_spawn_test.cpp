/*
 * Checks how a command line is split into words and how a child process is run from such words.
 * The splitting cases compare word lists only; the running cases start real programs such as
 * /bin/sh and judge them by exit code, captured output, elapsed time or the files they leave. Two
 * of them depend on wall-clock bounds set between a prompt return and the sleep of a child.
 */
#include "platform/process_spawn.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "support/test_installation.h"

namespace mendrake {
namespace {

using Words = std::vector<std::string>;

// The default timeout of zero sets no limit: the exit code case runs with it and expects timedOut
// to stay false.
ProcessOptions Options(bool capture, std::chrono::milliseconds timeout = {},
                       std::string workingDir = {}) {
    ProcessOptions options;
    options.captureOutput = capture;
    options.timeout = timeout;
    options.workingDir = std::move(workingDir);
    return options;
}

// Quotes join to whatever touches them, so 'it''s' is two quoted parts forming its. Inside double
// quotes a backslash is dropped before a quote or another backslash but kept before n, and an
// empty pair of quotes still yields a word.
TEST(SplitCommandLine, FollowsThePlainShellWordRules) {
    const struct {
        const char* line;
        Words words;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"pg_ctl status", {"pg_ctl", "status"}},
        {"  a \t b  ", {"a", "b"}},
        {R"(a 'b c' d)", {"a", "b c", "d"}},
        {R"(a "b c" d)", {"a", "b c", "d"}},
        {R"('it''s')", {"its"}},
        {R"(a"b c"d)", {"ab cd"}},
        {R"("say \"hi\" \\ \n")", {R"(say "hi" \ \n)"}},
        {R"('no \escapes "here"')", {R"(no \escapes "here")"}},
        {R"(a\ b c)", {"a b", "c"}},
        {R"($HOME *.sql ~ a|b >x)", {"$HOME", "*.sql", "~", "a|b", ">x"}},
        {R"("" x)", {"", "x"}},
        {R"(-o "-p 5432 -k /tmp")", {"-o", "-p 5432 -k /tmp"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;
}

// In the third line the backslash escapes the last quote, so the quoted part is still open at the
// end.
TEST(SplitCommandLine, RefusesUnfinishedQuotesAndTrailingBackslash) {
    for (const char* line : {"a 'b", "a \"b", "a \"b\\\"", "a\\"}) {
        EXPECT_THROW(SplitCommandLine(line), std::invalid_argument) << line;
    }
}

TEST(RunProcess, ReportsExitCodeAndCapturedOutput) {
    const auto result =
        RunProcess({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, Options(true));
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 3);
    // Only standard output is captured; "err" went to standard error.
    EXPECT_EQ(result.output, "out\n");
    EXPECT_FALSE(result.Succeeded());
}

TEST(RunProcess, PassesArgumentsUnchangedWithoutAShell) {
    // printf repeats its format for each argument, so the bars show where one argument ends and
    // the next begins.
    const auto result = RunProcess({"printf", "%s|", "a b", "$HOME", "*"}, Options(true));
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(result.output, "a b|$HOME|*|");
}

TEST(RunProcess, RunsInTheWorkingFolderAndFindsRelativePathsThere) {
    test::TempFolder folder;
    test::WriteTextFile(folder.Path() + "here.sh", "#!/bin/sh\npwd\n", 0755);
    const auto result = RunProcess({"./here.sh"}, Options(true, {}, folder.Path()));
    ASSERT_TRUE(result.Succeeded()) << result.error;
    const std::string& dir = folder.Path();
    // The folder's path ends in a slash that pwd does not print, so the last character is cut
    // before comparing.
    EXPECT_EQ(result.output, dir.substr(0, dir.size() - 1) + "\n");
}

TEST(RunProcess, AMissingProgramDoesNotStart) {
    const auto result = RunProcess({"/nonexistent/program"});
    EXPECT_FALSE(result.started);
    EXPECT_NE(result.error.find("No such file"), std::string::npos) << result.error;
}

// Both sleeps inherit the captured output. Ending the shell alone would leave them running for 30
// seconds, three times the bound below.
TEST(RunProcess, ATimeoutEndsTheChildAndWhatItStartedInItsGroup) {
    using namespace std::chrono;
    const auto start = steady_clock::now();
    const auto result =
        RunProcess({"/bin/sh", "-c", "sleep 30 & sleep 30"}, Options(true, milliseconds(200)));
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.Succeeded());
    EXPECT_LT(steady_clock::now() - start, seconds(10));
}

TEST(RunProcess, OutputOfABackgroundChildDoesNotHoldTheCallerUp) {
    using namespace std::chrono;
    const auto start = steady_clock::now();
    const auto result =
        RunProcess({"/bin/sh", "-c", "echo now; (sleep 5; echo later) & exit 0"}, Options(true));
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(result.output, "now\n");
    // The subshell keeps the output open for 5 seconds, so a caller reading to end of file would
    // miss this bound.
    EXPECT_LT(steady_clock::now() - start, seconds(4));
}

// A service started here must not keep our database sockets, log files or markers open (a
// marker held by a service would outlive this program's run), whether or not whoever opened
// them asked for close-on-exec.
TEST(RunProcess, TheProgramInheritsNoDescriptorBeyondTheStandardStreams) {
    test::TempFolder folder;
    const std::string leaked = folder.Path() + "leaked";
    const int fd = ::open(leaked.c_str(), O_RDWR | O_CREAT, 0600);  // no O_CLOEXEC
    // A descriptor below 3 would be a standard stream, which the child is meant to have.
    ASSERT_GE(fd, 3);
    const std::string listing = folder.Path() + "fds";
    for (const bool capture : {false, true}) {
        const auto result =
            RunProcess({"/bin/sh", "-c", "ls -l /proc/self/fd/ >" + listing}, Options(capture));
        ASSERT_TRUE(result.Succeeded()) << result.error;
        const std::string fds = test::ReadTextFile(listing);
        // ls -l prints the target of each descriptor, so an inherited one would show the leaked
        // path.
        EXPECT_EQ(fds.find(leaked), std::string::npos) << "capture " << capture << ":\n" << fds;
        EXPECT_NE(fds.find(" 0 -> /dev/null"), std::string::npos) << fds;
    }
    ::close(fd);
}

}  // namespace
}  // namespace mendrake
