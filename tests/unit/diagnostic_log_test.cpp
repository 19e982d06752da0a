/*
 * Drives a DiagnosticLog against real files in a scratch folder and reads back what it wrote, byte
 * for byte. The fixture supplies a clock that stands still until a test moves it, creates the log
 * on first use, and parses the file into messages by recognising the line prefix. On that base the
 * tests check the header and byte order mark, the duplicate filter, the limit on stack traces, and
 * lines kept pending while the folder or disk cannot take them. Others cover concurrent writers
 * and the report on a hung thread. The filter and the trace limit carry state from one call to the
 * next, so the order of calls within a test matters.
 */
#include "runtime/diagnostic_log.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "platform/thread_identity.h"
#include "support/scratch_folder.h"

namespace mendrake {
namespace {

constexpr const char* kIdentity = "mendrake-test [1.2.3.4]";

// Binary mode keeps the byte order mark and the CR LF pairs as they are on disk. A file that
// cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A CR LF at the very end yields no extra empty line: "a\r\nb\r\n" gives "a" and "b". A lone CR or
// LF stays inside its line.
std::vector<std::string> SplitCrLf(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find("\r\n");
        lines.emplace_back(text.substr(0, end));
        // Without a further CR LF the whole rest is removed. Adding 2 to npos would wrap round to
        // 1 and drop just one character, so the tail would be split again and again.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 2);
    }
    return lines;
}

// The width is a minimum: Hex(0x2A, 4) gives "002A", while 0x12345 keeps its five digits, as a
// large process id does.
std::string Hex(std::uint32_t value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", width, value);
    return text;
}

// A log in a scratch folder whose clock only moves when the test moves it.
class DiagnosticLogTest : public ::testing::Test {
  protected:
    // Only the path is formed here; the folder install/Logs is left for the log to create.
    DiagnosticLogTest() : logsDir(folder.Path() + "install/Logs/") {}

    // The clock captures the fixture and reads `now` at each call, so a test can move the time of
    // a log that already exists.
    std::unique_ptr<DiagnosticLog> MakeLog() {
        return std::make_unique<DiagnosticLog>(
            DiagnosticLog::Options{logsDir, kIdentity, [this] { return now; }});
    }
    // Creation waits for the first use, so a test can prepare the folder or the clock beforehand,
    // and log.reset() followed by Log() acts as a new run of the program. The check is not
    // synchronised: threads may share the log only once it exists.
    DiagnosticLog& Log() {
        if (!log)
            log = MakeLog();
        return *log;
    }
    std::string FileText() const { return ReadFile(logsDir + "bugreport_2.txt"); }
    std::vector<std::string> FileLines() const {
        const std::string text = FileText();
        // The byte order mark is three bytes long and would otherwise hide the "//----" that
        // starts the first header.
        return SplitCrLf(std::string_view(text).substr(text.starts_with("\xEF\xBB\xBF") ? 3 : 0));
    }
    // The messages of the file without header lines and prefixes; a physical line without a
    // prefix continues the message before it.
    std::vector<std::string> Messages() const {
        std::vector<std::string> messages;
        for (const std::string& line : FileLines()) {
            if (line.starts_with("//----"))
                continue;
            if (const std::size_t prefix = PrefixSize(line); prefix != 0) {
                messages.push_back(line.substr(prefix));
            } else if (!messages.empty()) {
                // SplitCrLf removed the line break, so it is put back; a message of several lines
                // then compares equal to the text that was logged.
                messages.back() += "\r\n" + line;
            } else {
                // Text that belongs to no message is kept under a marker, so a damaged file fails
                // the comparison instead of passing unnoticed.
                messages.push_back("<no prefix> " + line);
            }
        }
        return messages;
    }
    // The length of a line prefix "[yyyy-mm-dd hh:nn:ss.zzz]($THREADID/$PID) " at the start of
    // `line`, or 0 when the line does not start with one.
    static std::size_t PrefixSize(std::string_view line) {
        // '9' a decimal digit, 'X' an upper-case hexadecimal digit, anything else itself.
        constexpr std::string_view shape = "[9999-99-99 99:99:99.999]($XXXXXXXX/$XXXX";
        // The shape is 41 characters long. This check also keeps line[i] within bounds in the loop
        // below.
        if (line.size() < shape.size())
            return 0;
        auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
        for (std::size_t i = 0; i < shape.size(); ++i) {
            const char c = line[i];
            const bool ok = shape[i] == '9'   ? (c >= '0' && c <= '9')
                            : shape[i] == 'X' ? hex(c)
                                              : c == shape[i];
            if (!ok)
                return 0;
        }
        // The shape covers four digits of the process id, and the loop takes any further ones.
        // With four digits the whole prefix is 41 + 2 = 43 characters; with five it is 44.
        std::size_t i = shape.size();
        while (i < line.size() && hex(line[i]))
            ++i;
        return line.substr(i).starts_with(") ") ? i + 2 : 0;
    }
    // Measured on a sample line, since the process id may need more than four digits. The thread
    // id counts as eight digits.
    std::size_t PrefixLength() const {
        return std::string("[2024-08-22 07:49:56.000]($00000000/$" + Hex(ProcessId(), 4) + ") ")
            .size();
    }

