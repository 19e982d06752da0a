// CTest fixture: test_server

// The physical connection against the real server: parameter markers, bytes, notices, scripts,
// streaming, failures and the password's absence from every message.
#include "db/pg_connection.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "db/db_errors.h"
#include "db/quoted_sql.h"
#include "db/sql_trace.h"
#include "runtime/diagnostic_log.h"
#include "support/temp_folder.h"
#include "support/test_connection.h"
#include "support/test_database.h"

namespace mendrake::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs PgConnection against a live server. Each test opens its connections with Options(), sends
// SQL with DbValue parameters and optional FieldType declarations, and reads the PgResult as text
// or as typed values. The fixture's db works beside it over a connection of its own: it prepares
// tables, changes settings, ends a backend and reads back what was committed. The exception type
// is part of what is tested: DbDevError for parameters that are refused, DbServerError for
// statements the server rejects, DbConnectError for a failed connect and DbConnectionLostError for
// a dead session.
class PgConnectionTest : public DatabaseTest {
  protected:
    // The argument is a copy, so a test fills in just the fields it wants to differ, such as a
    // wrong password. The application name is overwritten here whatever the caller set.
    ConnectionOptions Options(TestConnection connection = {}) const {
        connection.appName = "pg_connection_test";
        return TestConnectionOptions(db, connection);
    }
};

TEST_F(PgConnectionTest, NamedParametersReachTheServerByPosition) {
    PgConnection conn(Options());
    // Params holds one value per distinct name, in order of first appearance, so a repeated name
    // does not use up another value: :a + :a + :b with {2, 3} gives 2 + 2 + 3 = 7. A colon inside
    // a literal, a quoted identifier, a dollar-quoted string or a comment (nested ones included)
    // is plain text, and "::" is a cast. A marker wrongly seen in one of those places would ask
    // for a value the case does not supply.
    struct Case {
        const char* sql;
        std::vector<DbValue> params;
        const char* expected;
    } cases[] = {
        {"SELECT :a::text || '-' || :b::text", {"x", "y"}, "x-y"},
        {"SELECT :a::int + :a::int + :b::int", {2, 3}, "7"},
        {"SELECT ':no' || :yes::text", {"!"}, ":no!"},
        {"SELECT 'it''s' || :v::text -- :no\n", {"?"}, "it's?"},
        {"SELECT E'\\'' || :v::text /* :no /* :no */ */", {"x"}, "'x"},
        {"SELECT $q$:no$q$ || $$:no$$ || :v::text", {"y"}, ":no:noy"},
        {"SELECT (:j)::json->>'k'", {"{\"k\":\"v\"}"}, "v"},
        {"SELECT \"col:x\" FROM (SELECT :v::text AS \"col:x\") s", {"z"}, "z"},
        {"SELECT :v::text & 'ignored'::text IS NULL", {DbValue::Null()}, ""},
    };
    for (const auto& c : cases) {
        // The SQL text itself selects this branch, so any case added with an ampersand in it is
        // expected to fail on the server.
        if (std::string_view(c.sql).find('&') != std::string_view::npos) {
            // "&" reaches the server unchanged: there is no text & text operator.
            EXPECT_THROW(conn.Exec(c.sql, c.params), DbServerError) << c.sql;
            continue;
        }
        PgResult r = conn.Exec(c.sql, c.params);
        ASSERT_EQ(r.RowCount(), 1) << c.sql;
        EXPECT_EQ(r.Text(0, 0), c.expected) << c.sql;
    }
}

