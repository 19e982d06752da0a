// What a lock wait shows of the session holding the lock: never a literal of its query, which can
// hold a secret, but the kind of statement and the objects it names.
#include "db/lock_wait_text.h"

#include <gtest/gtest.h>

namespace mendrake {
namespace {

TEST(LockWaitTextTest, StringLiteralsAreHiddenAndTheStatementStays) {
    const struct {
        const char* query;
        const char* shown;
    } cases[] = {
        {"ALTER ROLE bob PASSWORD 'hunter2'", "ALTER ROLE bob PASSWORD '\u2026'"},
        {"UPDATE big SET x = 1 WHERE id = 7", "UPDATE big SET x = 1 WHERE id = 7"},
        {"UPDATE t SET s = 'it''s mine', u = 'x' WHERE k = 'y'",
         "UPDATE t SET s = '\u2026', u = '\u2026' WHERE k = '\u2026'"},
        // An E string ends only at a quote that no backslash escapes.
        {"SELECT E'a\\'b' FROM t", "SELECT '\u2026' FROM t"},
        {"SELECT $$a 'b' c$$, $x$ $$ $x$ FROM t", "SELECT '\u2026', '\u2026' FROM t"},
        // Parameters and names with dollars are no quotes.
        {"UPDATE a$b SET c = $1", "UPDATE a$b SET c = $1"},
        // A quoted name is an object; a quote inside it opens nothing.
        {"LOCK TABLE \"it's\" IN ACCESS EXCLUSIVE MODE",
         "LOCK TABLE \"it's\" IN ACCESS EXCLUSIVE MODE"},
        // The server shows only the start of a long query: a literal cut short is hidden to the
        // end.
        {"INSERT INTO secrets VALUES ('abcdef", "INSERT INTO secrets VALUES ('\u2026'"},
        {"SELECT $t$ cut", "SELECT '\u2026'"},
        // Comments can say anything; they are left out.
        {"SELECT 1 -- password hunter2\nFROM t", "SELECT 1 FROM t"},
        {"SELECT /* pw: /* nested */ hunter2 */ 1", "SELECT 1"},
        {"  VACUUM\t\tbig  ", "VACUUM big"},
        // On one line, a quoted name's line break included.
        {"SELECT *\r\n  FROM \"odd\n name\"\n", "SELECT * FROM \"odd name\""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QueryShownInLockWait(c.query), c.shown) << c.query;
}

TEST(LockWaitTextTest, EveryLineNamingABlockerShowsItsQueryHidden) {
    const LockBlocker blocker{4711, "psql", "ALTER ROLE bob PASSWORD 'hunter2'"};
    const std::string shown = "PID 4711 (psql): ALTER ROLE bob PASSWORD '\u2026'";
    EXPECT_EQ(LockBlockerText(blocker), shown);
    EXPECT_EQ(LockWaitBeganLine(5123, blocker),
              "Lock wait began: PID 5123 waits for a lock held by " + shown);
    EXPECT_EQ(LockTimeoutMessage(std::chrono::seconds(2), blocker),
              "The statement waited more than 2 s for a lock held by " + shown);
}

}  // namespace
}  // namespace mendrake