    // The order of these members matters. logsDir is built from folder, so folder comes first; log
    // comes last and is destroyed first, while its folder and the clock value it reads still
    // exist.
    test::ScratchFolder folder;
    const std::string logsDir;
    SystemTime now = MakeLocalTime(2024, 8, 22, 7, 49, 56);
    std::unique_ptr<DiagnosticLog> log;
};

TEST_F(DiagnosticLogTest, FirstLineInAFreshFolderCreatesTheFileWithBomAndHeader) {
    Log().Log("Create");
    const std::string text = FileText();
    ASSERT_TRUE(text.starts_with("\xEF\xBB\xBF")) << text;
    EXPECT_TRUE(text.ends_with("Create\r\n"));
    const std::vector<std::string> lines = FileLines();
    ASSERT_EQ(lines.size(), 2u) << text;
    const std::string headerStart =
        "//----------------------- mendrake-test [1.2.3.4] / Started [2024-08-22 07:49:56.000] / "
        "Ticks ";
    const std::string headerEnd = " / PID $" + Hex(ProcessId(), 4);
    ASSERT_TRUE(lines[0].starts_with(headerStart)) << lines[0];
    ASSERT_TRUE(lines[0].ends_with(headerEnd)) << lines[0];
    // Cuts out what lies between the two known ends of the header. The tick count differs from run
    // to run, so it is checked just for being a non-empty run of decimal digits.
    const std::string ticks = lines[0].substr(
        headerStart.size(), lines[0].size() - headerStart.size() - headerEnd.size());
    EXPECT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.find_first_not_of("0123456789"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "[2024-08-22 07:49:56.000]($" + Hex(CurrentThreadId(), 8) + "/$" +
                            Hex(ProcessId(), 4) + ") Create");
}

TEST_F(DiagnosticLogTest, MultiLineMessagesAreWrittenAsTheyAre) {
    // Seven milliseconds must appear as ".007", which shows that the fraction is padded to three
    // digits.
    now += std::chrono::milliseconds(7);
    Log().Log("SQL: SELECT 1\r\nFROM dual");
    EXPECT_TRUE(FileText().ends_with(".007]($" + Hex(CurrentThreadId(), 8) + "/$" +
                                     Hex(ProcessId(), 4) + ") SQL: SELECT 1\r\nFROM dual\r\n"));
}

struct DuplicateCase {
    std::vector<std::string> logged;
    std::vector<std::string> written;
};

// In the first case the third "A" is filtered too, so the notice written for the second one does
// not replace "A" as the text to compare with. "A", "B", "A" shows that older messages are
// forgotten. Case is ignored for ASCII letters but not for accented ones, and an empty first
// message is not a duplicate of the filter's initial state.
TEST_F(DiagnosticLogTest, DuplicateFilterComparesWithTheLastAcceptedMessageOnly) {
    const std::string dup = "Duplicate exception filtered";
    const DuplicateCase cases[] = {
        {{"A", "A", "A"}, {"A", dup, dup}},
        {{"A", "B", "A"}, {"A", "B", "A"}},
        {{"Error in Table", "ERROR IN table"}, {"Error in Table", dup}},
        {{"", ""}, {"", dup}},
        {{"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"}, {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"}},
    };
    for (const DuplicateCase& c : cases) {
        // Each case gets its own folder and log, so neither the file nor the filter carries over
        // from the case before.
        test::ScratchFolder caseFolder;
        DiagnosticLog caseLog({caseFolder.Path(), kIdentity, [this] { return now; }});
        for (const std::string& m : c.logged)
            caseLog.Log(m);
        std::vector<std::string> written;
        // substr(3) skips the byte order mark, and the loop starts at 1 to skip the header.
        const std::vector<std::string> lines =
            SplitCrLf(ReadFile(caseFolder.Path() + "bugreport_2.txt").substr(3));
        for (std::size_t i = 1; i < lines.size(); ++i)
            written.push_back(lines[i].substr(PrefixLength()));
        EXPECT_EQ(written, c.written) << c.logged[0] << " / " << c.logged[1];
    }
}

TEST_F(DiagnosticLogTest, LinesOf10000CharactersAreAlwaysWrittenAndResetTheFilter) {
    const std::size_t prefix = PrefixLength();
    // The limit applies to the line with its prefix. With a prefix of 43 characters the long
    // message has 9957 letters and makes a line of exactly 10000; the short one has 9956 and stays
    // one below.
    const std::string longMessage(10000 - prefix, 'L');
    const std::string shortMessage(9999 - prefix, 'S');
    // 5000 two-byte characters: 10000 bytes, but far fewer than 10000 characters.
    std::string wideMessage;
    for (int i = 0; i < 5000; ++i)
        wideMessage += "\xC3\xA9";

    // Both long messages are written in full, while the second short one is filtered. The second
    // wide one is filtered as well: its line has more than 10000 bytes but, with a prefix of 43,
    // just 5043 characters, so characters are what counts.
    for (const std::string& m : {longMessage, longMessage, shortMessage, shortMessage, wideMessage,
                                 wideMessage, longMessage, std::string("x")}) {
        Log().Log(m);
    }
    const std::string dup = "Duplicate exception filtered";
    EXPECT_EQ(Messages(), (std::vector<std::string>{longMessage, longMessage, shortMessage, dup,
                                                    wideMessage, dup, longMessage, "x"}));

    // After a long line, the same short message as before it counts as new.
    Log().Log("x");
    // The "x" before this line repeats the last message of the loop and becomes the notice. The
    // long line clears the filter, so the next "x" is written out, and the file ends with notice,
    // long line, "x".
    Log().Log(longMessage);
    Log().Log("x");
    const std::vector<std::string> messages = Messages();
    EXPECT_EQ(messages.back(), "x");
    EXPECT_EQ(messages[messages.size() - 3], dup);
}

TEST_F(DiagnosticLogTest, ASecondRunAppendsWithItsOwnHeader) {
    Log().Log("first run");
    // Destroys the first log; the next Log() opens a second one on the same file.
    log.reset();
    now += std::chrono::hours(1);
    Log().Log("second run");

    const std::string text = FileText();
    EXPECT_EQ(text.find("\xEF\xBB\xBF"), 0u);
    // Searching from offset 1 finds a second byte order mark anywhere behind the first, as a
    // careless append would leave.
    EXPECT_EQ(text.find("\xEF\xBB\xBF", 1), std::string::npos);
    const std::vector<std::string> lines = FileLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0].find("Started [2024-08-22 07:49:56.000]") != std::string::npos);
    EXPECT_TRUE(lines[1].ends_with(" first run"));
    EXPECT_TRUE(lines[2].find("Started [2024-08-22 08:49:56.000]") != std::string::npos);
    EXPECT_TRUE(lines[3].ends_with(" second run"));
}

// The window tested here is 328320 milliseconds, that is 328.32 seconds. Traces at 0, 60 and 120
// seconds use up the three; the calls at 240 and at exactly 328.32 seconds get the notice instead,
// and one millisecond later a trace is allowed again.
TEST_F(DiagnosticLogTest, AtMostThreeStackTracesPerWindowOf32832Seconds) {
    const std::string maxStack = "StackTrace not generated due to maxstack hit";
    // The number in the text makes each message differ from the last, so the duplicate filter
    // stays out of this test.
    auto logged = [&](int i) {
        Log().LogWithStack("E" + std::to_string(i));
        return Messages().back();
    };
    const SystemTime start = now;
    for (int i = 1; i <= 3; ++i) {
        now = start + std::chrono::seconds(60 * (i - 1));
        const std::string message = logged(i);
        EXPECT_TRUE(message.starts_with("E" + std::to_string(i) + "\r\n#0 ")) << message;
        EXPECT_NE(message.find("diagnostic_log_test.cpp:"), std::string::npos) << message;
    }
    now = start + std::chrono::seconds(240);
    EXPECT_EQ(logged(4), "E4\r\n" + maxStack);
    now = start + std::chrono::milliseconds(328320);  // not yet more than the window
    EXPECT_EQ(logged(5), "E5\r\n" + maxStack);
    now += std::chrono::milliseconds(1);
    EXPECT_TRUE(logged(6).starts_with("E6\r\n#0 "));
    now += std::chrono::seconds(1);
    // This tells a restarted count from a sliding window: E2, E3 and E6 all lie within the last
    // 328.32 seconds, so a sliding window would refuse E7.
    EXPECT_TRUE(logged(7).starts_with("E7\r\n#0 "));
}

namespace repair {
// The nested namespace gives the expected class name several levels, all of which must appear in
// the log.
struct BrokenRowError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
}  // namespace repair

TEST_F(DiagnosticLogTest, ExceptionsShowTheirDynamicClassNameAndContext) {
    const repair::BrokenRowError error("row 7 is damaged");
    // Passed through a reference to the base class, so the name logged has to come from the
    // object's dynamic type.
    const std::exception& asBase = error;
    // An empty context adds nothing before the class name; the next call shows a context as
    // "[DumpUsers] ".
    Log().LogException(asBase, "");
    Log().LogException(std::out_of_range("index 9"), "DumpUsers");
    const std::vector<std::string> messages = Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[0].starts_with(
        "mendrake::(anonymous namespace)::repair::BrokenRowError: row 7 is damaged\r\n#0 "))
        << messages[0];
    EXPECT_TRUE(messages[1].starts_with("[DumpUsers] std::out_of_range: index 9\r\n#0 "))
        << messages[1];
}

