/*
 * Tests the crash reporter at two levels. The report writer is called directly in the test
 * process, and its result codes are compared with the text it leaves in a temporary folder. The
 * process-wide handlers are installed inside death-test children, since most of those scenarios
 * end the process; the parent then reads the file the child left behind. The checks search for
 * exact labels with their padding, so a change to the report layout has to be made here too.
 */
#include "app/crash_reporter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/temp_folder.h"

namespace mendrake {
namespace {

namespace fs = std::filesystem;

// A temporary folder for the reports; the Logs folder inside it is the reporter's to make.
class ReportFolder {
  public:
    // The parts are joined as plain text, so Path() has to end in a slash; Logs() keeps the same
    // convention for ReportFile().
    std::string Logs() const { return folder_.Path() + "Logs/"; }
    std::string ReportFile() const { return Logs() + kCrashReportFileName; }

  private:
    test::TempFolder folder_{"crash_reporter"};
};

// A file that cannot be opened gives an empty string, so a report that was never written shows up
// as a failed search or a count of 0 in the calling test.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts the date label, which stands once in each report. The padding is part of the search text,
// and a message that contained the same label would be counted as well.
int CountReports(const std::string& text) {
    int count = 0;
    for (std::size_t at = text.find("date/time    : "); at != std::string::npos;
         at = text.find("date/time    : ", at + 1)) {
        ++count;
    }
    return count;
}

TEST(CrashReportWriter, WritesTimeProgramThreadMessageAndStackIntoANewLogsFolder) {
    ReportFolder folder;
    CrashReportWriter writer(folder.ReportFile());

    EXPECT_EQ(writer.Write("exception in event handler", "std::runtime_error: boom",
                           " 0# Frame one\n 1# Frame two\n"),
              CrashReportResult::Written);

    const std::string report = ReadFile(folder.ReportFile());
    EXPECT_NE(report.find("kind         : exception in event handler\n"), std::string::npos);
    EXPECT_NE(report.find("message      : std::runtime_error: boom\n"), std::string::npos);
    EXPECT_NE(report.find("stack        :\n 0# Frame one\n 1# Frame two\n"), std::string::npos);
    // The location of the test binary differs between machines, so only the leading slash of an
    // absolute path is checked. Thread and version are likewise checked by their label alone.
    EXPECT_NE(report.find("program      : /"), std::string::npos);
    EXPECT_NE(report.find("process id   : " + std::to_string(getpid()) + "\n"), std::string::npos);
    EXPECT_NE(report.find("thread       : "), std::string::npos);
    EXPECT_NE(report.find("version      : "), std::string::npos);
}

TEST(CrashReportWriter, WritesTheSameReportOncePerRun) {
    ReportFolder folder;
    CrashReportWriter writer(folder.ReportFile());

    // The four calls differ in one part at a time: the third changes only the stack and the fourth
    // only the message. Both count as new, so a duplicate needs the same message and the same
    // stack.
    EXPECT_EQ(writer.Write("kind", "first", "stack"), CrashReportResult::Written);
    EXPECT_EQ(writer.Write("kind", "first", "stack"), CrashReportResult::Duplicate);
    EXPECT_EQ(writer.Write("kind", "first", "another stack"), CrashReportResult::Written);
    EXPECT_EQ(writer.Write("kind", "second", "stack"), CrashReportResult::Written);

    EXPECT_EQ(CountReports(ReadFile(folder.ReportFile())), 3);
}

TEST(CrashReportWriter, NeverGrowsTheFileBeyondItsCap) {
    ReportFolder folder;
    CrashReportWriter probe(folder.ReportFile());
    ASSERT_EQ(probe.Write("kind", "measure", "stack"), CrashReportResult::Written);
    // Measures a real report, since its length depends on the program path and other values of
    // this run. If one takes 400 bytes, the cap below is 1000: two fit at about 800, a third would
    // need about 1200. The spare half absorbs small differences in message length.
    const auto oneReport = fs::file_size(folder.ReportFile());

    // Room for the report already there and one more, not for a third.
    CrashReportWriter writer(folder.ReportFile(), 2 * oneReport + oneReport / 2);
    // This writer is new, yet the report left by the probe counts towards its cap, so the limit
    // applies to the file and not to what one writer has added.
    EXPECT_EQ(writer.Write("kind", "second", "stack"), CrashReportResult::Written);
    EXPECT_EQ(writer.Write("kind", "third!", "stack"), CrashReportResult::OverCap);
    EXPECT_EQ(CountReports(ReadFile(folder.ReportFile())), 2);
    EXPECT_LE(fs::file_size(folder.ReportFile()), 2 * oneReport + oneReport / 2);
}

TEST(CrashReportWriter, TheDefaultCapIsTheConfiguredSize) {
    ReportFolder folder;
    fs::create_directories(folder.Logs());
    {
        // The inner block closes the stream, so that the filler is on disk before the writer looks
        // at the file size. It leaves 100 bytes free, less than a report with all its labels
        // takes.
        std::ofstream filler(folder.ReportFile(), std::ios::binary);
        filler << std::string(kCrashReportFileCap - 100, 'x');
    }
    CrashReportWriter writer(folder.ReportFile());
    EXPECT_EQ(writer.Write("kind", "does not fit", "stack"), CrashReportResult::OverCap);
    // An unchanged size shows that a refused report is not written in part.
    EXPECT_EQ(fs::file_size(folder.ReportFile()), kCrashReportFileCap - 100);
    // The checks above are relative to the constant and would hold for other values too; this one
    // fixes the number itself.
    EXPECT_EQ(kCrashReportFileCap, 10240000u);
}

TEST(DescribeCurrentException, NamesTheTypeAndTheMessage) {
    try {
        throw std::invalid_argument("bad name");
    } catch (...) {
        // The function takes no argument and looks at the exception being handled, so it has to be
        // called inside the catch block.
        EXPECT_EQ(DescribeCurrentException(), "std::invalid_argument: bad name");
    }
    try {
        throw 42;
    } catch (...) {
        // An int has no what() text, so the type name stands alone, without a colon.
        EXPECT_EQ(DescribeCurrentException(), "int");
    }
}

// --- the process-wide handlers, each in a child process that dies ---

void Throw() {
    throw std::runtime_error("nobody catches this");
}
// Reading the pointer through volatile keeps the compiler from knowing which function is called,
// so the throw stays behind a real call and is not folded into the caller.
void (*volatile g_throw)() = Throw;

// An exception that leaves a noexcept function ends in std::terminate. Without noexcept it would
// travel on into the catch blocks that gtest puts around the death-test statement and would not be
// uncaught.
void ThrowThroughNoexcept() noexcept {
    g_throw();
}

// The default "fast" style forks, so the child writes into the parent's folder.
class CrashReporterDeathTest : public ::testing::Test {
  protected:
    ReportFolder folder;
};

TEST_F(CrashReporterDeathTest, AnUncaughtExceptionIsReportedOnceAndTheProcessAborts) {
    EXPECT_EXIT(
        {
            InstallCrashReporter(folder.Logs());
            ThrowThroughNoexcept();
        },
        ::testing::KilledBySignal(SIGABRT), "");

    const std::string report = ReadFile(folder.ReportFile());
    EXPECT_NE(report.find("kind         : uncaught exception\n"), std::string::npos) << report;
    EXPECT_NE(report.find("message      : std::runtime_error: nobody catches this\n"),
              std::string::npos);
    // The abort that follows does not add a second report.
    EXPECT_EQ(CountReports(report), 1);
}

TEST_F(CrashReporterDeathTest, AFatalSignalIsReportedWithRawFramesAndKillsTheProcess) {
    // Each signal gets its own child, and the children run one after another on the same file,
    // which therefore ends up with five reports. The child has to die from the signal that was
    // raised, so reporting must not swallow it or turn it into another one.
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        EXPECT_EXIT(
            {
                InstallCrashReporter(folder.Logs());
                raise(signal);
            },
            ::testing::KilledBySignal(signal), "");
    }

