// The main-thread hang monitor, driven by its own clock, thread test and flush queue.
#include "db/main_thread_hang_monitor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/local_time.h"
#include "support/scratch_folder.h"

namespace mendrake {
namespace {

using std::chrono::milliseconds;

// A file that is missing or can't be opened reads as an empty string, so a search in it finds
// nothing instead of failing the read. Binary mode keeps the CR LF pairs that some tests look for.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Cuts the text at each CR LF and drops the pair, so "a\r\nb\r\n" gives "a" and "b". Text after
// the last CR LF is not returned but fails the test; an empty text gives no lines and passes.
std::vector<std::string> SplitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos;
         at = text.find("\r\n", from)) {
        lines.push_back(text.substr(from, at - from));
        from = at + 2;
    }
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so don't
    // compile in a function that returns one.
    EXPECT_EQ(from, text.size()) << "the last line has no CR LF";
    return lines;
}

// The C locale's date and time formats for the test's lifetime.
class CLocaleTime {
  public:
    // The name must be copied into saved_ before the second call, because setlocale may overwrite
    // the string it returned. The initialiser runs before the body, which gives that order.
    CLocaleTime() : saved_(std::setlocale(LC_TIME, nullptr)) { std::setlocale(LC_TIME, "C"); }
    ~CLocaleTime() { std::setlocale(LC_TIME, saved_.c_str()); }
    // A copy would restore the locale a second time, at the end of its own life.
    CLocaleTime(const CLocaleTime&) = delete;
    CLocaleTime& operator=(const CLocaleTime&) = delete;

  private:
    std::string saved_;
};

const std::string kDashes(20, '-');
const std::string kStack = "#0 Mendrake::SlowButton() at window/slow.cpp:12";

// A monitor whose clock, main thread and event loop belong to the test.
class HangMonitorFixture {
  public:
    // The callbacks capture this, so the fixture must stay where it was built. The body runs after
    // all members are initialised, so the clock, the queue and the folder exist before the monitor
    // can ask for them.
    HangMonitorFixture() {
        HangMonitorEnvironment env;
        env.now = [this] { return now_; };
        env.isMainThread = [this] { return onMainThread_; };
        env.mainThreadStack = [] { return kStack; };
        env.scheduleFlush = [this](std::function<void()> flush) {
            queued_.push_back(std::move(flush));
        };
        env.logsDir = logs_.Path();
        env.programName = "mendrake";
        // Shows the padding in the file name: 0xabc must appear as 0ABC, four upper-case hex
        // digits.
        env.processId = 0xabc;
        monitor_ = std::make_unique<TTkFDMoniMainThreadHangClientLink>(std::move(env));
    }

    // Offsets count from start_, not from the previous call: At(2000) and then At(5000) leaves the
    // clock at five seconds.
    void At(milliseconds offset) { now_ = start_ + offset; }
    // Plays one traced call at the given time on the main or another thread. The text sent is the
    // call followed by the SQL in brackets, as in "PGconn . PQexec [SELECT 1]".
    void Statement(milliseconds offset, const std::string& sql, bool mainThread = true,
                   TraceEventKind kind = TraceEventKind::ClientCall,
                   const std::string& call = "PGconn . PQexec") {
        At(offset);
        onMainThread_ = mainThread;
        const std::string text = call + " [" + sql + "]";
        // The monitor is asked about the kind first, and an event of a kind it doesn't want never
        // reaches OnEvent.
        if (monitor_->Wants(kind))
            monitor_->OnEvent(TraceEvent{kind, 4242, text});
        // Back to the main thread, so that later flushes and the monitor's destruction run as they
        // would from the event loop.
        onMainThread_ = true;
    }
    // The main thread is back in its event loop.
    void RunQueuedFlushes(milliseconds offset) {
        At(offset);
        // The queue is emptied before the flushes run: one that schedules another would append to
        // the vector being walked and invalidate the loop's iterators. The new one waits for the
        // next call.
        auto queued = std::move(queued_);
        queued_.clear();
        for (auto& flush : queued)
            flush();
    }

    std::string File() const { return ReadFile(FileName()); }
    std::string FileName() const { return fileName_; }
    bool FileExists() const { return std::filesystem::exists(fileName_); }

    // Members are destroyed in reverse order, so monitor_ goes before the queue, the clock and the
    // folder. Its destructor still reads the clock and may write its file.
    test::ScratchFolder logs_;
    // Built from local time, so the expected stamps hold in whatever time zone the tests run. now_
    // is initialised from it and must stay below it.
    const SystemTime start_ = MakeLocalTime(2024, 8, 22, 7, 49, 56, 123);
    SystemTime now_ = start_;
    bool onMainThread_ = true;
    std::vector<std::function<void()>> queued_;
    std::unique_ptr<TTkFDMoniMainThreadHangClientLink> monitor_;
    const std::string fileName_ =
        logs_.Path() + "MonitorMainThreadHangs/mendrake-(2024-08-22 07-49)-0ABC.txt";
};