TEST_F(DiagnosticLogTest, LogsFileNameFormatsTheTimeStampIntoThePattern) {
    EXPECT_EQ(Log().FileName("DumpUsers - %s.txt", false, MakeLocalTime(2024, 8, 22, 7, 49, 56)),
              logsDir + "DumpUsers - 2024-08-22 07-49-56.txt");
    // With false as the second argument the name is formed but no folder is created.
    EXPECT_FALSE(std::filesystem::exists(logsDir));

    // Zero means now; a backslash between folders becomes "/"; the folder is created on request.
    now = MakeLocalTime(2025, 1, 2, 3, 4, 5);
    // Besides the time stamp for "%s", the pattern turns "%%" into a single "%".
    const std::string path = Log().FileName("DBTableDump\\%s\\users 100%%.txt", true, {});
    EXPECT_EQ(path, logsDir + "DBTableDump/2025-01-02 03-04-05/users 100%.txt");
    EXPECT_TRUE(std::filesystem::is_directory(logsDir + "DBTableDump/2025-01-02 03-04-05"));

    EXPECT_THROW(Log().FileName("", false, {}), std::invalid_argument);
}

TEST_F(DiagnosticLogTest, PendingLinesSurviveAnUnwritableFolderAndAreWrittenInOrderLater) {
    // A file where a parent folder should be makes the folder impossible to create, even for root.
    const std::string blocker = folder.Path() + "install";
    std::ofstream(blocker) << "not a folder";
    Log().Log("one");
    Log().Log("two");
    EXPECT_EQ(Log().PendingLineCount(), 3u);  // the header and both lines
    EXPECT_FALSE(Log().Flush(0, 0));
    EXPECT_FALSE(Log().Flush(3, 1));

    std::filesystem::remove(blocker);
    // No Flush is needed: the next logged line first writes out everything that was waiting, in
    // its original order.
    Log().Log("three");
    EXPECT_EQ(Log().PendingLineCount(), 0u);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_TRUE(FileLines()[0].starts_with("//----"));
    // With nothing pending, Flush reports success.
    EXPECT_TRUE(Log().Flush(0, 0));
}

