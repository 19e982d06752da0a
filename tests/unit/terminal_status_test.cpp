// The status line of mendrake-cli on a terminal: what the terminal ends up showing is read back
// by replaying the written bytes on a small model of a terminal (CR, erase to end of line, LF).
#include "cli/terminal_status.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

namespace mendrake::cli {
namespace {

// The screen after the bytes: one string per line; "\r" moves to column 0, "\x1b[K" erases
// from the cursor to the end of the line, "\n" starts the next line.
std::vector<std::string> Screen(const std::string& bytes) {
    std::vector<std::string> lines{""};
    std::size_t column = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::string& line = lines.back();
        if (bytes.compare(i, 3, "\x1b[K") == 0) {
            line.resize(std::min(line.size(), column));
            i += 2;
        } else if (bytes[i] == '\r') {
            column = 0;
        } else if (bytes[i] == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            if (column < line.size())
                line[column] = bytes[i];
            else
                line.push_back(bytes[i]);
            ++column;
        }
    }
    return lines;
}

StatementProgress Vacuum(std::int64_t done) {
    StatementProgress p;
    p.command = "VACUUM";
    p.relation = "public.big";
    p.phase = "scanning heap";
    p.done = done;
    p.total = 400;
    p.unit = "blocks";
    return p;
}

TEST(TerminalStatusTest, LinesStayAboveOneStatusLineThatIsRedrawnInPlace) {
    std::ostringstream out;
    {
        TerminalStatus status(out, [] { return 80; });
        status.Line("[t] SQL: VACUUM");
        status.Progress(Vacuum(100));
        EXPECT_EQ(
            Screen(out.str()),
            (std::vector<std::string>{"[t] SQL: VACUUM",
                                      "VACUUM public.big: scanning heap 25% (100 of 400 blocks)"}));
        status.Progress(Vacuum(300));
        status.Line("[t] Waiting");
        EXPECT_EQ(
            Screen(out.str()),
            (std::vector<std::string>{"[t] SQL: VACUUM", "[t] Waiting",
                                      "VACUUM public.big: scanning heap 75% (300 of 400 blocks)"}));
        // A shorter text leaves nothing of the longer one behind.
        StatementProgress shorter;
        shorter.command = "ANALYZE";
        status.Progress(shorter);
        EXPECT_EQ(Screen(out.str()).back(), "ANALYZE");
        status.Progress(std::nullopt);
        status.Line("[t] Affected rows: 0");
        EXPECT_EQ(Screen(out.str()), (std::vector<std::string>{"[t] SQL: VACUUM", "[t] Waiting",
                                                               "[t] Affected rows: 0", ""}));
        status.Progress(Vacuum(0));
    }
    // The status line left standing goes when the output ends.
    EXPECT_EQ(Screen(out.str()).back(), "");
}

TEST(TerminalStatusTest, TheStatusLineNeverWrapsNorSplitsACharacter) {
    struct Case {
        int columns;
        std::string query;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {20, "SELECT 1", "Waiting for a lock "},  // 19 characters fit
        {40, "UPDATE ä", "Waiting for a lock held by PID 7: UPDAT"},
        {45, "UPDATE \xc3\xa4\xc3\xa4",
         "Waiting for a lock held by PID 7: UPDATE \xc3\xa4\xc3\xa4"},
        {43, "UPDATE \xc3\xa4\xc3\xa4", "Waiting for a lock held by PID 7: UPDATE \xc3\xa4"},
        // Line breaks of a query would break the line in two; the blocker's query is shown with
        // its blanks folded into one.
        {80, "UPDATE t\r\nSET a=1", "Waiting for a lock held by PID 7: UPDATE t SET a=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        std::ostringstream out;
        TerminalStatus status(out, [&] { return c.columns; });
        StatementProgress waiting;
        waiting.blocker = LockBlocker{7, "", c.query};
        status.Progress(waiting);
        EXPECT_EQ(Screen(out.str()).back(), c.shown);
    }
}

TEST(TerminalStatusTest, LinesAndProgressFromTwoThreadsNeverInterleave) {
    std::ostringstream out;
    {
        TerminalStatus status(out, [] { return 80; });
        std::thread progress([&] {
            for (int i = 0; i < 2000; ++i)
                status.Progress(Vacuum(i % 400));
        });
        for (int i = 0; i < 2000; ++i)
            status.Line("[t] line " + std::to_string(i));
        progress.join();
        status.Progress(std::nullopt);
    }
    const auto screen = Screen(out.str());
    ASSERT_EQ(screen.size(), 2001u);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(screen[static_cast<std::size_t>(i)], "[t] line " + std::to_string(i));
    EXPECT_EQ(screen.back(), "");
}

}  // namespace
}  // namespace mendrake::cli
