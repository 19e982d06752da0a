/*
 * Runs the search index rebuild tasks by name on an installation with scripted services and
 * programs, then checks what the run left behind: logged lines, error, store folders, service
 * state and the rebuilds the program noted. Expected lines are joined from pieces cut where a run
 * can break off. The table's cases share one installation, so the loop puts services, program and
 * folders back before a case changes its one thing. The cancel test drives the task object itself,
 * because a second thread has to reach the engine while the task runs. The exit code text is
 * checked apart from the tasks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "db/db_engine.h"
#include "db/statement_canceller.h"
#include "platform/process_spawn.h"
#include "support/helpdesk_installation.h"
#include "support/task_ends_seen.h"
#include "support/wait_until.h"
#include "tasks/helpdesk/search_index.h"

namespace mendrake {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::Matcher;
using ::testing::StartsWith;
using Lines = std::vector<Matcher<std::string>>;

// Both paths are relative and are appended straight to inst.Dir(), which therefore has to end with
// a slash.
constexpr const char* kLogs = "Logs/HelpDesk/ElasticSearch";
constexpr const char* kData = "HelpDesk/elasticsearch/data";

// A rebuild task run by name on a stand-in installation; the task never reaches the database.
class SearchIndexRebuildTest : public ::testing::Test {
  protected:
    // What one run showed: the logged lines in order, and the text of the exception that ended it.
    struct Outcome {
        std::vector<std::string> lines;
        std::string error;  // empty when the task ended normally
    };

    // Turns a task's exception into text, so a table case can compare a failed run just like a
    // good one. The name goes to RunTask unchanged, which lets a test try another letter case.
    Outcome Run(const std::string& task) {
        Outcome outcome;
        // The callback keeps a reference to the outcome, so the outcome is declared before the
        // task object and outlives it.
        test::HelpDeskTaskObject tasks(test::RecordingTaskEnds([&](const std::string& line) {
                                           outcome.lines.push_back(line);
                                       }),
                                       std::make_unique<TDBEngine_Config>(
                                           "", TDBEngine_SSLMode::dbsDisableSSL, "none", "nobody",
                                           "", "127.0.0.1", 1, "rebuild test", false, 1),
                                       inst.Dir(), inst.Control());
        // The try covers the run alone: an exception while the objects are built fails the test
        // instead of passing for the task's error.
        try {
            tasks.RunTask(task);
        } catch (const std::exception& e) {
            outcome.error = e.what();
        }
        return outcome;
    }

    // Joins the pieces in the order given and copies their matchers, so the shared constants stay
    // as they are. The "rebuilt" case gives 3 + 1 + 2 + 1 + 2 + 1 + 1 = 11 expected lines.
    static Lines Concat(std::initializer_list<Lines> parts) {
        Lines all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    }

    // New for each test, as the fixture is, but shared by the cases of one table.
    test::HelpDeskInstallation inst;
};

// A plain string in these lists matches a line exactly. This piece ends with the stop being
// announced, the last thing logged before a service that refuses to stop ends the run.
const Lines kBegin = {"[RebuildHelpDeskSearchIndex - BEGIN]", "RebuildHelpDeskSearchIndex",
                      "Stop service: TalvekHelpDeskSearch..."};
// Apart from kBegin because a refused stop logs an ERROR line in its place.
const Lines kStopped = {"Stop service: TalvekHelpDeskSearch... OK."};
// A cleanup that works adds no OK line; one that fails adds an ERROR line right after its own
// announcement.
const Lines kCleaned = {"Cleanup logs...", "Cleanup data..."};
// Cut off from kStarted so that the failed start can put its ERROR line here.
const Lines kStarting = {"Start service: TalvekHelpDeskSearch..."};
// Ends with the rebuild's announcement, so the line a case adds next is the result of the program.
const Lines kStarted = {"Start service: TalvekHelpDeskSearch... OK.",
                        "Rebuilding HelpDesk search index..."};
// Logged when no step failed. A run whose cleanup failed lacks it even though its rebuild ended
// with OK.
const Lines kEnd = {"[RebuildHelpDeskSearchIndex - END]"};

// Stop and start failures end the run at once, while a failed cleanup is remembered: service and
// rebuild still get their turn, and the task fails at the end. In the SIGKILL case the shell kills
// itself through $$, and the code is 128 + 9 = 137, or 0x89.
TEST_F(SearchIndexRebuildTest, EveryStepIsLoggedAndAFailedStepFailsTheTask) {
    // Lies in the installation but beside the Logs and HelpDesk trees, so the task can get here
    // through a link alone.
    const std::string outside = inst.Dir() + "outside/";
    const struct {
        const char* what;
        // Runs after the common setup and changes the one thing the case is about.
        std::function<void()> arrange;
        Lines lines;
        // An empty string demands an empty error, that is, a normal end. The link cases use
        // StartsWith because the reason after the folder's name is not pinned down.
        Matcher<std::string> error;
        // False means that the folders are not checked, not that they must still be there.
        bool storeDeleted;
        // The whole text of the notes, so a second rebuild would show as well. It is empty when
        // the program never started; a program that ends with code 3 or by SIGKILL has left its
        // note by then.
        const char* rebuilds;
        const char* serviceAfter;
        const char* keptOutside = nullptr;  // a file behind a link, which must survive
    } cases[] = {
        {"rebuilt", [] {},
         Concat({kBegin,
                 kStopped,
                 kCleaned,
                 kStarting,
                 kStarted,
                 {"Rebuilding HelpDesk search index... OK."},
                 kEnd}),
         "", true, "HelpDesk search-index:rebuild\n", "running"},
        {"already stopped", [&] { inst.Services().SetState(test::kHelpDeskService, "stopped"); },
         Concat({kBegin,
                 kStopped,
                 kCleaned,
                 kStarting,
                 kStarted,
                 {"Rebuilding HelpDesk search index... OK."},
                 kEnd}),
         "", true, "HelpDesk search-index:rebuild\n", "running"},
        {"program ends with exit code 3",
         [&] { inst.SetProgram("HelpDesk", "HelpDesk/bin/Talvek.Helpdesk.exe", "exit 3"); },
         Concat({kBegin,
                 kStopped,
                 kCleaned,
                 kStarting,
                 kStarted,
                 {"Rebuilding HelpDesk search index... ERROR: ExitCode=3 "
                  "(ExitCode=0x00000003/3/3)"}}),
         "Unable to rebuild the HelpDesk search index: ExitCode=3", true,
         "HelpDesk search-index:rebuild\n", "running"},
        {"program killed by SIGKILL",
         [&] { inst.SetProgram("HelpDesk", "HelpDesk/bin/Talvek.Helpdesk.exe", "kill -9 $$"); },
         Concat({kBegin,
                 kStopped,
                 kCleaned,
                 kStarting,
                 kStarted,
                 {"Rebuilding HelpDesk search index... ERROR: ExitCode=137 "
                  "(ExitCode=0x00000089/137/137)"}}),
         "Unable to rebuild the HelpDesk search index: ExitCode=137", true,
         "HelpDesk search-index:rebuild\n", "running"},
        {"program missing", [&] { fs::remove(inst.Dir() + "HelpDesk/bin/Talvek.Helpdesk.exe"); },
         Concat({kBegin,
                 kStopped,
                 kCleaned,
                 kStarting,
                 kStarted,
                 {"Rebuilding HelpDesk search index... ERROR: [TkCreateProcess.CreateProcess]: "
                  "System Error.  Code: 2.\r\n" +
                  std::string(std::strerror(ENOENT)) + " (ExitCode=0x00000000/0/0)"}}),
         "Unable to rebuild the HelpDesk search index: [TkCreateProcess.CreateProcess]: System "
         "Error.  Code: 2.\r\n" +
             std::string(std::strerror(ENOENT)),
         true, "", "running"},
        {"service will not stop", [&] { inst.Services().OnStop(test::kHelpDeskService, "refuse"); },
         Concat({kBegin, {"Stop service TalvekHelpDeskSearch... ERROR!"}}),
         "Unable to stop service TalvekHelpDeskSearch: ssRunning", false, "", "running"},
        {"service will not start", [&] { inst.Services().OnStart(test::kHelpDeskService, "fail"); },
         Concat({kBegin,
                 kStopped,
                 kCleaned,
                 kStarting,
                 {"Start service TalvekHelpDeskSearch... ERROR!"}}),
         "Unable to start service TalvekHelpDeskSearch: ssStopped", true, "", "stopped"},
        // A folder on the way is a symbolic link: nothing behind it is touched, the rest of the
        // rebuild runs, the service is started again, and the task fails naming the folder.
        {"log folder cannot be deleted",
         [&] {
             // The link takes the place of the parent, not of the log folder itself, so the path
             // in kLogs still resolves, to outside/ElasticSearch. A check of the last folder alone
             // would miss it. The logged line names the link, the task's error the folder that was
             // to be deleted.
             fs::remove_all(inst.Dir() + "Logs/HelpDesk");
             fs::create_directories(outside + "ElasticSearch");
             test::WriteTextFile(outside + "ElasticSearch/keep.log", "keep");
             fs::create_directory_symlink(outside, inst.Dir() + "Logs/HelpDesk");
         },
         Concat({kBegin,
                 kStopped,
                 {"Cleanup logs...",
                  StartsWith("Cleanup logs... ERROR: " + inst.Dir() + "Logs/HelpDesk: "),
                  "Cleanup data..."},
                 kStarting,
                 kStarted,
                 {"Rebuilding HelpDesk search index... OK."}}),
         StartsWith("Unable to delete folder " + inst.Dir() + kLogs + ": "), false,
         "HelpDesk search-index:rebuild\n", "running", "ElasticSearch/keep.log"},
        {"data folder is a link",
         [&] {
             // Here the store folder is itself the link. The real folder has to go first, since a
             // link cannot be created over an existing path.
             fs::remove_all(inst.Dir() + kData);
             fs::create_directories(outside + "data");
             test::WriteTextFile(outside + "data/keep", "keep");
             fs::create_directory_symlink(outside + "data", inst.Dir() + kData);
         },
         Concat({kBegin,
                 kStopped,
                 {"Cleanup logs...", "Cleanup data...",
                  StartsWith("Cleanup data... ERROR: " + inst.Dir() + kData + ": ")},
                 kStarting,
                 kStarted,
                 {"Rebuilding HelpDesk search index... OK."}}),
         StartsWith("Unable to delete folder " + inst.Dir() + kData + ": "), false,
         "HelpDesk search-index:rebuild\n", "running", "data/keep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Adding the service again also drops the "refuse" or "fail" an earlier case scripted for
        // it; the cases that follow count on that.
        inst.Services().Add(test::kHelpDeskService, "running");
        // Puts back the program that an earlier case replaced or removed.
        inst.SetProgram("HelpDesk", "HelpDesk/bin/Talvek.Helpdesk.exe", "exit 0");
        // The notes would otherwise pile up from case to case and break the comparison of the
        // whole text.
        fs::remove(inst.Dir() + "rebuilds.txt");
        fs::remove_all(outside);
        // remove_all deletes a symbolic link and not its target, which is why the outside folder
        // is cleared separately above.
        fs::remove_all(inst.Dir() + "Logs");
        fs::remove_all(inst.Dir() + "HelpDesk/elasticsearch");
        inst.MakeStore(kLogs, kData);
        c.arrange();

        const Outcome outcome = Run("RebuildHelpDeskSearchIndex");
        // Compares number and order too, so an extra line or a missing one fails the case.
        EXPECT_THAT(outcome.lines, ElementsAreArray(c.lines));
        EXPECT_THAT(outcome.error, c.error);
        EXPECT_EQ(inst.Rebuilds(), c.rebuilds);
        EXPECT_EQ(inst.Services().State(test::kHelpDeskService), c.serviceAfter);
        if (c.storeDeleted) {
            EXPECT_FALSE(inst.Exists(kLogs));
            EXPECT_FALSE(inst.Exists(kData));
            // Just the last folder of either path is deleted; its parent stays.
            EXPECT_TRUE(inst.Exists("Logs/HelpDesk"));
            EXPECT_TRUE(inst.Exists("HelpDesk/elasticsearch"));
        }
        if (c.keptOutside != nullptr) {
            EXPECT_EQ(test::ReadTextFile(outside + c.keptOutside), "keep");
        }
    }
}

// No store is made here, so the log folder is missing from the start, and the data folder holds a
// link to a folder and one to a file. The service and the program are those the installation comes
// with.
TEST_F(SearchIndexRebuildTest, MissingFoldersAreSkippedAndLinksInsideTheStoreAreNotFollowed) {
    fs::create_directories(inst.Dir() + "precious");
    test::WriteTextFile(inst.Dir() + "precious/file", "keep");
    fs::create_directories(inst.Dir() + kData + "/nodes");
    fs::create_directory_symlink(inst.Dir() + "precious", inst.Dir() + kData + "/nodes/link");
    fs::create_symlink(inst.Dir() + "precious/file", inst.Dir() + kData + "/file-link");

    const Outcome outcome = Run("RebuildHelpDeskSearchIndex");
    EXPECT_EQ(outcome.error, "");
    // The links went with the folder they were in, while the file they led to is read back below.
    EXPECT_FALSE(inst.Exists(kData));
    EXPECT_FALSE(inst.Exists("Logs/HelpDesk"));  // was never there
    EXPECT_EQ(test::ReadTextFile(inst.Dir() + "precious/file"), "keep");
}

// The name is given in lower case, yet the log shows the catalogue's spelling. The HelpDesk store
// is made as well, to show that a Web rebuild leaves it alone.
TEST_F(SearchIndexRebuildTest, TheWebIndexHasItsOwnServiceFoldersAndProgram) {
    inst.MakeStore("Logs/Web/ElasticSearch", "Web/elasticsearch/data");
    inst.MakeStore(kLogs, kData);
    const Outcome outcome = Run("rebuildwebsearchindex");
    EXPECT_EQ(outcome.error, "");
    EXPECT_THAT(
        outcome.lines,
        ElementsAreArray<std::string>(
            {"[RebuildWebSearchIndex - BEGIN]", "RebuildWebSearchIndex",
             "Stop service: TalvekSkyfoldWebSearch...",
             "Stop service: TalvekSkyfoldWebSearch... OK.", "Cleanup logs...", "Cleanup data...",
             "Start service: TalvekSkyfoldWebSearch...",
             "Start service: TalvekSkyfoldWebSearch... OK.", "Rebuilding Web search index...",
             "Rebuilding Web search index... OK.", "[RebuildWebSearchIndex - END]"}));
    EXPECT_EQ(inst.Rebuilds(), "Web search-index:rebuild\n");
    EXPECT_FALSE(inst.Exists("Logs/Web/ElasticSearch"));
    EXPECT_FALSE(inst.Exists("Web/elasticsearch/data"));
    EXPECT_TRUE(inst.Exists(kLogs));
    EXPECT_TRUE(inst.Exists(kData));
    EXPECT_EQ(inst.Services().State(test::kHelpDeskService), "running");

    // The second run uses the same installation, and the refused stop ends it before any folder
    // matters.
    inst.Services().OnStop(test::kWebService, "refuse");
    const Outcome refused = Run("RebuildWebSearchIndex");
    EXPECT_EQ(refused.error, "Unable to stop service TalvekSkyfoldWebSearch: ssRunning");
    EXPECT_EQ(refused.lines.back(), "Stop service TalvekSkyfoldWebSearch... ERROR!");
}

// A program on the suite's server may end with any 32-bit code; the high bit set is shown negative.
// A cancel while the rebuild program runs (in a process group of its own, which no signal to
// the run reaches) ends the program and the task; the search service, started again before the
// rebuild, stays running. The cancel comes once the program has noted its pid.
TEST_F(SearchIndexRebuildTest, ACancelEndsTheRebuildProgramAndTheTask) {
    const std::string pidFile = inst.Dir() + "rebuild.pid";
    // The pid is written to another name and then moved, so once the file exists it is complete.
    // exec keeps the shell's pid, which makes the noted pid that of the sleep itself.
    inst.SetProgram("HelpDesk", "HelpDesk/bin/Talvek.Helpdesk.exe",
                    "echo $$ >'" + pidFile + ".tmp'\nmv '" + pidFile + ".tmp' '" + pidFile +
                        "'\nexec sleep 600");
    std::vector<std::string> lines;
    // Not made through Run, which hides the task object: the other thread needs its canceller.
    test::HelpDeskTaskObject tasks(
        test::RecordingTaskEnds([&](const std::string& line) { lines.push_back(line); }),
        std::make_unique<TDBEngine_Config>("", TDBEngine_SSLMode::dbsDisableSSL, "none", "nobody",
                                           "", "127.0.0.1", 1, "rebuild test", false, 1),
        inst.Dir(), inst.Control());
    std::thread user([&] {
        // If the program never notes its pid, no cancel is sent and the checks below fail.
        if (test::WaitUntil([&] { return fs::exists(pidFile); }, 60))
            tasks.Engine().Config().Canceller().CancelAll();
    });
    std::string error;
    try {
        tasks.RunTask("RebuildHelpDeskSearchIndex");
    } catch (const std::exception& e) {
        error = e.what();
    }
    // Joined before the first ASSERT, which may leave the function: destroying a thread that is
    // still joinable ends the whole program.
    user.join();

    EXPECT_THAT(error, ::testing::HasSubstr(kProcessCancelledText));
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(), StartsWith("Rebuilding HelpDesk search index... ERROR: " +
                                         std::string(kProcessCancelledText)));
    // echo ended the pid with a newline, which must not get into the path.
    const std::string pid = test::ReadTextFile(pidFile);
    const std::string stat = test::ReadTextFile("/proc/" + pid.substr(0, pid.find('\n')) + "/stat");
    // The state letter follows the program's name in parentheses. The name may hold a ')' itself,
    // hence the search from the end. In "4711 (sleep) Z" the ')' is at 11 and the state at 13.
    const auto close = stat.rfind(')');
    // Gone, or a zombie nobody reaped yet: it runs no more.
    EXPECT_TRUE(close == std::string::npos || stat.substr(close + 2, 1) == "Z") << stat;
    EXPECT_EQ(inst.Services().State(test::kHelpDeskService), "running");
}

// The same 32 bits are shown three ways, the hexadecimal one padded to eight digits. The signed
// value departs from the unsigned one from 0x80000000 on: 0xC0000005 is 3221225477, and less
// 4294967296 that gives -1073741819.
TEST(ExitCodeText, ShowsTheCodeInHexadecimalUnsignedAndSigned) {
    const struct {
        std::uint32_t code;
        const char* text;
    } cases[] = {
        {0, "(ExitCode=0x00000000/0/0)"},
        {3, "(ExitCode=0x00000003/3/3)"},
        {0x7FFFFFFFu, "(ExitCode=0x7FFFFFFF/2147483647/2147483647)"},
        {0x80000000u, "(ExitCode=0x80000000/2147483648/-2147483648)"},
        {0xC0000005u, "(ExitCode=0xC0000005/3221225477/-1073741819)"},
        {0xFFFFFFFFu, "(ExitCode=0xFFFFFFFF/4294967295/-1)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExitCodeText(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace mendrake