TEST_F(PgConnectionTest, ParameterTypesFromValuesAndDeclarations) {
    PgConnection conn(Options());
    auto guid = *DbGuid::Parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    // Values and types run in parallel with :a to :e. With ftUnknown the value decides the type:
    // 5000000000 does not fit 32 bits and arrives as bigint. The last one is the text "12", which
    // its declaration turns into an integer.
    DbValue values[] = {true, std::int64_t{5000000000}, 0.1, guid, DbValue("12")};
    FieldType types[] = {FieldType::ftUnknown, FieldType::ftUnknown, FieldType::ftUnknown,
                         FieldType::ftUnknown, FieldType::ftInteger};
    PgResult r = conn.Exec(
        "SELECT pg_typeof(:a)::text, pg_typeof(:b)::text, :c = 0.1::float8, :d::text, "
        "pg_typeof(:e)::text, :a, :b, :d",
        values, types);
    EXPECT_EQ(r.Text(0, 0), "boolean");
    EXPECT_EQ(r.Text(0, 1), "bigint");
    EXPECT_EQ(r.Text(0, 2), "t");
    EXPECT_EQ(r.Text(0, 3), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(r.Text(0, 4), "integer");
    EXPECT_EQ(r.Value(0, 5), DbValue(true));
    EXPECT_EQ(r.Value(0, 6), DbValue(std::int64_t{5000000000}));
    EXPECT_EQ(r.Value(0, 7), DbValue(guid));
    // Two names with one value is the caller's mistake, so it must surface as DbDevError and not
    // as an error from the server.
    EXPECT_THROW(conn.Exec("SELECT :a, :b", std::vector<DbValue>{1}), DbDevError);
}

// Texts that the server's array syntax gives a meaning of their own, each of which must come
// back as it was sent; the server's own reading (unnest, ARRAY[...] of ordinary literals) is the
// reference.
const std::vector<DbValue> kAwkwardTexts = {"",        "NULL",
                                            "null",    "NULL ",
                                            "\"",      "\\",
                                            "\\\"",    ",",
                                            "{",       "}",
                                            "{a,b}",   "a,b",
                                            "a b",     "  padded  ",
                                            "a\"b\\c", "'",
                                            "$1",      "line\nbreak\ttab",
                                            "żółw €",  DbValue::Null(),
                                            "\\N",     "{\"x\"}",
                                            "}{",      "plain"};

TEST_F(PgConnectionTest, TextArrayParametersArriveElementByElement) {
    // The reference array is spelled with ordinary quoted literals, so it does not depend on the
    // array encoding under test. An error in that encoding cannot cancel itself out in the
    // comparison below.
    std::string serverBuilt = "ARRAY[";
    for (std::size_t i = 0; i < kAwkwardTexts.size(); ++i) {
        serverBuilt += i > 0 ? ", " : "";
        serverBuilt +=
            kAwkwardTexts[i].IsNull() ? "NULL" : QuotedSQLStr(kAwkwardTexts[i].AsString());
    }
    serverBuilt += "]::text[]";
    // Prepared and unprepared execution must both deliver the same elements, so the whole set runs
    // once for each on a fresh connection.
    for (bool prepare : {false, true}) {
        SCOPED_TRACE(prepare ? "prepared" : "unprepared");
        PgConnection conn(Options());
        conn.SetPrepareStatements(prepare);
        const std::vector<DbValue> whole{DbValue(kAwkwardTexts)};
        // The ordinality column fixes the order, so row r belongs to element r of the list. IS
        // NULL has a column of its own because coalesce turns both a NULL and an empty string into
        // ''; without it the two would look the same.
        PgResult rows = conn.Exec(
            "SELECT x IS NULL, coalesce(x, '') FROM unnest(:a::text[]) WITH ORDINALITY AS u(x, n) "
            "ORDER BY n",
            whole);
        ASSERT_EQ(rows.RowCount(), int(kAwkwardTexts.size()));
        for (int r = 0; r < rows.RowCount(); ++r) {
            const DbValue& sent = kAwkwardTexts[std::size_t(r)];
            EXPECT_EQ(rows.Text(r, 0), sent.IsNull() ? "t" : "f") << "element " << r + 1;
            EXPECT_EQ(rows.Text(r, 1), sent.IsNull() ? "" : sent.AsString()) << "element " << r + 1;
        }
        // Array equality in PostgreSQL treats two NULL elements as equal, so the result is a plain
        // "t" although the list holds a NULL. The marker has no cast here, which makes pg_typeof
        // show the type that the parameter itself was given.
        PgResult compared = conn.Exec("SELECT :a = " + serverBuilt + ", pg_typeof(:a)", whole);
        EXPECT_EQ(compared.Text(0, 0), "t");
        EXPECT_EQ(compared.Text(0, 1), "text[]");
        // Alone in its array too, where nothing stands between it and the braces.
        for (const DbValue& element : kAwkwardTexts) {
            // The length tells an array holding one empty string from an empty array: array_length
            // is 1 for {""} but NULL for {}.
            PgResult one = conn.Exec(
                "SELECT array_length(:a::text[], 1), (:a::text[])[1] IS NULL, (:a::text[])[1]",
                std::vector<DbValue>{DbValue(std::vector{element})});
            EXPECT_EQ(one.Text(0, 0), "1") << element.ToText();
            EXPECT_EQ(one.Text(0, 1), element.IsNull() ? "t" : "f") << element.ToText();
            EXPECT_EQ(one.Text(0, 2), element.IsNull() ? "" : element.AsString());
        }
    }
}

TEST_F(PgConnectionTest, ArrayParameterTypesFromElementsAndDeclarations) {
    PgConnection conn(Options());
    using Elements = std::vector<DbValue>;
    const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    const std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    // A declared type overrides what the elements suggest. For example {"7", 8} mixes text and
    // integer, yet declared as ftLargeint it becomes a bigint[] whose first element plus 1 is 8.
    // The same kind of mix without a declaration is among the refused cases further down.
    const struct {
        Elements elements;
        FieldType declared;
        const char* sql;
        const char* expected;
    } cases[] = {
        {{1, DbValue::Null(), lowest, highest, 0, -1},
         FieldType::ftUnknown,
         "SELECT pg_typeof(:a)::text || ' ' || "
         "(:a = ARRAY[1, NULL, -9223372036854775808, 9223372036854775807, 0, -1]::bigint[])::text",
         "bigint[] true"},
        {{"x"}, FieldType::ftUnknown, "SELECT pg_typeof(:a)::text", "text[]"},
        {{1, 22}, FieldType::ftString, "SELECT pg_typeof(:a)::text || ' ' || (:a)[2]", "text[] 22"},
        {{"7", 8},
         FieldType::ftLargeint,
         "SELECT pg_typeof(:a)::text || ' ' || (:a)[1] + 1",
         "bigint[] 8"},
        {{1}, FieldType::ftInteger, "SELECT pg_typeof(:a)::text", "integer[]"},
        {{1}, FieldType::ftSmallint, "SELECT pg_typeof(:a)::text", "smallint[]"},
        {{},
         FieldType::ftLargeint,
         "SELECT pg_typeof(:a)::text || ' ' || cardinality(:a)",
         "bigint[] 0"},
        // Nothing to tell the type by: the cast in the text decides.
        {{},
         FieldType::ftUnknown,
         "SELECT cardinality(:a::bigint[]) || ' ' || (:a::text[] = '{}'::text[])",
         "0 true"},
        {{DbValue::Null(), DbValue()},
         FieldType::ftUnknown,
         "SELECT array_length(:a::bigint[], 1) || ' ' || (:a::bigint[] = ARRAY[NULL, "
         "NULL]::bigint[])",
         "2 true"},
    };
    for (const auto& c : cases) {
        // The whole list is wrapped in one DbValue: it is a single array parameter, not one
        // parameter per element.
        const std::vector<DbValue> params{DbValue(c.elements)};
        const FieldType types[] = {c.declared};
        EXPECT_EQ(conn.Exec(c.sql, params, types).Text(0, 0), c.expected) << c.sql;
    }
    // An element the server would read as another number, or no number at all, is refused.
    EXPECT_THROW(conn.Exec("SELECT :a::int[]", std::vector<DbValue>{DbValue(Elements{99999999999})},
                           std::vector{FieldType::ftInteger}),
                 DbServerError);

    // These lists must fail with DbDevError, unlike the out-of-range integer above, where the text
    // is well formed and the server does the refusing.
    const struct {
        Elements elements;
        FieldType declared;
    } refused[] = {
        {{1, "a"}, FieldType::ftUnknown},                  // integers and text undeclared
        {{true}, FieldType::ftUnknown},                    // not an integer or text
        {{1.5}, FieldType::ftLargeint},                    // the same, declared
        {{Elements{1}}, FieldType::ftUnknown},             // nested
        {{1}, FieldType::ftBoolean},                       // no such array declaration
        {{std::string("a\0b", 3)}, FieldType::ftUnknown},  // NUL cannot travel as text
    };
    for (const auto& c : refused) {
        const std::vector<DbValue> params{DbValue(c.elements)};
        const FieldType types[] = {c.declared};
        EXPECT_THROW(conn.Exec("SELECT :a::text", params, types), DbDevError)
            << DbValue(c.elements).ToText();
    }
    // A refused parameter must leave the connection usable, with nothing pending that would
    // disturb the next statement.
    EXPECT_EQ(conn.Exec("SELECT 1").Text(0, 0), "1");
}

TEST_F(PgConnectionTest, APageOfChangesGoesAsOneUpdateFromUnnest) {
    // The table is created over db's connection, so the role named in the GRANT needs explicit
    // rights before it can update it. SELECT is needed as well as UPDATE because the WHERE clause
    // reads pages.id.
    db.Exec(
        "CREATE TABLE pages (id bigint PRIMARY KEY, note text);"
        "INSERT INTO pages SELECT g, 'old ' || g FROM generate_series(1, 6) g;"
        "GRANT SELECT, UPDATE ON pages TO \"Skyfold\"");
    PgConnection conn(Options());
    // The two arrays are matched by position: 2 gets "a,b", 4 gets NULL, 5 gets the quotes and
    // backslash, 6 gets the word NULL. They must have equal length, since unnest pads the shorter
    // one with NULLs and would blank a note without any error.
    const std::vector<DbValue> params{
        DbValue(std::vector<DbValue>{2, 4, 5, 6}),
        DbValue(std::vector<DbValue>{"a,b", DbValue::Null(), "\"q\" \\", "NULL"})};
    PgResult updated = conn.Exec(
        "UPDATE pages SET note = u.note FROM unnest(:ids::bigint[], :notes::text[]) AS u(id, note) "
        "WHERE pages.id = u.id",
        params);
    EXPECT_EQ(updated.AffectedRows(), 4);
    EXPECT_EQ(db.Rows("SELECT id, coalesce(note, '<null>') FROM pages ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"1", "old 1"},
                                                     {"2", "a,b"},
                                                     {"3", "old 3"},
                                                     {"4", "<null>"},
                                                     {"5", "\"q\" \\"},
                                                     {"6", "NULL"}}));
}