// A full disk cuts a write short: what reached the file stays there once, and the rest follows
// when there is room again (no line written twice, none lost, none cut).
TEST_F(DiagnosticLogTest, AWriteCutShortByAFullDiskIsCompletedWithoutRepeats) {
    const std::string install = folder.Path() + "install";
    std::filesystem::create_directories(install);
    if (::geteuid() != 0 ||
        ::mount("tmpfs", install.c_str(), "tmpfs", 0, "size=16k,mode=0755") != 0) {
        GTEST_SKIP() << "needs root to mount a small file system";
    }
    // Its destructor also runs when an ASSERT leaves the test early, and before the fixture
    // removes the scratch folder. MNT_DETACH lets the unmount go ahead even if a file there is
    // still open.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{install};

    std::vector<std::string> sent;
    std::size_t firstPending = 0;
    for (int i = 0; i < 40; ++i) {
        // The filler grows from 700 to 1207 letters, about 38000 bytes in all, which overfills 16
        // KiB but fits easily into 1 MiB. Varying lengths and letters make a repeated or cut piece
        // show up in the comparison.
        sent.push_back("line " + std::to_string(i) + " " + std::string(700 + i * 13, 'a' + i % 26));
        Log().Log(sent.back());
        // Holds the number of lines sent when the first one stayed pending, counted from 1, so
        // that 0 can mean the disk never filled up.
        if (firstPending == 0 && Log().PendingLineCount() > 0)
            firstPending = sent.size();
    }
    ASSERT_GT(firstPending, 0u) << "the file system never filled up";
    // The remount raises the size limit and keeps the files, so the log can continue behind the
    // partly written line.
    ASSERT_EQ(::mount("tmpfs", install.c_str(), "tmpfs", MS_REMOUNT, "size=1m,mode=0755"), 0);
    EXPECT_TRUE(Log().Flush(0, 0));
    EXPECT_EQ(Messages(), sent);
}

