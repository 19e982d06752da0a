/*
 * Turns SQL text into table names the server can look up, and measures those tables and the whole
 * database on either side of a run. The names come from a plan before anything is sent, or from
 * statement text the caller passes in. ReadBefore fills the first half of each size in space_, and
 * ReadAfter, called later on the same reader, adds the second half and returns the result. A read
 * that throws costs its own figure and a log line, so the other sizes are still collected.
 */
#include "app/run_space.h"

#include <algorithm>
#include <exception>

#include "db/db_value.h"
#include "db/pg_connection.h"
#include "platform/ascii.h"
#include "tasks/catalogue/task_plan.h"
#include "tasks/framework/statement_facts.h"
#include "tasks/framework/statement_lock.h"

namespace mendrake {
namespace {

// A name part as the server's lookup needs it written: as it stands when folding cannot change
// it, quoted otherwise.
std::string LookupPart(const std::string& part) {
    // A digit or $ may follow but not lead. Capitals and non-ASCII bytes fail the test and get
    // quoted: Orders left bare would be folded to orders and find another table or none.
    const bool plain =
        !part.empty() && ((part[0] >= 'a' && part[0] <= 'z') || part[0] == '_') &&
        std::all_of(part.begin(), part.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
        });
    if (plain)
        return part;
    std::string quoted = "\"";
    for (const char c : part) {
        quoted += c;
        // A quote inside the name is doubled, so a"b becomes "a""b" and does not end the
        // identifier early.
        if (c == '"')
            quoted += '"';
    }
    return quoted + '"';
}

void AddOnce(std::vector<std::string>& tables, std::string table) {
    if (std::find(tables.begin(), tables.end(), table) == tables.end())
        tables.push_back(std::move(table));
}

std::optional<std::int64_t> SizeOf(const DbValue& value) {
    // The NULL for an unknown relation becomes no size rather than 0, which ReadAfter relies on to
    // drop such names.
    if (value.IsEmpty())
        return std::nullopt;
    return value.AsInt64();
}

}  // namespace

std::vector<std::string> TablesNamedBy(std::string_view sql) {
    std::vector<std::string> tables;
    // A text sent at once may hold several statements; each names its own tables.
    for (const std::string& statement : ScriptStatements(sql)) {
        // Each part is quoted by itself and the dot stays outside: Sales.orders gives
        // "Sales".orders. A name without a schema is left to the search path of the connection
        // that reads the size.
        for (const TableName& table : ParseStatement(statement).tables)
            AddOnce(tables, table.schema.empty()
                                ? LookupPart(table.name)
                                : LookupPart(table.schema) + "." + LookupPart(table.name));
    }
    return tables;
}

std::vector<std::string> PlannedTables(std::string_view taskName) {
    try {
        return PlannedTables(PlanOfTask(taskName));
    } catch (const std::exception&) {
        // Not in the catalogue (DevForm): the run names its tables as it goes.
    }
    return {};
}

std::vector<std::string> PlannedTables(const TaskPlan& plan) {
    std::vector<std::string> tables;
    for (const PlannedStep& planned : plan.steps) {
        if (planned.step.kind != PlanStep::Kind::Sql)
            continue;
        for (std::string& table : TablesNamedBy(planned.statement.sql))
            AddOnce(tables, std::move(table));
    }
    return tables;
}

// Only a reference to the options is kept, so they must outlive the reader: both rounds connect
// with them.
RunSpaceReader::RunSpaceReader(const ConnectionOptions& options, TLogProc log)
    : options_(options), log_(std::move(log)) {}

std::unique_ptr<PgConnection> RunSpaceReader::Connect(const char* when) {
    try {
        auto connection = std::make_unique<PgConnection>(options_);
        // Holds for the whole session. If it fails, the connection is given up too, so no size is
        // read without the limit.
        connection->Exec("SET lock_timeout = '" + std::to_string(kSizeLockWait.count()) + "ms'");
        return connection;
    } catch (const std::exception& e) {
        if (log_)
            log_(std::string("Sizes ") + when + " the run not read (skipped): " + e.what());
        return nullptr;
    }
}

std::optional<std::int64_t> RunSpaceReader::Read(PgConnection& connection, const std::string& what,
                                                 std::string_view sql,
                                                 const std::string& parameter) {
    try {
        const std::array<DbValue, 1> params{DbValue(parameter)};
        // An empty parameter means the query has no placeholder to bind, as for the database's
        // size.
        const PgResult result =
            parameter.empty() ? connection.Exec(sql) : connection.Exec(sql, params);
        if (result.Empty() || result.RowCount() < 1)
            return std::nullopt;
        return SizeOf(result.Value(0, 0));
    } catch (const std::exception& e) {
        if (log_)
            log_("Size of " + what + " not read (skipped): " + e.what());
        return std::nullopt;
    }
}

std::optional<std::int64_t> RunSpaceReader::DatabaseSize(PgConnection& connection) {
    return Read(connection, "the database",
                "SELECT pg_catalog.pg_database_size(pg_catalog.current_database())", "");
}

std::optional<std::int64_t> RunSpaceReader::TableSize(PgConnection& connection,
                                                      const std::string& table) {
    // to_regclass looks the name up without a lock and gives NULL for no relation;
    // pg_total_relation_size then takes the table's weakest lock, which only waits behind an
    // exclusive one, and no longer than the lock timeout set above.
    return Read(connection, "table " + table,
                "SELECT pg_catalog.pg_total_relation_size(pg_catalog.to_regclass(:name))", table);
}

void RunSpaceReader::ReadBefore(const std::vector<std::string>& tables) {
    const auto connection = Connect("before");
    if (!connection)
        return;
    space_.database.before = DatabaseSize(*connection);
    // The entry is added even when no size was read, so a table the task creates can still get its
    // size afterwards.
    for (const std::string& table : tables)
        space_.tables.push_back({table, {TableSize(*connection, table), std::nullopt}});
}

RunSpace RunSpaceReader::ReadAfter(const std::set<std::string>& touched) {
    const auto connection = Connect("after");
    if (connection) {
        space_.database.after = DatabaseSize(*connection);
        for (TableSpace& table : space_.tables)
            table.size.after = TableSize(*connection, table.table);
        for (const std::string& table : touched) {
            // With orders read before and orders and log touched, orders gets its second size
            // above and log is added with only an after size.
            const bool known = std::any_of(space_.tables.begin(), space_.tables.end(),
                                           [&](const TableSpace& t) { return t.table == table; });
            if (!known)
                space_.tables.push_back({table, {std::nullopt, TableSize(*connection, table)}});
        }
    }
    // Names that are no relation of the database had nothing to read.
    std::erase_if(space_.tables,
                  [](const TableSpace& t) { return !t.size.before && !t.size.after; });
    // Without a second connection, the sizes read before are still returned, with no after values.
    return space_;
}

}  // namespace mendrake