TEST_F(PgConnectionTest, ResultValuesAreTypedByColumn) {
    PgConnection conn(Options());
    // AT TIME ZONE 'UTC' makes the timestamptz column independent of the session's time zone:
    // 07:49:56+02 is 05:49:56 in UTC.
    PgResult r = conn.Exec(
        "SELECT NULL::int, true, 7::int2, 1.5::float8, 12.30::numeric, 'txt'::text, "
        "'\\x00ff'::bytea, '2024-08-22 07:49:56.5'::timestamp, "
        "'2024-08-22 07:49:56+02'::timestamptz AT TIME ZONE 'UTC', 'infinity'::timestamp");
    EXPECT_TRUE(r.Value(0, 0).IsNull());
    EXPECT_EQ(r.Value(0, 1), DbValue(true));
    EXPECT_EQ(r.Value(0, 2), DbValue(7));
    EXPECT_EQ(r.Value(0, 3), DbValue(1.5));
    EXPECT_EQ(r.Value(0, 4), DbValue("12.30"));  // numeric stays exact
    EXPECT_EQ(r.Value(0, 5), DbValue("txt"));
    // The explicit length of 2 is needed because the first byte is NUL, which would otherwise end
    // the literal at once.
    EXPECT_EQ(r.Value(0, 6), DbValue(DbBytes{std::string("\0\xff", 2)}));
    EXPECT_EQ(r.Value(0, 7).ToText(), "2024-08-22 07:49:56.5");
    EXPECT_EQ(r.Value(0, 8).ToText(), "2024-08-22 05:49:56");
    // Infinity has no calendar date or time to break down into, so the value comes back as its
    // text.
    EXPECT_EQ(r.Value(0, 9), DbValue("infinity"));
}