TEST(MainThreadHangMonitorTest, FileNameHasProgramMinuteAndHexPid) {
    HangMonitorFixture f;
    EXPECT_EQ(f.monitor_->FileName(), f.FileName());
    EXPECT_TRUE(std::filesystem::is_directory(f.logs_.Path() + "MonitorMainThreadHangs"));
}

// The closing line uses the locale's formats, hence the C locale for this test.
TEST(MainThreadHangMonitorTest, ThreeStatementsOverFiveSecondsGiveOneBlock) {
    CLocaleTime cLocale;
    HangMonitorFixture f;
    f.Statement(milliseconds(0), "SELECT 1");
    f.Statement(milliseconds(2000), "SELECT 2");
    f.Statement(milliseconds(5000), "SELECT 3");
    ASSERT_EQ(f.queued_.size(), 1u) << "one flush queued per window, never run at once";
    f.RunQueuedFlushes(milliseconds(5000));

    const auto lines = SplitCrLf(f.File());
    // Both bracketed fields are padded to 60 characters: "PGconn" has 6 and takes 54 spaces, "pid
    // 4242" has 8 and takes 52.
    const std::string pad(60 - 6, ' ');
    const std::string object = "pid 4242" + std::string(60 - 8, ' ');
    // The stack comes just before the first statement found past the mark. At 2 s the window is
    // still short; at 5 s it is not, so the stack stands between the second and third statements.
    const std::vector<std::string> expectedHead = {
        kDashes,
        "[2024-08-22 07:49:56.123] [PGconn" + pad + "] [" + object + "]:",
        "PGconn . PQexec [SELECT 1]",
        "[2024-08-22 07:49:58.123] [PGconn" + pad + "] [" + object + "]:",
        "PGconn . PQexec [SELECT 2]",
        kStack,
        "[2024-08-22 07:50:01.123] [PGconn" + pad + "] [" + object + "]:",
        "PGconn . PQexec [SELECT 3]",
    };
    // The extra line is the closing total, checked on its own below. ASSERT, because the loop
    // indexes lines by the expected size.
    ASSERT_EQ(lines.size(), expectedHead.size() + 1);
    for (std::size_t i = 0; i < expectedHead.size(); ++i)
        EXPECT_EQ(lines[i], expectedHead[i]) << "line " << i;
    // Flushed five seconds after the first statement, stamped in the locale's short date and
    // long time with milliseconds: in the C locale "%x %X" and ".zzz".
    EXPECT_EQ(lines.back(), "[08/22/24 07:50:01.123] Total hang time is 5s");
}

