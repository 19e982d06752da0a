// CTest fixture: test_server

// Result sets, executors and helpers on a real engine session: the field cache, scalar
// results, posting edited and appended rows, streaming, the server-side CSV dump and the
// refusals of objects that belong to the engine or to another thread.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "db/db_engine.h"
#include "db/db_errors.h"
#include "db/db_session.h"
#include "db/engine_config.h"
#include "db/field_cache.h"
#include "db/sql_helpers.h"
#include "support/temp_folder.h"
#include "support/test_connection.h"
#include "support/test_database.h"

namespace mendrake::test {
namespace {

using ::testing::HasSubstr;

// The inherited db prepares tables and checks results, while the code under test runs on the
// engine's session. Tables made through db therefore need a GRANT or a change of owner to
// "Skyfold" before the session can use them. As a base class member, db is constructed before
// engine_ and destroyed after it.
class QueryExtTest : public DatabaseTest {
  protected:
    QueryExtTest()
        : engine_(TestEngineConfig(
                      db, {.appName = "query_ext_test", .sslMode = TDBEngine_SSLMode::dbsAllowSSL}),
                  false) {}

    TDB_Engine_Session_Base& Session() { return engine_.Session(); }

    TDB_Engine engine_;
};

TEST_F(QueryExtTest, FieldCacheFindsNamesWithoutRegardToCase) {
    auto query = QueryExt(Session(), "SELECT 1 AS \"Id\", 'x' AS name");
    query->Open();
    EXPECT_TRUE(query->HasFieldCache());
    DbField& field = query->FieldByName("name");
    // Comparing addresses shows that each spelling leads to the same field object, not to an equal
    // copy.
    EXPECT_EQ(&query->FieldByName("NAME"), &field);
    EXPECT_EQ(&query->FieldByName("Name"), &field);
    EXPECT_EQ(query->FieldByName("id").AsInteger(), 1);
    // FindField answers an unknown name with null, while FieldByName throws and puts the name in
    // its message.
    EXPECT_EQ(query->FindField("Nme"), nullptr);
    try {
        query->FieldByName("Nme");
        FAIL() << "found";
    } catch (const DbError& e) {
        EXPECT_STREQ(e.what(), "Field 'Nme' not found");
    }

    // Switched off for one open: the ordinary look-up answers the same.
    // Past the last row the fields still show it.
    query->Next();
    EXPECT_TRUE(query->Eof());
    EXPECT_EQ(query->FieldByName("name").AsString(), "x");

    query->Close();
    query->SetDontUseFieldCache(true);
    query->Open();
    EXPECT_FALSE(query->HasFieldCache());
    EXPECT_EQ(query->FieldByName("NAME").AsString(), "x");
    EXPECT_THROW(query->FieldByName("Nme"), DbError);
    // Close clears the switch, so it must be set again before each open that is to go without the
    // cache.
    query->Close();
    EXPECT_FALSE(query->DontUseFieldCache());
    query->Open();
    EXPECT_TRUE(query->HasFieldCache());

    auto closed = QueryExt(Session(), "SELECT 1");
    try {
        TDataSetFieldsCache cache(*closed);
        FAIL() << "built";
    } catch (const DbError& e) {
        EXPECT_STREQ(e.what(), "DataSet not active");
    }
}

TEST_F(QueryExtTest, ScalarResultsArrayNullAndNoRow) {
    auto exec = ExecSQLExt(Session());
    // Two columns come back as an array of values; a single column comes back as the plain value,
    // as in the checks below.
    EXPECT_EQ(exec->ExecSQLScalar("SELECT 1, 'a'"), DbValue(std::vector<DbValue>{1, "a"}));
    EXPECT_TRUE(exec->ExecSQLScalar("SELECT NULL").IsNull());
    DbValue value;
    EXPECT_TRUE(exec->ExecSQLScalarEx("SELECT NULL", value));
    EXPECT_TRUE(value.IsNull());
    // No row gives an unassigned value, which differs from the null of a row holding NULL.
    // ExecSQLScalarEx makes the same distinction with its return value: true for a row with NULL,
    // false for no row.
    EXPECT_TRUE(exec->ExecSQLScalar("SELECT 1 WHERE false").IsUnassigned());
    EXPECT_FALSE(exec->ExecSQLScalarEx("SELECT 1 WHERE false", value));
    // The apostrophe must survive as data, and 41 + 1 gives the trailing 42. The "::text" cast
    // must not be mistaken for a parameter.
    std::vector<DbValue> params{"O'Brien", 41};
    EXPECT_EQ(exec->ExecSQLScalar("SELECT :name || (:n + 1)::text", params), DbValue("O'Brien42"));

    // Earlier calls have already filled the cache, so the checks use differences. The repeated
    // text adds one entry; a change of letter case and an extra space add one each, which makes
    // three.
    std::size_t before = exec->CachedCommandCount();
    exec->ExecSQL("SELECT 1");
    exec->ExecSQL("SELECT 1");
    EXPECT_EQ(exec->CachedCommandCount(), before + 1);
    exec->ExecSQL("select 1");
    exec->ExecSQL("SELECT  1");
    EXPECT_EQ(exec->CachedCommandCount(), before + 3);
    EXPECT_EQ(QueryExecSQL(Session(), "CREATE TABLE q (x int); INSERT INTO q VALUES (1), (2)"), 2);
}

TEST_F(QueryExtTest, PostWritesEditedAndAppendedRowsBack) {
    // The grant on people_id_seq is needed as well: the default of a serial column draws from that
    // sequence when a row is appended.
    db.Exec(
        "CREATE TABLE people (id serial PRIMARY KEY, name text NOT NULL, note text, photo bytea);"
        "INSERT INTO people (name, note) VALUES ('ann', 'a'), ('bob', 'b'), ('cy', 'c');"
        "GRANT ALL ON people, people_id_seq TO \"Skyfold\"");
    auto query = QueryExt(Session(),
                          "SELECT id AS \"Id\", name, note, photo, "
                          "upper(name) AS shout FROM people ORDER BY id");
    // Names the key column by its alias in the result set; Post uses it to find the row to change.
    query->SetOptimalSettingForInitialLoad("Id");
    query->Open();
    ASSERT_EQ(query->RecordCount(), 3);
    ASSERT_TRUE(query->Locate("name", DbValue("bob")));
    // A failed search leaves the current row where it was, so the edit below still applies to bob.
    EXPECT_FALSE(query->Locate("name", DbValue("BOB")));  // letter case counts
    EXPECT_EQ(query->FieldByName("name").AsString(), "bob");

    query->Edit();
    query->FieldByName("note").SetAsString("it's \\ changed");
    {
        // The inner block destroys the stream before Post, so no bytes can still be waiting in it.
        // The length 3 is given explicitly because the first byte is zero and would otherwise end
        // the string at once.
        auto photo = query->CreateBlobWriteStream(query->FieldByName("photo"));
        *photo << std::string("\0\x01\xff", 3);
    }
    query->Post();
    EXPECT_EQ(
        db.Scalar("SELECT note || ' ' || encode(photo, 'hex') FROM people WHERE name = 'bob'"),
        "it's \\ changed 0001ff");
    // The rows beside the edited one must keep their notes, which shows that the update was
    // limited to the key.
    EXPECT_EQ(db.Scalar("SELECT string_agg(note, ',' ORDER BY id) FROM people WHERE name <> 'bob'"),
              "a,c");
    auto read = query->CreateBlobReadStream(query->FieldByName("photo"));
    std::stringstream bytes;
    bytes << read->rdbuf();
    EXPECT_EQ(bytes.str(), std::string("\0\x01\xff", 3));

    query->Append();
    query->FieldByName("name").SetAsString("dee");
    query->Post();
    EXPECT_EQ(query->FieldByName("Id").AsInteger(), 4);  // what the server assigned
    EXPECT_EQ(db.Scalar("SELECT name FROM people WHERE id = 4"), "dee");

    // A computed column cannot be written back; nothing is sent.
    query->Edit();
    // Assigning to the computed column is accepted; the refusal comes at Post, and Cancel then
    // ends the edit that is still open.
    query->FieldByName("shout").SetAsString("X");
    EXPECT_THROW(query->Post(), DbDevError);
    query->Cancel();

    // Cancel drops the change.
    query->First();
    query->Edit();
    query->FieldByName("name").SetAsString("zed");
    query->Cancel();
    EXPECT_EQ(query->FieldByName("name").AsString(), "ann");
}

TEST_F(QueryExtTest, KeyMatchingSeveralRowsChangesNothing) {
    db.Exec(
        "CREATE TABLE tags (label text, n int); INSERT INTO tags VALUES ('x', 1), ('x', 2);"
        "GRANT ALL ON tags TO \"Skyfold\"");
    auto query = QueryExt(Session(), "SELECT label, n FROM tags ORDER BY n");
    // The key is deliberately not unique: label 'x' fits both rows. Post must fail and leave n at
    // 1 and 2 instead of writing 9 to both.
    query->SetOptimalSettingForInitialLoad("label");
    query->Open();
    query->Edit();
    query->FieldByName("n").SetValue(DbValue(9));
    EXPECT_THROW(query->Post(), DbError);
    EXPECT_EQ(db.Scalar("SELECT string_agg(n::text, ',' ORDER BY n) FROM tags"), "1,2");

    // Without a key named and without a primary key there is nothing to identify a row by.
    auto noKey = QueryExt(Session(), "SELECT label, n FROM tags");
    noKey->Open();
    noKey->Edit();
    noKey->FieldByName("n").SetValue(DbValue(9));
    EXPECT_THROW(noKey->Post(), DbDevError);
}

TEST_F(QueryExtTest, UnidirectionalReadingKeepsOneBatch) {
    auto query = QueryExt(Session(), "SELECT g, md5(g::text) FROM generate_series(1, :n) g");
    // Parameter names match without regard to letter case: "N" fills :n.
    query->SetParam("N", DbValue(25000));
    query->SetUnidirectional(1000);
    query->Open();
    std::int64_t rows = 0, sum = 0;
    int largestBatch = 0;
    for (; !query->Eof(); query->Next()) {
        ++rows;
        sum += query->Fields(0).AsLargeInt();
        // RecordCount covers the rows held at the moment, so its maximum shows that no more than
        // one batch of 1000 was in memory.
        largestBatch = std::max(largestBatch, query->RecordCount());
        if (rows == 2) {
            // Going back is refused once reading has moved on, and the refusal must not disturb
            // the position: the loop continues and still counts 25000 rows.
            EXPECT_THROW(query->First(), DbDevError);
        }
    }
    EXPECT_EQ(rows, 25000);
    // The sum, 312512500, would expose a lost row hidden by a repeated one, which the count alone
    // would miss.
    EXPECT_EQ(sum, 25000LL * 25001 / 2);
    EXPECT_EQ(largestBatch, 1000);
    query->Close();
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM pg_cursors"), "0");
}

// Across many pages every row comes once and in the order the query asks for; the server's
// own count and sum are the reference.
TEST_F(QueryExtTest, UnidirectionalReadingGivesEveryRowOnceInOrder) {
    // 2347 is prime and does not divide 7919, so k takes each value from 0 to 2346 once, in an
    // order unlike that of id. In pages of 100 this makes 23 full pages and a last one of 47 rows.
    db.Exec(
        "CREATE TABLE streamed (id int PRIMARY KEY, k int NOT NULL);"
        "INSERT INTO streamed SELECT g, (g * 7919) % 2347 FROM generate_series(1, 2347) g;"
        "GRANT SELECT ON streamed TO \"Skyfold\"");
    auto query = QueryExt(Session(), "SELECT k, id FROM streamed ORDER BY k DESC");
    query->SetUnidirectional(100);
    query->Open();
    std::int64_t rows = 0, sum = 0;
    int previous = std::numeric_limits<int>::max();
    for (; !query->Eof(); query->Next()) {
        const int k = query->Fields(0).AsInteger();
        EXPECT_LT(k, previous) << "row " << rows + 1;  // k is unique: strictly descending
        previous = k;
        ++rows;
        sum += query->Fields(1).AsLargeInt();
    }
    query->Close();
    EXPECT_EQ(std::to_string(rows), db.Scalar("SELECT count(*) FROM streamed"));
    EXPECT_EQ(std::to_string(sum), db.Scalar("SELECT sum(id) FROM streamed"));
}

// An error that the server meets in a later page reaches the caller at that page, after the rows
// before it; the reader's own transaction and connection end with it.
TEST_F(QueryExtTest, AnErrorInALaterPageSurfacesAfterTheRowsBeforeIt) {
    // The divisor is zero at g = 250, which falls in the third page, rows 201 to 300.
    auto query = QueryExt(Session(), "SELECT g, 1 / (g - 250) FROM generate_series(1, 1000) g");
    query->SetUnidirectional(100);
    query->Open();
    std::int64_t rows = 0;
    try {
        for (; !query->Eof(); query->Next())
            ++rows;
        // ADD_FAILURE lets the test go on, so the checks on the row count and on leftover
        // transactions still run.
        ADD_FAILURE() << "no error";
    } catch (const DbServerError& e) {
        EXPECT_EQ(e.SqlState(), "22012") << e.what();  // division_by_zero
    }
    EXPECT_EQ(rows, 200);  // the pages before the one that holds row 250
    query->Close();
    // The pattern ends in % so that it also matches "idle in transaction (aborted)", the state a
    // failed statement leaves behind.
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                        "AND pid <> pg_backend_pid() AND state LIKE 'idle in transaction%'"),
              "0");
    // The engine's ordinary session must remain usable after the reader's error.
    EXPECT_EQ(Session().ExecSQLScalar("SELECT 1").AsInt(), 1);
}