TEST_F(PgConnectionTest, ByteaRoundTripOfEveryByteValue) {
    PgConnection conn(Options());
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    all += all;  // and each byte after every other kind of neighbour once more
    conn.Exec("CREATE TEMP TABLE blobs (id int, data bytea)");
    std::vector<DbValue> params{1, DbBytes{all}};
    EXPECT_EQ(conn.Exec("INSERT INTO blobs VALUES (:id, :data)", params).AffectedRows(), 1);
    PgResult r = conn.Exec("SELECT data, length(data), md5(data) FROM blobs");
    // Compares all 512 bytes, that is the 256 values twice over, so a NUL, quote or backslash that
    // was dropped or escaped twice would show up.
    EXPECT_EQ(r.Value(0, 0).AsBytes().data, all);
    EXPECT_EQ(r.Text(0, 1), "512");
    // Declared as a blob, text is sent as its bytes too.
    std::vector<DbValue> asText{DbValue(std::string(all.substr(1, 255)))};
    FieldType blob[] = {FieldType::ftBlob};
    // Bytes 1 to 255 in a row are not valid UTF-8 from 128 on, so the count of 255 depends on the
    // declaration sending them as binary data.
    EXPECT_EQ(conn.Exec("SELECT length(:d)", asText, blob).Text(0, 0), "255");
}