TEST_F(DiagnosticLogTest, LinesOfTwoThreadsNeverInterleave) {
    constexpr int kLinesPerThread = 500;
    auto writer = [&](char tag) {
        for (int i = 0; i < kLinesPerThread; ++i) {
            Log().Log(std::string(1, tag) + std::to_string(i) + std::string(200, tag));
        }
    };
    Log();  // created before the threads start
    std::thread first(writer, 'a');
    std::thread second(writer, 'b');
    first.join();
    second.join();

    // next[who] is the number expected from that thread. The threads may alternate freely, but
    // each message must be whole and each thread's numbers must run from 0 without a gap.
    int next[2] = {0, 0};
    for (const std::string& m : Messages()) {
        const int who = m[0] == 'a' ? 0 : 1;
        const char tag = who == 0 ? 'a' : 'b';
        ASSERT_EQ(m, std::string(1, tag) + std::to_string(next[who]) + std::string(200, tag));
        ++next[who];
    }
    EXPECT_EQ(next[0], kLinesPerThread);
    EXPECT_EQ(next[1], kLinesPerThread);
}

// Kept out of line so that it has a stack frame of its own; the test looks for its name in the
// recorded stack.
[[gnu::noinline]] void SpinUntil(const std::atomic<bool>& stop) {
    while (!stop.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(DiagnosticLogTest, TerminateThreadRecordsTheStackAndReportsThatLinuxCannotKillAThread) {
    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> id{0};
    // The name is set before the id is published, so once the loop below sees an id other than 0,
    // the name is in place too.
    std::thread hung([&] {
        SetCurrentThreadName("Hung worker");
        id = CurrentThreadId();
        SpinUntil(stop);
    });
    while (id == 0)
        std::this_thread::yield();

    // The thread goes on running after this call. The handle 1234 and exit code 7 are expected
    // back as plain text in the message.
    EXPECT_EQ(Log().TerminateThread(id, 1234, 7), ENOTSUP);
    // The thread refers to `stop` and `id` on this stack frame, so it is ended and joined before
    // any ASSERT can leave the test.
    stop = true;
    hung.join();

    const std::vector<std::string> messages = Messages();
    ASSERT_EQ(messages.size(), 2u);
    // The id appears in decimal and in hexadecimal with at least four digits: 4660 is shown as
    // "4660/$1234".
    EXPECT_TRUE(messages[0].starts_with(
        "TerminateThread(Handle: 1234, ExitCode: 7) (ID: " + std::to_string(id) + "/$" +
        Hex(id, 4) + ", Name: Hung worker)\r\n#0 "))
        << messages[0];
    const std::string terminated = "Thread terminated(" + std::to_string(ENOTSUP) +
                                   "): " + std::strerror(ENOTSUP) + "\r\nCallStack: \r\n#";
    EXPECT_TRUE(messages[1].starts_with(terminated)) << messages[1];
    EXPECT_NE(messages[1].find("SpinUntil"), std::string::npos) << messages[1];

    // A thread that has ended is left alone and nothing is logged.
    EXPECT_EQ(Log().TerminateThread(id, 1234, 7), 0);
    EXPECT_EQ(Messages().size(), 2u);
}

}  // namespace
}  // namespace mendrake