// Windows that must leave no trace: too short, or made of events the monitor ignores.
TEST(MainThreadHangMonitorTest, IgnoredEventsAndShortWindowsWriteNothing) {
    struct Event {
        int atMs;
        bool mainThread;
        TraceEventKind kind;
        std::string call;
    };
    const auto mainExec = [](int at) {
        return Event{at, true, TraceEventKind::ClientCall, "PGconn . PQexec"};
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        int flushAtMs;
    };
    // The last three cases span 6 s, long enough to be written, and each differs from a recorded
    // statement in one respect: the thread, the call's text or the event's kind.
    const Case cases[] = {
        {"one quick statement", {mainExec(0)}, 400},
        // 3.9 s is three whole seconds: not more than 3.
        {"statements within 3.9 s", {mainExec(0), mainExec(1000), mainExec(3900)}, 3900},
        {"another thread over 6 s",
         {{0, false, TraceEventKind::ClientCall, "PGconn . PQexec"},
          {6000, false, TraceEventKind::ClientCall, "PGconn . PQexec"}},
         6000},
        {"PQexec without the ' . '",
         {{0, true, TraceEventKind::ClientCall, "PGconn.PQexec"},
          {6000, true, TraceEventKind::ClientCall, "PGconn.PQexec"}},
         6000},
        {"not a client call",
         {{0, true, TraceEventKind::Execute, "PGconn . PQexec"},
          {6000, true, TraceEventKind::Execute, "PGconn . PQexec"}},
         6000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HangMonitorFixture f;
        for (const auto& e : c.events)
            f.Statement(milliseconds(e.atMs), "SELECT 1", e.mainThread, e.kind, e.call);
        f.RunQueuedFlushes(milliseconds(c.flushAtMs));
        // Destroying the monitor would write a window still pending, so the check covers that path
        // as well as the flush.
        f.monitor_.reset();
        EXPECT_FALSE(f.FileExists());
    }
}

TEST(MainThreadHangMonitorTest, WorkerStatementsDoNotJoinAMainThreadHang) {
    HangMonitorFixture f;
    f.Statement(milliseconds(0), "SELECT 'main'");
    f.Statement(milliseconds(2000), "SELECT 'worker'", false);
    f.Statement(milliseconds(4500), "SELECT 'main again'");
    f.RunQueuedFlushes(milliseconds(4600));
    const std::string text = f.File();
    EXPECT_EQ(text.find("worker"), std::string::npos);
    EXPECT_NE(text.find("main again"), std::string::npos);
    // The flush comes at 4.6 s and the total is cut to whole seconds, not rounded to 5.
    EXPECT_NE(text.find("Total hang time is 4s\r\n"), std::string::npos);
}

TEST(MainThreadHangMonitorTest, WindowsFollowOneAnotherInTheSameFile) {
    HangMonitorFixture f;
    f.Statement(milliseconds(0), "SELECT 'first'");
    f.Statement(milliseconds(4000), "SELECT 'first, late'");
    f.RunQueuedFlushes(milliseconds(4000));
    // This window lasts 0.1 s and must be closed without a trace. If it stayed open, the next one
    // would count from 10 s and end with 17 s instead of 7 s.
    f.Statement(milliseconds(10000), "SELECT 'short'");
    f.RunQueuedFlushes(milliseconds(10100));
    f.Statement(milliseconds(20000), "SELECT 'second'");
    f.Statement(milliseconds(27000), "SELECT 'second, late'");
    f.RunQueuedFlushes(milliseconds(27000));

    const auto lines = SplitCrLf(f.File());
    int dashes = 0, stacks = 0;
    for (const auto& line : lines) {
        dashes += line == kDashes;
        stacks += line == kStack;
    }
    EXPECT_EQ(dashes, 2);
    EXPECT_EQ(stacks, 2);
    const std::string text = f.File();
    EXPECT_EQ(text.find("short"), std::string::npos);
    // With its closing quote, 'second' matches the third window's first statement and not 'second,
    // late', so this shows that the first total was written before that window's lines.
    EXPECT_LT(text.find("Total hang time is 4s"), text.find("'second'"));
    EXPECT_NE(text.find("Total hang time is 7s"), std::string::npos);
}

// A long hang must not pile up in memory: once past the mark, its lines are on disk already.
TEST(MainThreadHangMonitorTest, LinesPastTheMarkReachTheFileBeforeTheFlush) {
    HangMonitorFixture f;
    f.Statement(milliseconds(0), "SELECT 'a'");
    f.Statement(milliseconds(4000), "SELECT 'b'");
    EXPECT_NE(f.File().find("SELECT 'b'"), std::string::npos);
    f.Statement(milliseconds(9000), "SELECT 'c'");
    EXPECT_NE(f.File().find("SELECT 'c'"), std::string::npos);
    EXPECT_EQ(f.File().find("Total hang time"), std::string::npos);
    f.RunQueuedFlushes(milliseconds(9000));
    const auto lines = SplitCrLf(f.File());
    // One line of dashes, two lines for each of the three statements, the stack and the total make
    // nine. The stack is at index 3, after the dashes and the two lines of 'a'.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[3], kStack);
    EXPECT_NE(lines[8].find("Total hang time is 9s"), std::string::npos);
}

// The window frees the engine, and with it the monitor, before its queued flush runs.
TEST(MainThreadHangMonitorTest, FreedBeforeItsQueuedFlushWritesOnceAndTheFlushDoesNothing) {
    HangMonitorFixture f;
    f.Statement(milliseconds(0), "SELECT 1");
    // Only the clock moves here. One statement is enough for a hang, since the window is measured
    // up to the moment it is closed.
    f.At(milliseconds(6000));
    f.monitor_.reset();  // destruction writes the pending window
    const std::string written = f.File();
    EXPECT_NE(written.find("Total hang time is 6s"), std::string::npos);
    f.RunQueuedFlushes(milliseconds(7000));  // would touch freed memory without its guard
    EXPECT_EQ(f.File(), written);
}

TEST(MainThreadHangMonitorTest, PlantedLinkIsNotFollowed) {
    HangMonitorFixture f;
    const std::string target = f.logs_.Path() + "elsewhere.txt";
    { std::ofstream(target) << "untouched"; }
    // The monitor's constructor has already made the folder, so the link can take the file's name
    // before the first statement.
    std::filesystem::create_symlink(target, f.FileName());
    f.Statement(milliseconds(0), "SELECT 1");
    f.Statement(milliseconds(5000), "SELECT 2");
    f.RunQueuedFlushes(milliseconds(5000));
    EXPECT_EQ(ReadFile(target), "untouched");
    // The link must also still be there: the monitor neither writes through it nor replaces it
    // with a file of its own.
    EXPECT_TRUE(std::filesystem::is_symlink(f.FileName()));
}

}  // namespace
}  // namespace mendrake
