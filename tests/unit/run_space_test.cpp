// The tables a statement names, as the history's size reads look them up: each kind of
// statement the catalogue sends, names folded as the server folds them, and text inside quotes
// and comments never taken for a name.
#include "app/run_space.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace mendrake {
namespace {

TEST(RunSpace, TheTablesAStatementNamesAsTheServerLooksThemUp) {
    const struct {
        const char* sql;
        std::vector<std::string> tables;
    } cases[] = {
        {"VACUUM FULL", {}},
        {"VACUUM", {}},
        {"VACUUM FULL VERBOSE ANALYZE SysLog", {"syslog"}},
        {"VACUUM (FULL, ANALYZE) public.SysLog, SnmpTraps", {"public.syslog", "snmptraps"}},
        {"TRUNCATE SysLog", {"syslog"}},
        {"TRUNCATE TABLE ONLY \"NtEventLogData\"", {"\"NtEventLogData\""}},
        {"CLUSTER VERBOSE history USING history_idx_host_servicecounter_type", {"history"}},
        {"REINDEX TABLE CONCURRENTLY agentqueue", {"agentqueue"}},
        {"UPDATE Atlases SET lastdbpurge=NULL", {"atlases"}},
        {"DELETE FROM AgentQueue q WHERE q.id IN (SELECT id FROM AgentLog a JOIN Hosts h ON "
         "h.id = a.host)",
         {"agentqueue", "agentlog", "hosts"}},
        {"INSERT INTO \"Odd Name\".t (a) SELECT a FROM s AS x, u", {"\"Odd Name\".t", "s", "u"}},
        {"LOCK TABLE atlases IN ACCESS EXCLUSIVE MODE", {"atlases"}},
        {"ALTER TABLE IF EXISTS ONLY hosts SET (fillfactor = 90)", {"hosts"}},
        // Quotes and comments hide their words; one statement after another is read on.
        {"SELECT 'FROM fake' FROM real1 -- FROM commented\n; DELETE FROM real2 /* FROM x */",
         {"real1", "real2"}},
        {"SELECT $$ UPDATE inside $$, E'\\' FROM esc' FROM tbl", {"tbl"}},
        {"DELETE FROM syslog; DELETE FROM SYSLOG", {"syslog"}},
        {"SELECT 1", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TablesNamedBy(c.sql), c.tables) << c.sql;
}

// The plan's statements name the tables before the run: a data row's SQL and a chained task's.
TEST(RunSpace, ThePlannedTablesOfACatalogueTask) {
    EXPECT_EQ(PlannedTables("Truncate_SysLog"), std::vector<std::string>{"syslog"});
    EXPECT_EQ(PlannedTables("!ResetLastDBPurge"), std::vector<std::string>{"atlases"});
    EXPECT_EQ(PlannedTables("DBVacuumFull"), std::vector<std::string>{});
    EXPECT_EQ(PlannedTables("NoSuchTask"), std::vector<std::string>{});
}

}  // namespace
}  // namespace mendrake