TEST_F(QueryExtTest, TableObjectsReadLiveDataAndWriteBack) {
    db.Exec(
        "CREATE TABLE items (id int PRIMARY KEY, name text);"
        "INSERT INTO items SELECT g, 'item ' || g FROM generate_series(1, 5) g;"
        "ALTER TABLE items OWNER TO \"Skyfold\"");
    EXPECT_TRUE(TableExists(Session(), "Atlases"));
    // The table was created as items, so it is found whatever the letter case of the name.
    EXPECT_TRUE(TableExists(Session(), "ITEMS"));
    EXPECT_FALSE(TableExists(Session(), "NoSuchTable"));

    auto table = TableExt(Session(), "items");
    table->SetCustomSQLWhere("id > 1");
    // With two rows to a page and id 1 filtered out, the pages are {2, 3} and {4, 5}. Row 3 is
    // edited as the last of its page, so the next step has to fetch the following page correctly
    // after a Post.
    table->SetLiveData(2);
    table->Open();
    std::vector<int> seen;
    for (; !table->Eof(); table->Next()) {
        seen.push_back(table->FieldByName("ID").AsInteger());
        EXPECT_LE(table->RecordCount(), 2);
        if (seen.back() == 3) {
            table->Edit();
            table->FieldByName("name").SetAsString("third");
            table->Post();
        }
    }
    EXPECT_EQ(seen, (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ(db.Scalar("SELECT string_agg(name, ',' ORDER BY id) FROM items"),
              "item 1,item 2,third,item 4,item 5");

    auto empty = TableExt(Session(), "SysLog");
    empty->Open();
    EXPECT_TRUE(empty->Eof());
    // Reading a field of an empty table gives null and does not throw.
    EXPECT_TRUE(empty->Fields(0).IsNull());
}

TEST_F(QueryExtTest, CsvDumpWithAQuoteInTheFileName) {
    TempFolder folder("query_ext_dump");
    folder.LetEverybodyWrite();  // the server writes the file as its own user
    // The apostrophe would end an SQL string literal early unless the helper quotes the file name.
    const std::string file = folder.Path() + "it's a dump.csv";
    DumpSQLResultToCsv(Session(), "SELECT 1 AS a, 'x,\"y\"' AS b, NULL AS c, '' AS d", file);
    // The quotes inside x,"y" are doubled and the value is enclosed because of its comma. NULL is
    // written as nothing and the empty string as "", so the two stay distinguishable.
    EXPECT_EQ(ReadTextFile(file), "a,b,c,d\n1,\"x,\"\"y\"\"\",,\"\"\n");

    try {
        DumpSQLResultToCsv(Session(), "SELECT 1", "/nonexistent-folder/x.csv");
        FAIL() << "written";
    } catch (const DbServerError& e) {
        EXPECT_THAT(e.what(), HasSubstr("could not open file"));
    }
}

TEST_F(QueryExtTest, EngineObjectsAndForeignThreadsAreRefused) {
    auto query = TDBQueryEngine::Create(Session());
    try {
        query->Free();
        FAIL() << "freed";
    } catch (const DbDevError& e) {
        // The text is compared in full because queries and tables are refused with different
        // messages.
        EXPECT_STREQ(e.what(), "DEV: Victory needs no explanation, defeat allows none.");
    }
    auto table = TDBTableEngine::Create(Session());
    try {
        table->Free();
        FAIL() << "freed";
    } catch (const DbDevError& e) {
        EXPECT_STREQ(e.what(), "DEV: This day shall be a glorious one for the Imperium.");
    }

    DbTableExtPtr mine = TableExt(Session(), "Atlases");
    std::string message;
    std::thread([&] {
        // The exception has to be caught inside the thread, since one that escaped would terminate
        // the program. Its text leaves through message, which is read after join().
        try {
            TDBTableExt::Free(mine);
        } catch (const DbDevError& e) {
            message = e.what();
        }
    }).join();
    EXPECT_EQ(message, "DEV: Better crippled in body than corrupt in mind.");
    // The refused call must leave the pointer set; the same call on the thread that created the
    // table then frees it and clears the pointer.
    ASSERT_TRUE(mine);
    TDBTableExt::Free(mine);
    EXPECT_FALSE(mine);
}

}  // namespace
}  // namespace mendrake::test