    const std::string report = ReadFile(folder.ReportFile());
    EXPECT_EQ(CountReports(report), 5) << report;
    EXPECT_NE(report.find("kind         : fatal signal\n"), std::string::npos);
    // The names that end in a line feed also fix the end of the message: raise() brings no
    // faulting address, so nothing may follow. The SIGFPE and SIGILL entries leave the rest of the
    // line open.
    for (const char* name :
         {"SIGSEGV (invalid memory access)\n", "SIGBUS (bus error)\n", "SIGFPE (arithmetic error)",
          "SIGILL (illegal instruction)", "SIGABRT (abort)\n"}) {
        EXPECT_NE(report.find(std::string("message      : ") + name), std::string::npos) << name;
    }
    EXPECT_NE(report.find(" 0# 0x"), std::string::npos);
    EXPECT_NE(report.find("(program+0x"), std::string::npos);
}

// Writing to address 0x10 causes a real fault, which unlike raise() carries an address for the
// message. The volatile qualifiers keep the compiler from dropping the store.
TEST_F(CrashReporterDeathTest, AMemoryFaultNamesTheFaultingAddress) {
    EXPECT_EXIT(
        {
            InstallCrashReporter(folder.Logs());
            volatile std::uintptr_t unmapped = 0x10;
            *reinterpret_cast<volatile int*>(unmapped) = 1;
        },
        ::testing::KilledBySignal(SIGSEGV), "");

    const std::string report = ReadFile(folder.ReportFile());
    EXPECT_NE(report.find("message      : SIGSEGV (invalid memory access) at address 0x"),
              std::string::npos)
        << report;
}

TEST_F(CrashReporterDeathTest, ReportsCaughtFailuresThroughTheInstalledReporter) {
    // The child's memory is gone once it exits, so it passes both results on through its exit
    // code: 0 only if the first call wrote a report and the second found a duplicate.
    EXPECT_EXIT(
        {
            InstallCrashReporter(folder.Logs());
            CrashReportResult results[2];
            // One call site, so the same stack twice.
            for (auto& result : results) {
                result = ReportCaughtFailure("exception in event handler", "boom");
            }
            std::exit(results[0] == CrashReportResult::Written &&
                              results[1] == CrashReportResult::Duplicate
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(CountReports(ReadFile(folder.ReportFile())), 1);
}

}  // namespace
}  // namespace mendrake