TEST_F(PgConnectionTest, ScriptReportsItsLastStatementsCount) {
    PgConnection conn(Options());
    // Several statements go in one call without parameters. The INSERT touches 10 rows and the
    // UPDATE the three with x of 1, 2 and 3, so a result of 3 shows that the last count wins and
    // that counts are not added up.
    PgResult r = conn.Exec(
        "CREATE TEMP TABLE s (x int);\n"
        "INSERT INTO s SELECT generate_series(1, 10);\n"
        "-- a comment line\n"
        "UPDATE s SET x = x + 1 WHERE x <= 3;\n");
    EXPECT_EQ(r.AffectedRows(), 3);
    EXPECT_EQ(conn.Exec("SET work_mem = '8MB'").AffectedRows(), 0);  // no count: 0
    EXPECT_EQ(conn.Exec("").AffectedRows(), 0);
}

TEST_F(PgConnectionTest, ServerErrorsCarryMessageAndSqlState) {
    PgConnection conn(Options());
    try {
        conn.Exec("SELECT * FROM no_such_table");
        FAIL() << "no error";
    } catch (const DbServerError& e) {
        // 42P01 is PostgreSQL's code for an undefined table. Unlike the message text, it does not
        // change with the server's language.
        EXPECT_EQ(e.SqlState(), "42P01");
        EXPECT_THAT(e.what(), HasSubstr("relation \"no_such_table\" does not exist"));
    }
    // The connection stays usable after an ordinary error.
    EXPECT_EQ(conn.Exec("SELECT 1").Text(0, 0), "1");
}

