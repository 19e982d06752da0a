// One reading of a statement: its command, the tables it names (as the server resolves unquoted
// names: folded to lower case), and for a DELETE or UPDATE the pieces a count of the rows it would
// touch is made of. Expected values are read off the statements by hand, with the PostgreSQL 15
// grammar (DELETE, UPDATE, SELECT, VACUUM, ...) as the reference.
#include "tasks/framework/statement_facts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mendrake {
namespace {

using ::testing::ElementsAreArray;

}  // namespace

void PrintTo(const TableName& table, std::ostream* out) {
    *out << table.Qualified();
}

namespace {

struct TablesCase {
    const char* sql;
    const char* verb;
    std::vector<TableName> tables;
};

TEST(StatementFactsTest, NamesTheCommandAndTheTablesItTouches) {
    const TablesCase cases[] = {
        {"SELECT id FROM Hosts h, networks AS n JOIN public.Maps m ON m.id = h.map_id",
         "SELECT",
         {{"", "hosts"}, {"", "networks"}, {"public", "maps"}}},
        // FROM inside a function call names no table; a subquery's FROM does.
        {"SELECT EXTRACT(YEAR FROM now()), (SELECT count(*) FROM alerts) FROM generate_series(1,2)",
         "SELECT",
         {{"", "alerts"}}},
        {"DELETE FROM HardwareInventory hw WHERE NOT EXISTS (SELECT TRUE FROM Hosts WHERE "
         "Hosts.id = hw.hostid)",
         "DELETE",
         {{"", "hardwareinventory"}, {"", "hosts"}}},
        {"DELETE FROM ONLY a USING b, \"Mixed Case\" WHERE a.id = b.id",
         "DELETE",
         {{"", "a"}, {"", "b"}, {"", "Mixed Case"}}},
        {"UPDATE sf.CustomFile SET x = 1 FROM other o WHERE o.id = CustomFile.id",
         "UPDATE",
         {{"sf", "customfile"}, {"", "other"}}},
        {"INSERT INTO test (guid) VALUES ('{FROM x}')", "INSERT", {{"", "test"}}},
        {"VACUUM (FULL, ANALYZE) a, b (col)", "VACUUM", {{"", "a"}, {"", "b"}}},
        {"VACUUM FULL", "VACUUM", {}},
        {"CLUSTER VERBOSE history USING history_idx", "CLUSTER", {{"", "history"}}},
        {"TRUNCATE TABLE SysLog, SnmpTraps", "TRUNCATE", {{"", "syslog"}, {"", "snmptraps"}}},
        {"REINDEX TABLE CONCURRENTLY s.t", "REINDEX", {{"s", "t"}}},
        {"CREATE UNIQUE INDEX CONCURRENTLY i ON ONLY t (a)", "CREATE", {{"", "t"}}},
        {"LOCK TABLE a IN SHARE MODE", "LOCK", {{"", "a"}}},
        {"WITH gone AS (DELETE FROM a RETURNING id) SELECT count(*) FROM gone",
         "SELECT",
         {{"", "a"}, {"", "gone"}}},
        {"-- a comment FROM x\nSELECT 'FROM y' FROM z; SELECT 1 FROM w", "SELECT", {{"", "z"}}},
        {"", "", {}},
    };
    for (const TablesCase& c : cases) {
        const ParsedStatement parsed = ParseStatement(c.sql);
        EXPECT_EQ(parsed.verb, c.verb) << c.sql;
        EXPECT_THAT(parsed.tables, ElementsAreArray(c.tables)) << c.sql;
    }
}

struct CountCase {
    const char* sql;
    const char* count;  // empty: no count can be made
};

TEST(StatementFactsTest, ACountOfTheRowsADeleteOrUpdateTouches) {
    const CountCase cases[] = {
        {"DELETE FROM MapsIcons WHERE IconType=0 AND NOT EXISTS (SELECT 1 FROM Maps WHERE "
         "Maps.id = MapsIcons.MapId)",
         "SELECT count(*) FROM MapsIcons WHERE IconType=0 AND NOT EXISTS (SELECT 1 FROM Maps WHERE "
         "Maps.id = MapsIcons.MapId)"},
        // The alias goes with the table, the condition ends at RETURNING or ";".
        {"DELETE FROM HardwareInventory hw WHERE hw.hostid < 0 RETURNING hw.id;",
         "SELECT count(*) FROM HardwareInventory hw WHERE hw.hostid < 0"},
        {"delete from a as x using b where x.id <= b.id and x.k <> 'WHERE';",
         "SELECT count(*) FROM a as x WHERE EXISTS (SELECT 1 FROM b WHERE x.id <= b.id and x.k <> "
         "'WHERE')"},
        {"UPDATE t SET v = (SELECT max(v) FROM u WHERE u.id = t.id) FROM w WHERE t.id = w.id",
         "SELECT count(*) FROM t WHERE EXISTS (SELECT 1 FROM w WHERE t.id = w.id)"},
        {"UPDATE systemconfiguration SET removinghistdataenabled=False",
         "SELECT count(*) FROM systemconfiguration"},
        {"DELETE FROM CustomFile WHERE Deleted = True\r\n",
         "SELECT count(*) FROM CustomFile WHERE Deleted = True"},
        {"UPDATE atlases SET serverconfig = {{the changed document, quoted}}", ""},
        {"DELETE FROM a WHERE CURRENT OF c", ""},
        // Values bound at run time: ":name" and "$1", not a "::" cast.
        {"UPDATE Atlases SET x = 1 WHERE Id=:Id", ""},
        {"DELETE FROM a WHERE id = $1", ""},
        {"DELETE FROM a WHERE id::text = 'x:y'", "SELECT count(*) FROM a WHERE id::text = 'x:y'"},
        {"WITH x AS (SELECT 1) DELETE FROM a", ""},
        {"SELECT 1 FROM a WHERE b < 2", ""},
        // A TRUNCATE of one table empties it; a list, a table with its children or CASCADE
        // empty tables the text does not name.
        {"TRUNCATE TABLE ONLY SysLog RESTART IDENTITY", "SELECT count(*) FROM SysLog"},
        {"truncate helpdesk.\"Files\";", "SELECT count(*) FROM helpdesk.\"Files\""},
        {"TRUNCATE a, b", ""},
        {"TRUNCATE a*", ""},
        {"TRUNCATE a CASCADE", ""},
    };
    for (const CountCase& c : cases) {
        const std::optional<std::string> count = TouchedRowsCountSql(ParseStatement(c.sql));
        EXPECT_EQ(count.value_or(""), c.count) << c.sql;
    }
}

// A placeholder is one piece of its own wherever it stands, and the comparison operators beside
// it stay what they are.
// The survey names the table as the statement writes it, without the alias that goes with it.
TEST(StatementFactsTest, TheChangedTableIsNamedAsWritten) {
    const std::pair<const char*, const char*> cases[] = {
        {"DELETE FROM ONLY public.\"Hosts\" AS h WHERE h.id < 0", "public.\"Hosts\""},
        {"UPDATE HardwareInventory hw SET x = 1", "HardwareInventory"},
        {"TRUNCATE TABLE SnmpTraps", "SnmpTraps"},
        {"SELECT 1 FROM t", ""},
    };
    for (const auto& [sql, name] : cases) {
        const ParsedStatement parsed = ParseStatement(sql);
        EXPECT_EQ(parsed.Text(parsed.targetNameSpan), name) << sql;
    }
}

TEST(StatementFactsTest, PlaceholdersAreMarkedApartFromOperators) {
    const std::string sql = "SELECT a <= " + PlanPlaceholder("a value") +
                            " AND b <> '{{not one}}' FROM t WHERE c < {{another}}";
    const ParsedStatement parsed = ParseStatement(sql);
    ASSERT_EQ(parsed.placeholders.size(), 2u);
    EXPECT_EQ(parsed.Text(parsed.placeholders[0]), "{{a value}}");
    EXPECT_EQ(parsed.Text(parsed.placeholders[1]), "{{another}}");
    EXPECT_FALSE(ParseStatement("SELECT a <= b, c <> d, e < f").HasPlaceholders());
    // A placeholder standing for a name hides no keyword: the database is not read as a table.
    const ParsedStatement reindex = ParseStatement("REINDEX DATABASE {{the database}}");
    EXPECT_TRUE(reindex.refusedInsideTransaction);
    EXPECT_TRUE(reindex.tables.empty());
}

}  // namespace
}  // namespace mendrake