TEST_F(PgConnectionTest, NoticesGoToTheDiagnosticLogNotStderr) {
    PgConnection conn(Options());
    // A token no other notice can hold, looked for only among the bytes this test appends.
    const std::string token =
        "notice-token-" + std::to_string(getpid()) + "-" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    // Flushed before the size is taken, so that lines still waiting from earlier work are not
    // mistaken for ones this test appended.
    FlushLogFile(10, 50);
    const std::string logFile = LogsDir() + DiagnosticLog::kLogFileName;
    const std::size_t before = ReadTextFile(logFile).size();
    TempFolder folder;
    const std::string capturePath = folder.Path() + "stderr";
    // Empties the stream's buffer while descriptor 2 still points to the old target; otherwise
    // earlier output could land in the capture file and fail the check for an empty one.
    std::fflush(stderr);
    const int savedStderr = dup(2);
    const int capture = open(capturePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The redirection works on the descriptor, so it also catches what libpq writes: its default
    // notice handling prints to stderr. Descriptor 2 has to be restored from savedStderr before
    // the test goes on.
    dup2(capture, 2);
    conn.Exec("DO $$ BEGIN RAISE NOTICE 'notice from the server %', '" + token + "'; END $$");
    // Dropping a missing table with IF EXISTS makes the server itself raise a notice, next to the
    // one raised on purpose above.
    conn.Exec("DROP TABLE IF EXISTS surely_not_there");
    std::fflush(stderr);
    dup2(savedStderr, 2);
    close(savedStderr);
    close(capture);
    EXPECT_EQ(ReadTextFile(capturePath), "");
    FlushLogFile(10, 50);
    const std::string appended = ReadTextFile(logFile).substr(before);
    EXPECT_THAT(appended, HasSubstr("NOTICE: notice from the server " + token));
    EXPECT_THAT(appended, HasSubstr("surely_not_there"));
}

TEST_F(PgConnectionTest, RefusesAServerWithoutStandardConformingStrings) {
    // A database-level setting applies to sessions started afterwards, so it is in force for the
    // connection opened next, while db's own session carries on as before.
    db.Exec("ALTER DATABASE \"" + db.Name() + "\" SET standard_conforming_strings = off");
    try {
        PgConnection conn(Options());
        FAIL() << "connected";
    } catch (const DbConnectError& e) {
        EXPECT_THAT(e.what(), HasSubstr("standard_conforming_strings"));
    }
    // The database default has to be back first, or the next connection would be refused too and
    // the change within a running session could not be tested.
    db.Exec("ALTER DATABASE \"" + db.Name() + "\" RESET standard_conforming_strings");
    PgConnection conn(Options());
    // The setting decides whether a backslash in an ordinary literal is an escape, and so where a
    // literal ends. A session that switches it off is therefore given up: the call throws and the
    // connection counts as dead.
    EXPECT_THROW(conn.Exec("SET standard_conforming_strings = off"), DbError);
    EXPECT_FALSE(conn.IsAlive());
}

TEST_F(PgConnectionTest, BadConnectionOptionsGiveMessagesWithoutThePassword) {
    const std::string wrong = "WrongSecret-" + std::to_string(getpid());
    // Each case overrides a single connection field and leaves the others at their defaults, so
    // the expected message can be traced to that one field.
    const struct {
        const char* what;
        TestConnection connection;
        const char* message;
    } cases[] = {
        {"wrong password", {.password = wrong}, "password authentication failed"},
        {"nobody listens on the port", {.port = 1}, "Connection refused"},
        {"no such database",
         {.database = "no_such_database"},
         "database \"no_such_database\" does not exist"},
    };
    for (const auto& c : cases) {
        try {
            PgConnection conn(Options(c.connection));
            ADD_FAILURE() << "connected: " << c.what;
        } catch (const DbConnectError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.what;
            // Both secrets are looked for: the wrong password of the first case, and the real one,
            // which the other two cases are configured with.
            EXPECT_THAT(e.what(), Not(HasSubstr(wrong))) << c.what;
            EXPECT_THAT(e.what(), Not(HasSubstr(db.Server().password))) << c.what;
        }
    }
}

TEST_F(PgConnectionTest, TerminatedBackendIsALostConnection) {
    PgConnection conn(Options());
    ASSERT_TRUE(conn.IsAlive());
    // The second argument makes the server wait up to 5000 ms for the backend to be gone, so the
    // next statement does not race with its shutdown.
    db.Exec("SELECT pg_terminate_backend(" + std::to_string(conn.BackendPid()) + ", 5000)");
    EXPECT_THROW(conn.Exec("SELECT 1"), DbConnectionLostError);
    EXPECT_FALSE(conn.IsAlive());
    // A second attempt fails in the same way: a lost connection stays lost and is not quietly
    // reopened, which would drop session state without the caller knowing.
    EXPECT_THROW(conn.Exec("SELECT 1"), DbConnectionLostError);
}

TEST_F(PgConnectionTest, CursorStreamsInBatchesAndLeavesAutoCommitAlone) {
    PgConnection conn(Options());
    // An ordinary table and not a temporary one, because db reads it from another session later
    // on.
    conn.Exec("CREATE TABLE seen (g int)");
    std::vector<DbValue> params{2500};
    PgCursor cursor =
        conn.OpenCursor("SELECT g, 'row ' || g FROM generate_series(1, :n) g", params, {}, 1000);
    // An open cursor must not leave a transaction open on the connection; otherwise the inserts in
    // the loop would stay uncommitted until the cursor closed.
    EXPECT_EQ(conn.TransactionState(), PgTransactionState::Idle);
    std::vector<int> batches;
    std::int64_t sum = 0;
    while (!cursor.AtEnd()) {
        PgResult batch = cursor.FetchNext();
        batches.push_back(batch.RowCount());
        for (int row = 0; row < batch.RowCount(); ++row)
            sum += batch.Value(row, 0).AsInt64();
        // Statements between fetches commit on their own.
        conn.Exec("INSERT INTO seen VALUES (:g)", std::vector<DbValue>{batch.RowCount()});
    }
    // 2500 rows at 1000 a batch give 1000, 1000 and 500. Exactly three entries also show that
    // AtEnd() is true after the short batch, without an extra empty fetch.
    EXPECT_EQ(batches, (std::vector<int>{1000, 1000, 500}));
    EXPECT_EQ(sum, 2500LL * 2501 / 2);
    // Read from the other session while the cursor is still open: 1000 + 1000 + 500 = 2500 is
    // visible there only if each insert committed by itself.
    EXPECT_EQ(db.Scalar("SELECT sum(g) FROM seen"), "2500");
    cursor.Close();
    EXPECT_EQ(conn.Exec("SELECT count(*) FROM pg_cursors").Text(0, 0), "0");

    // Inside the caller's transaction the cursor lives in that transaction.
    conn.Exec("BEGIN");
    {
        // This cursor goes out of scope without Close(). Its destruction must release just the
        // cursor and neither commit nor roll back the caller's transaction, which the state check
        // after the block confirms.
        PgCursor inner = conn.OpenCursor("SELECT 1", {}, {}, 10);
        EXPECT_EQ(inner.FetchNext().RowCount(), 1);
    }
    EXPECT_EQ(conn.TransactionState(), PgTransactionState::InTransaction);
    conn.Exec("ROLLBACK");
}

TEST_F(PgConnectionTest, TraceFilesHoldWhatTheirDetailSaysButNeverThePassword) {
    const struct {
        SqlFileTrace::Detail detail;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {SqlFileTrace::Detail::Full,
         {"Connect: Connecting: dbname=", "Prepare: SELECT $1::text AS v", "Params: :p=value-41",
          "Data: Row 1: value-41", "Transaction: Started", "Transaction: Ended",
          "Error: ERROR: division by zero", "Disconnect"},
         {}},
        // The basic trace leaves out preparation, parameter values and rows.
        {SqlFileTrace::Detail::Basic,
         {"Connect: Connecting: dbname=", "Transaction: Started", "Transaction: Ended",
          "Error: ERROR: division by zero", "Disconnect"},
         {"Prepare:", "Params:", "value-41", "Data:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail == SqlFileTrace::Detail::Full ? "full" : "basic");
        TempFolder dir;
        // The test does not create the SQLMonitor folder itself, so the path also covers a trace
        // file whose parent folder may not be there yet.
        const std::filesystem::path file =
            std::filesystem::path(dir.Path()) / "SQLMonitor" / "trace.txt";
        {
            // The inner block ends the connection and releases the trace before the file is read;
            // the "Disconnect" line is expected from that ending.
            auto trace = std::make_shared<SqlFileTrace>(file, c.detail);
            PgConnection conn(Options(), trace);
            std::vector<DbValue> params{"value-41"};
            // With full detail this one statement yields three of the expected entries: the text
            // with :p replaced by $1, the parameter under its original name, and the returned row.
            conn.Exec("SELECT :p::text AS v", params);
            conn.Exec("BEGIN");
            conn.Exec("COMMIT");
            EXPECT_THROW(conn.Exec("SELECT 1/0"), DbServerError);
        }
        const std::string trace = ReadTextFile(file.string());
        for (const auto& expected : c.present)
            EXPECT_THAT(trace, HasSubstr(expected));
        for (const auto& left : c.absent)
            EXPECT_THAT(trace, Not(HasSubstr(left)));
        // Checked at both levels of detail, since the connect line is written in each of them and
        // describes the connection's options.
        EXPECT_THAT(trace, Not(HasSubstr(db.Server().password)));
    }
}

}  // namespace
}  // namespace mendrake::test
