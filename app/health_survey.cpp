#include "app/health_survey.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "app/count_query.h"
#include "config/json.h"
#include "db/db_errors.h"
#include "db/db_session.h"
#include "db/engine_config.h"
#include "db/query_ext.h"
#include "db/quoted_sql.h"
#include "db/sql_state.h"
#include "db/statement_canceller.h"
#include "platform/ascii.h"
#include "tasks/catalogue/preflight_space_check.h"
#include "tasks/catalogue/task_plan.h"
#include "tasks/catalogue/task_registry.h"
#include "tasks/framework/statement_lock.h"

namespace mendrake {
namespace {

constexpr std::string_view kDatabaseSql =
    "SELECT pg_catalog.age(d.datfrozenxid), "
    "pg_catalog.current_setting('autovacuum_freeze_max_age')::bigint, "
    "pg_catalog.mxid_age(d.datminmxid), "
    "pg_catalog.current_setting('autovacuum_multixact_freeze_max_age')::bigint, "
    "(SELECT n.nspname FROM pg_catalog.pg_extension e JOIN pg_catalog.pg_namespace n "
    "ON n.oid = e.extnamespace WHERE e.extname = 'pgstattuple') "
    "FROM pg_catalog.pg_database d WHERE d.datname = pg_catalog.current_database()";
// Per table: its statistics, its sizes and the average width of a row as ANALYZE saw it, for an
// estimate of the space a rewrite gives back when pgstattuple is not there to measure it.
constexpr std::string_view kTablesSql =
    "SELECT c.oid::bigint, c.oid::regclass::text, c.relname, s.n_live_tup, "
    "s.n_dead_tup, s.n_mod_since_analyze, "
    "floor(extract(epoch FROM now() - greatest(s.last_vacuum, s.last_autovacuum)))::bigint, "
    "floor(extract(epoch FROM now() - greatest(s.last_analyze, s.last_autoanalyze)))::bigint, "
    "pg_catalog.pg_relation_size(c.oid), pg_catalog.pg_table_size(c.oid), "
    "pg_catalog.pg_indexes_size(c.oid), c.reltuples::float8, "
    "(SELECT sum(st.avg_width) FROM pg_catalog.pg_stats st "
    "WHERE st.schemaname = s.schemaname AND st.tablename = s.relname), "
    "coalesce((SELECT o.option_value::integer FROM pg_catalog.pg_options_to_table(c.reloptions) o "
    "WHERE o.option_name = 'fillfactor'), 100) "
    "FROM pg_catalog.pg_stat_user_tables s JOIN pg_catalog.pg_class c ON c.oid = s.relid "
    "WHERE c.relkind IN ('r', 'm') ORDER BY 1";
// B-tree indexes with the width of their keys, for the estimate of what a REINDEX gives back;
// every invalid index, whatever its kind.
constexpr std::string_view kIndexesSql =
    "SELECT i.indexrelid::regclass::text, i.indrelid::bigint, "
    "pg_catalog.pg_relation_size(i.indexrelid), x.reltuples::float8, am.amname = 'btree', "
    "i.indisvalid, (SELECT sum(st.avg_width) FROM pg_catalog.pg_attribute a "
    "JOIN pg_catalog.pg_stats st ON st.schemaname = n.nspname AND st.tablename = t.relname "
    "AND st.attname = a.attname WHERE a.attrelid = i.indrelid AND a.attnum = ANY (i.indkey)) "
    "FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class x ON x.oid = i.indexrelid "
    "JOIN pg_catalog.pg_class t ON t.oid = i.indrelid "
    "JOIN pg_catalog.pg_namespace n ON n.oid = t.relnamespace "
    "JOIN pg_catalog.pg_am am ON am.oid = x.relam "
    "WHERE n.nspname NOT IN ('pg_catalog', 'information_schema') "
    "AND n.nspname NOT LIKE 'pg\\_toast%' ORDER BY 1";

// The statistics and catalogue are read in one query each, whose time does not grow with the
// data the way a count's does: they get at least this long whatever the counts get.
constexpr std::chrono::milliseconds kReadingTimeout{30000};
// An estimate only plans, reading no rows; a count's limit too small for planning would leave
// the line without any figure.
constexpr std::chrono::milliseconds kEstimateTimeout{1000};

// A line names this many tables; the JSON form has every statement.
constexpr std::size_t kTablesShown = 4;

constexpr std::uint64_t kPageBytes = 8192;
constexpr std::uint64_t kPageHeaderBytes = 24;
constexpr std::uint64_t kTupleHeaderBytes = 24 + 4;  // the row's header and its line pointer
constexpr std::uint64_t kIndexTupleHeaderBytes = 8 + 4;
constexpr double kIndexFill = 0.9;  // a B-tree's default fillfactor
// pgstattuple_approx reads what the visibility map does not vouch for: only tables worth it.
constexpr std::uint64_t kApproxMinBytes = 64 * 1024;
// A rewrite is worth its lock when it gives back at least this much, and this share of the size.
constexpr std::uint64_t kWorthRewritingBytes = 1024 * 1024;
constexpr double kWorthRewritingShare = 0.2;
// Autovacuum's own defaults: a table needs a vacuum past 50 + 20 % dead rows, an analyze past
// 50 + 10 % changed rows.
constexpr double kVacuumThreshold = 50, kVacuumScale = 0.2;
constexpr double kAnalyzeThreshold = 50, kAnalyzeScale = 0.1;
// The age of the oldest transaction ID (or multixact) past which a freezing vacuum is due: half
// of the age at which autovacuum forces one.
constexpr double kFreezeShare = 0.5;
// Ranks a freezing vacuum above anything that only frees space.
constexpr std::uint64_t kUrgentWeight = std::uint64_t(1) << 62;

struct TableFigures {
    std::string name;     // as regclass prints it
    std::string relname;  // the bare name as the server keeps it
    std::int64_t live = 0;
    std::int64_t dead = 0;
    std::int64_t modifiedSinceAnalyze = 0;
    std::optional<std::int64_t> sinceVacuum;  // seconds
    std::optional<std::int64_t> sinceAnalyze;
    std::uint64_t heapBytes = 0;
    std::uint64_t tableBytes = 0;  // with TOAST
    std::uint64_t indexBytes = 0;
    double reltuples = -1;
    std::optional<double> rowWidth;
    int fillfactor = 100;
    std::uint64_t reclaimable = 0;
    bool reclaimableEstimated = true;

    std::uint64_t BytesPerRow() const {
        const double rows = std::max<double>(1, reltuples > 0 ? reltuples : double(live));
        return static_cast<std::uint64_t>(double(heapBytes) / rows);
    }
};

std::uint64_t Align8(double bytes) {
    return (static_cast<std::uint64_t>(std::ceil(bytes)) + 7) / 8 * 8;
}

// What VACUUM FULL would give back of the table's main fork, from its statistics: the size
// less the pages its live rows fill at its fillfactor. Without statistics, the dead rows' share.
std::uint64_t EstimatedReclaimable(const TableFigures& table) {
    if (table.rowWidth && table.reltuples >= 0) {
        const double usable =
            double(kPageBytes - kPageHeaderBytes) * double(table.fillfactor) / 100.0;
        const double rowBytes = double(kTupleHeaderBytes + Align8(*table.rowWidth));
        const auto pages = static_cast<std::uint64_t>(
            std::ceil(table.reltuples * rowBytes / std::max(usable, rowBytes)));
        const std::uint64_t needed = pages * kPageBytes;
        return table.heapBytes > needed ? table.heapBytes - needed : 0;
    }
    const double all = double(table.live + table.dead);
    return all > 0 ? static_cast<std::uint64_t>(double(table.heapBytes) * double(table.dead) / all)
                   : 0;
}

std::string Ago(std::optional<std::int64_t> seconds) {
    if (!seconds)
        return "never";
    const std::int64_t s = *seconds;
    if (s < 120)
        return std::to_string(s) + " s ago";
    if (s < 2 * 3600)
        return std::to_string(s / 60) + " min ago";
    if (s < 2 * 86400)
        return std::to_string(s / 3600) + " h ago";
    return std::to_string(s / 86400) + " days ago";
}

// Sends the survey's queries: each in a read-only transaction of its own with the statement
// timeout, so a lock is held no longer than its query and nothing can be written by mistake.
class SurveyQueries {
  public:
    explicit SurveyQueries(TDB_Engine_Session_Base& session) : session_(session) {}

    int Count() const { return count_; }

    // Runs `read` inside the query's transaction; `queries` is how many it sends.
    void InTransaction(std::chrono::milliseconds timeout, const std::function<void()>& read,
                       int queries = 1) {
        count_ += queries;
        session_.StartTransaction();
        try {
            session_.ExecSQL("SET TRANSACTION READ ONLY");
            session_.ExecSQL("SET LOCAL statement_timeout = " +
                             std::to_string(std::max<long long>(1, timeout.count())));
            read();
            session_.Commit();
        } catch (...) {
            if (session_.InTransaction()) {
                try {
                    session_.Rollback();
                } catch (const DbError&) {
                    // The error that brought us here says more than the rollback's.
                }
            }
            throw;
        }
    }

    void Each(std::chrono::milliseconds timeout, std::string_view sql,
              const std::function<void(TDBQueryExt&)>& row) {
        InTransaction(timeout, [&] {
            TDBQueryExt query(session_);
            query.SetSQL(std::string(sql));
            query.OpenFetchAll();
            for (; !query.Eof(); query.Next())
                row(query);
        });
    }

    // True when the server stopped the statement for its statement_timeout (not a cancel of the
    // whole survey, not the lock timeout, which have errors of their own).
    bool TimedOut(const DbServerError& error) const {
        return error.Is(sqlstate::kQueryCanceled) && !session_.Config().Canceller().Cancelled();
    }

    TDB_Engine_Session_Base& Session() { return session_; }

  private:
    TDB_Engine_Session_Base& session_;
    int count_ = 0;
};

struct CountResult {
    std::optional<std::int64_t> rows;
    bool estimate = false;
    std::string note;
    bool missingTable = false;
};

// What a task's plan says it changes.
struct TaskStatements {
    bool varies = false;      // it deletes or updates rows its plan cannot name beforehand
    bool deletes = false;     // one of its counted statements deletes (not only updates)
    bool wholeTable = false;  // one of them empties a whole table
    std::vector<CountQuery> counts;
    std::vector<std::string> rewritten;  // the tables of its VACUUM FULL
    // Its counts are all of suspect rows, which its pass over the data reads and then decides on.
    bool suspectsOnly = false;

    bool Surveyed() const { return deletes || varies; }
};

// The survey's second connection: a session of its own, opened, used and closed on a thread of
// its own (a session belongs to the thread that made it), from the survey's configuration. Its
// failure once it counts is the survey's; a connection the server refuses leaves the counts to
// the first.
class SecondLane {
  public:
    using Work = std::function<void(SurveyQueries&)>;

    SecondLane(const TDBEngine_Config& config, bool wanted, const Work& work,
               std::atomic<bool>& stop)
        : stop_(stop) {
        if (!wanted)
            return;
        thread_ = std::thread([this, &config, work] {
            try {
                TDB_Engine_Session_Base session(config);
                try {
                    session.Connect();
                } catch (const DbError&) {
                    // No second connection to be had (the database's or the role's connection
                    // limit): the survey's own connection counts alone, as it would fail itself
                    // for anything worse.
                    return;
                }
                SurveyQueries lane(session);
                try {
                    work(lane);
                } catch (...) {
                    queries_ = lane.Count();
                    throw;
                }
                queries_ = lane.Count();
            } catch (...) {
                failure_ = std::current_exception();
                stop_ = true;
            }
        });
    }
    ~SecondLane() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    SecondLane(const SecondLane&) = delete;
    SecondLane& operator=(const SecondLane&) = delete;

    // Waits for the lane; its failure is the survey's. The queries it sent.
    int Finish() {
        if (thread_.joinable())
            thread_.join();
        if (failure_)
            std::rethrow_exception(failure_);
        return queries_;
    }

  private:
    std::atomic<bool>& stop_;
    std::thread thread_;
    std::exception_ptr failure_;
    int queries_ = 0;
};

class Survey {
  public:
    Survey(TDB_Engine_Session_Base& session, const HealthSurveyOptions& options)
        : queries_(session),
          countTimeout_(options.queryTimeout),
          readingTimeout_(std::max(options.queryTimeout, kReadingTimeout)),
          estimateTimeout_(std::max(options.queryTimeout, kEstimateTimeout)) {}

    HealthReport Run() {
        const auto started = std::chrono::steady_clock::now();
        ReadDatabase();
        ReadTables();
        ReadIndexes();
        ReadFreeSpace();
        std::vector<std::pair<const TaskDefinition*, TaskStatements>> tasks;
        for (const TaskDefinition& task : TaskCatalogue())
            tasks.emplace_back(&task, StatementsOf(task));
        CountAll(tasks);
        HealthReport report;
        for (const auto& [task, statements] : tasks) {
            if (auto line = SurveyTask(*task, statements))
                report.lines.push_back(std::move(*line));
        }
        AddHousekeeping(report.lines);
        Rank(report.lines);
        report.freeSpaceNote = freeSpaceNote_;
        report.queries = queries_.Count() + laneQueries_;
        report.took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        return report;
    }

  private:
    void ReadDatabase() {
        queries_.Each(readingTimeout_, kDatabaseSql, [&](TDBQueryExt& row) {
            xidAge_ = row.Fields(0).AsLargeInt();
            xidLimit_ = row.Fields(1).AsLargeInt();
            mxidAge_ = row.Fields(2).AsLargeInt();
            mxidLimit_ = row.Fields(3).AsLargeInt();
            if (!row.Fields(4).IsNull())
                pgstattupleSchema_ = row.Fields(4).AsString();
        });
    }

    void ReadTables() {
        queries_.Each(readingTimeout_, kTablesSql, [&](TDBQueryExt& row) {
            TableFigures table;
            table.name = row.Fields(1).AsString();
            table.relname = row.Fields(2).AsString();
            table.live = row.Fields(3).AsLargeInt();
            table.dead = row.Fields(4).AsLargeInt();
            table.modifiedSinceAnalyze = row.Fields(5).AsLargeInt();
            if (!row.Fields(6).IsNull())
                table.sinceVacuum = row.Fields(6).AsLargeInt();
            if (!row.Fields(7).IsNull())
                table.sinceAnalyze = row.Fields(7).AsLargeInt();
            table.heapBytes = static_cast<std::uint64_t>(row.Fields(8).AsLargeInt());
            table.tableBytes = static_cast<std::uint64_t>(row.Fields(9).AsLargeInt());
            table.indexBytes = static_cast<std::uint64_t>(row.Fields(10).AsLargeInt());
            table.reltuples = row.Fields(11).AsFloat();
            if (!row.Fields(12).IsNull())
                table.rowWidth = row.Fields(12).AsFloat();
            table.fillfactor = row.Fields(13).AsInteger();
            table.reclaimable = EstimatedReclaimable(table);
            tables_.emplace(row.Fields(0).AsLargeInt(), std::move(table));
        });
        if (!pgstattupleSchema_)
            return;
        // Measured where the extension is installed (never installed by us): what a rewrite
        // gives back is the free space and the dead rows' bytes.
        const std::string approx = "SELECT approx_free_space + dead_tuple_len FROM " +
                                   DatabaseIdentifier(*pgstattupleSchema_) + ".pgstattuple_approx(";
        for (auto& [oid, table] : tables_) {
            if (table.heapBytes < kApproxMinBytes)
                continue;
            try {
                queries_.Each(countTimeout_, approx + std::to_string(oid) + "::oid::regclass)",
                              [&](TDBQueryExt& row) {
                                  table.reclaimable =
                                      static_cast<std::uint64_t>(row.Fields(0).AsLargeInt());
                                  table.reclaimableEstimated = false;
                              });
            } catch (const DbServerError& error) {
                if (!queries_.TimedOut(error) && !error.Is(sqlstate::kInsufficientPrivilege))
                    throw;
            }
        }
    }

    void ReadIndexes() {
        queries_.Each(readingTimeout_, kIndexesSql, [&](TDBQueryExt& row) {
            const std::string name = row.Fields(0).AsString();
            if (!row.Fields(5).AsBoolean()) {
                invalidIndexes_.push_back(name);
                return;
            }
            if (!row.Fields(4).AsBoolean() || row.Fields(6).IsNull())
                return;
            const auto bytes = static_cast<std::uint64_t>(row.Fields(2).AsLargeInt());
            const double tuples = std::max(0.0, row.Fields(3).AsFloat());
            const double entry = double(kIndexTupleHeaderBytes + Align8(row.Fields(6).AsFloat()));
            const double usable = double(kPageBytes - kPageHeaderBytes) * kIndexFill;
            // The pages the entries fill, the meta page and one root.
            const auto needed =
                (static_cast<std::uint64_t>(std::ceil(tuples * entry / usable)) + 2) * kPageBytes;
            if (bytes > needed) {
                const std::uint64_t spare = bytes - needed;
                if (spare >= kWorthRewritingBytes && double(spare) >= kWorthRewritingShare * bytes)
                    bloatedIndexes_.emplace_back(name, spare);
            }
            const auto table = tables_.find(row.Fields(1).AsLargeInt());
            if (table != tables_.end())
                largestIndexes_ = std::max(largestIndexes_, table->second.indexBytes);
        });
    }

    void ReadFreeSpace() {
        // The server's figures and its tablespaces: the three queries of the checks' own reading.
        queries_.InTransaction(
            readingTimeout_,
            [&] { freeBytes_ = DataDirectoryFreeBytes(queries_.Session(), freeSpaceNote_); }, 3);
    }

    // The table a statement names as it names it: unquoted names are folded to lower case, as
    // the server folds them; the schema is not looked at (the suite's tables have one each).
    const TableFigures* TableNamed(const std::string& name) const {
        const auto dot = name.rfind('.');
        std::string bare = name.substr(dot == std::string::npos ? 0 : dot + 1);
        if (bare.size() >= 2 && bare.front() == '"')
            bare = bare.substr(1, bare.size() - 2);
        else
            bare = ascii::ToLower(bare);
        for (const auto& [oid, table] : tables_) {
            if (table.relname == bare)
                return &table;
        }
        return nullptr;
    }

    // The counts of every task, each statement once, on two connections at once: the server
    // scans a large table on one core while the other serves the rest. Both lanes send the same
    // read-only transactions under the same limits, and their statements are registered with
    // the same canceller, so a cancel, the lock-wait watcher and the lock timeout reach both.
    // The largest tables go first, so neither lane is left with a long scan at the end.
    void CountAll(const std::vector<std::pair<const TaskDefinition*, TaskStatements>>& tasks) {
        std::vector<const CountQuery*> jobs;
        std::set<std::string> seen;
        for (const auto& [task, statements] : tasks) {
            if (!statements.Surveyed())
                continue;
            for (const CountQuery& count : statements.counts) {
                if (seen.insert(count.CountSql()).second)
                    jobs.push_back(&count);
            }
        }
        const auto size = [&](const CountQuery* count) {
            const TableFigures* table = TableNamed(count->table);
            return table ? table->tableBytes : 0;
        };
        std::stable_sort(jobs.begin(), jobs.end(), [&](const CountQuery* a, const CountQuery* b) {
            return size(a) > size(b);
        });
        std::vector<CountResult> results(jobs.size());
        std::atomic<std::size_t> next{0};
        std::atomic<bool> stop{false};
        const auto work = [&](SurveyQueries& lane) {
            for (std::size_t i = next++; i < jobs.size() && !stop; i = next++)
                results[i] = Count(lane, *jobs[i]);
        };
        {
            SecondLane second(queries_.Session().Config(), jobs.size() > 1, work, stop);
            try {
                work(queries_);
            } catch (...) {
                stop = true;
                throw;
            }
            laneQueries_ = second.Finish();
        }
        for (std::size_t i = 0; i < jobs.size(); ++i)
            counted_.emplace(jobs[i]->CountSql(), results[i]);
    }

    CountResult Count(SurveyQueries& lane, const CountQuery& count) {
        const std::string sql = count.CountSql();
        CountResult result;
        try {
            lane.Each(countTimeout_, sql,
                      [&](TDBQueryExt& row) { result.rows = row.Fields(0).AsLargeInt(); });
        } catch (const DbServerError& error) {
            if (lane.TimedOut(error)) {
                result = Estimate(lane, count);
            } else if (error.Is(sqlstate::kUndefinedTable) || error.Is("3F000")) {
                result.missingTable = true;
                result.note = error.PrimaryMessage();
            } else if (error.Is("42")) {  // the statement does not fit this version's tables
                result.note = error.PrimaryMessage();
            } else {
                throw;
            }
        }
        return result;
    }

    CountResult Estimate(SurveyQueries& lane, const CountQuery& count) {
        CountResult result;
        result.estimate = true;
        try {
            std::string plan;
            lane.Each(estimateTimeout_, count.EstimateSql(),
                      [&](TDBQueryExt& row) { plan += row.Fields(0).AsString(); });
            const Json parsed = Json::parse(plan);
            result.rows =
                static_cast<std::int64_t>(parsed.at(0).at("Plan").at("Plan Rows").get<double>());
        } catch (const DbServerError& error) {
            if (!lane.TimedOut(error))
                throw;
            result.note = "no count or estimate within the time limit";
        } catch (const Json::exception&) {
            result.note = "the planner's estimate could not be read";
        }
        return result;
    }

    static TaskStatements StatementsOf(const TaskDefinition& task) {
        TaskStatements statements;
        bool& varies = statements.varies;
        bool& deletes = statements.deletes;
        bool& wholeTable = statements.wholeTable;
        std::vector<CountQuery>& counts = statements.counts;
        std::vector<std::string>& rewritten = statements.rewritten;
        for (const PlannedStep& planned : PlanOfTask(task.name).steps) {
            const PlanStep& step = planned.step;
            if (step.kind == PlanStep::Kind::Varies) {
                varies = varies || step.text.find("DELETE") != std::string::npos ||
                         step.text.find("UPDATE") != std::string::npos;
                continue;
            }
            if (step.kind != PlanStep::Kind::Sql)
                continue;
            if (auto count = CountQueryFor(step.text)) {
                deletes = deletes || count->verb != "UPDATE";
                wholeTable = wholeTable || count->wholeTable;
                counts.push_back(std::move(*count));
                continue;
            }
            const auto words = StatementWords(step.text);
            if (words.size() >= 3 && words[0] == "VACUUM" && words[1] == "FULL")
                rewritten.push_back(words[2]);
        }
        for (const SurveyCount& own : task.surveyCounts)
            counts.push_back({own.verb, own.table, own.rows, false, own.what, own.suspects});
        statements.suspectsOnly =
            !counts.empty() && std::all_of(counts.begin(), counts.end(),
                                           [](const CountQuery& count) { return count.suspects; });
        return statements;
    }

    std::optional<HealthLine> SurveyTask(const TaskDefinition& task,
                                         const TaskStatements& statements) {
        HealthLine line;
        line.task = std::string(task.name);
        const bool varies = statements.varies;
        const bool wholeTable = statements.wholeTable;
        const std::vector<CountQuery>& counts = statements.counts;
        const std::vector<std::string>& rewritten = statements.rewritten;
        // Tasks that only read, and switches that only update settings, are run for reasons
        // outside the database: nothing to survey.
        if (!statements.Surveyed())
            return std::nullopt;
        if (counts.empty()) {
            line.kind = HealthKind::NotCounted;
            line.evidence = "not counted: its work depends on a pass over the data";
            return line;
        }
        line.kind = wholeTable ? HealthKind::OnRequest : HealthKind::Cleanup;
        int missing = 0;
        for (const CountQuery& count : counts) {
            const CountResult result = counted_.at(count.CountSql());
            missing += result.missingTable ? 1 : 0;
            line.statements.push_back(
                {count.verb, count.table, result.rows, result.estimate, result.note, count.what});
            if (!result.rows)
                continue;
            line.rows += *result.rows;
            line.rowsEstimated = line.rowsEstimated || result.estimate;
            if (const TableFigures* table = TableNamed(count.table);
                table && count.verb != "UPDATE")
                line.weight += static_cast<std::uint64_t>(*result.rows) * table->BytesPerRow();
        }
        for (const std::string& name : rewritten) {
            if (const TableFigures* table = TableNamed(name)) {
                line.neededBytes =
                    std::max(line.neededBytes, 2 * (table->tableBytes + table->indexBytes));
                line.reclaimableBytes += table->reclaimable;
                line.bytesEstimated = line.bytesEstimated || table->reclaimableEstimated;
            }
        }
        if (!rewritten.empty()) {
            line.reclaimableBytes += line.weight;
            line.bytesEstimated = true;
            line.freeBytes = freeBytes_;
        }
        if (statements.suspectsOnly)
            line.rowsWhat = "suspect rows";
        line.evidence = StatementsEvidence(line);
        if (missing == static_cast<int>(counts.size())) {
            line.evidence = "nothing to do: its tables are not in this database";
            line.statements.clear();
            line.kind = HealthKind::Cleanup;
            return line;
        }
        if (statements.suspectsOnly) {
            line.evidence += "; each is checked, and written back only when it changes";
        } else if (varies) {
            line.evidence += "; more depends on a pass over the data (not counted)";
        }
        line.recommended = line.kind == HealthKind::Cleanup && line.rows > 0;
        if (line.rows == 0 && (!varies || statements.suspectsOnly))
            line.evidence = "nothing to do: " + line.evidence;
        if (line.weight == 0)
            line.weight = static_cast<std::uint64_t>(line.rows);
        return line;
    }

    // The rows per table and verb, in the order of the statements: a table that several
    // statements change shows once, with their sum (each counted on the data as it is now).
    static std::string StatementsEvidence(const HealthLine& line) {
        struct Group {
            std::string what;
            std::int64_t rows = 0;
            bool estimate = false;
            std::string note;
        };
        std::vector<Group> groups;
        for (const HealthStatementFigure& figure : line.statements) {
            // A line of suspect rows says so once, before its figures.
            const bool named = !figure.what.empty() && line.rowsWhat.empty();
            const std::string what =
                figure.verb + " " + figure.table + (named ? " (" + figure.what + ")" : "");
            auto it = std::find_if(groups.begin(), groups.end(),
                                   [&](const Group& group) { return group.what == what; });
            if (it == groups.end())
                it = groups.insert(groups.end(), Group{what, 0, false, {}});
            it->rows += figure.rows.value_or(0);
            it->estimate = it->estimate || figure.estimate;
            if (!figure.rows && it->note.empty())
                it->note = figure.note;
        }
        std::string text;
        const std::size_t shown = std::min<std::size_t>(groups.size(), kTablesShown);
        for (std::size_t i = 0; i < shown; ++i) {
            const Group& group = groups[i];
            text += (i == 0 ? "" : ", ") + group.what + " ";
            if (!group.note.empty() && group.rows == 0)
                text += "not counted (" + group.note + ")";
            else
                text += (group.estimate ? "about " : "") + std::to_string(group.rows) +
                        (group.estimate ? " (estimate)" : "");
        }
        if (groups.size() > shown)
            text += " and " + std::to_string(groups.size() - shown) + " more tables";
        return text;
    }

    static HealthLine Housekeeping(std::string_view task) {
        HealthLine line;
        line.task = std::string(task);
        line.kind = HealthKind::Housekeeping;
        return line;
    }

    void AddHousekeeping(std::vector<HealthLine>& lines) {
        const auto exists = [](std::string_view name) { return FindTask(name) != nullptr; };
        // A freezing vacuum before anything else when the oldest ID is far behind.
        if (exists("DBVacuum")) {
            HealthLine line = Housekeeping("DBVacuum");
            const bool xid = double(xidAge_) >= kFreezeShare * double(xidLimit_);
            const bool mxid = double(mxidAge_) >= kFreezeShare * double(mxidLimit_);
            line.recommended = xid || mxid;
            line.evidence = "transaction ID age " + std::to_string(xidAge_) + " of " +
                            std::to_string(xidLimit_) + ", multixact age " +
                            std::to_string(mxidAge_) + " of " + std::to_string(mxidLimit_);
            if (!line.recommended)
                line.evidence = "nothing to do: " + line.evidence;
            line.weight = line.recommended ? kUrgentWeight : 0;
            lines.push_back(std::move(line));
        }
        if (exists("DBVacuumAnalyze")) {
            HealthLine line = Housekeeping("DBVacuumAnalyze");
            int due = 0;
            const TableFigures* worst = nullptr;
            for (const auto& [oid, table] : tables_) {
                const bool vacuum =
                    double(table.dead) > kVacuumThreshold + kVacuumScale * double(table.live);
                const bool analyze = double(table.modifiedSinceAnalyze) >
                                     kAnalyzeThreshold + kAnalyzeScale * double(table.live);
                if (!vacuum && !analyze)
                    continue;
                ++due;
                line.rows += table.dead;
                line.weight += static_cast<std::uint64_t>(table.dead) * table.BytesPerRow();
                if (worst == nullptr || table.dead > worst->dead)
                    worst = &table;
            }
            line.recommended = due > 0;
            if (worst == nullptr) {
                line.evidence = "nothing to do: no table past autovacuum's thresholds";
            } else {
                line.evidence = std::to_string(line.rows) + " dead rows in " + std::to_string(due) +
                                " tables past autovacuum's thresholds; most in " + worst->name +
                                " (" + std::to_string(worst->dead) + " dead, " +
                                std::to_string(worst->live) + " live, vacuumed " +
                                Ago(worst->sinceVacuum) + ", analyzed " + Ago(worst->sinceAnalyze) +
                                ")";
            }
            lines.push_back(std::move(line));
        }
        if (exists("DBVacuumFull")) {
            HealthLine line = Housekeeping("DBVacuumFull");
            std::vector<const TableFigures*> worth;
            std::uint64_t largest = 0;
            for (const auto& [oid, table] : tables_) {
                largest = std::max(largest, table.tableBytes + table.indexBytes);
                if (table.reclaimable >= kWorthRewritingBytes &&
                    double(table.reclaimable) >= kWorthRewritingShare * double(table.heapBytes)) {
                    worth.push_back(&table);
                    line.reclaimableBytes += table.reclaimable;
                    line.bytesEstimated = line.bytesEstimated || table.reclaimableEstimated;
                }
            }
            std::sort(worth.begin(), worth.end(),
                      [](auto* a, auto* b) { return a->reclaimable > b->reclaimable; });
            line.recommended = !worth.empty();
            line.weight = line.reclaimableBytes;
            // Every table is rewritten in turn: the largest with its indexes, and its WAL.
            line.neededBytes = line.recommended ? 2 * largest : 0;
            line.freeBytes = freeBytes_;
            if (worth.empty()) {
                line.evidence = "nothing to do: no table with " +
                                HealthBytesText(kWorthRewritingBytes) +
                                " and a fifth of its size to give back";
            } else {
                line.evidence = (line.bytesEstimated ? "about " : "") +
                                HealthBytesText(line.reclaimableBytes) + " to give back" +
                                (line.bytesEstimated ? " (estimate from statistics)"
                                                     : " (pgstattuple_approx)") +
                                " in " + std::to_string(worth.size()) + " tables, most in " +
                                worth.front()->name + " (" +
                                HealthBytesText(worth.front()->reclaimable) + " of " +
                                HealthBytesText(worth.front()->heapBytes) + ")";
            }
            lines.push_back(std::move(line));
        }
        if (exists("ReindexDatabase")) {
            HealthLine line = Housekeeping("ReindexDatabase");
            std::sort(bloatedIndexes_.begin(), bloatedIndexes_.end(),
                      [](const auto& a, const auto& b) { return a.second > b.second; });
            for (const auto& [name, spare] : bloatedIndexes_)
                line.reclaimableBytes += spare;
            line.bytesEstimated = true;
            line.recommended = !bloatedIndexes_.empty() || !invalidIndexes_.empty();
            line.weight = line.reclaimableBytes;
            line.neededBytes = line.recommended ? 2 * largestIndexes_ : 0;
            line.freeBytes = freeBytes_;
            std::string text;
            if (!invalidIndexes_.empty()) {
                text = std::to_string(invalidIndexes_.size()) + " invalid indexes (" +
                       invalidIndexes_.front() + (invalidIndexes_.size() > 1 ? ", ..." : "") + ")";
                line.weight = std::max<std::uint64_t>(line.weight, kUrgentWeight / 2);
            }
            if (!bloatedIndexes_.empty()) {
                text += (text.empty() ? "" : "; ") + std::string("about ") +
                        HealthBytesText(line.reclaimableBytes) +
                        " to give back (estimate from statistics) in " +
                        std::to_string(bloatedIndexes_.size()) + " indexes, most in " +
                        bloatedIndexes_.front().first + " (" +
                        HealthBytesText(bloatedIndexes_.front().second) + ")";
            }
            line.evidence = text.empty() ? "nothing to do: no invalid or bloated index" : text;
            lines.push_back(std::move(line));
        }
    }

    static void Rank(std::vector<HealthLine>& lines) {
        std::stable_sort(lines.begin(), lines.end(), [](const HealthLine& a, const HealthLine& b) {
            if (a.recommended != b.recommended)
                return a.recommended;
            return a.recommended && a.weight > b.weight;
        });
    }

    SurveyQueries queries_;
    std::chrono::milliseconds countTimeout_, readingTimeout_, estimateTimeout_;
    std::int64_t xidAge_ = 0, xidLimit_ = 1, mxidAge_ = 0, mxidLimit_ = 1;
    std::optional<std::string> pgstattupleSchema_;
    std::map<std::int64_t, TableFigures> tables_;
    std::vector<std::string> invalidIndexes_;
    std::vector<std::pair<std::string, std::uint64_t>> bloatedIndexes_;
    std::uint64_t largestIndexes_ = 0;
    std::optional<std::uint64_t> freeBytes_;
    std::string freeSpaceNote_;
    std::map<std::string, CountResult> counted_;
    int laneQueries_ = 0;
};

}  // namespace

bool HealthReport::Recommends() const {
    return std::any_of(lines.begin(), lines.end(),
                       [](const HealthLine& line) { return line.recommended; });
}

HealthReport SurveyHealth(TDB_Engine_Session_Base& session, const HealthSurveyOptions& options) {
    return Survey(session, options).Run();
}

std::string HealthBytesText(std::uint64_t bytes) {
    const char* units[] = {"bytes", "kB", "MB", "GB", "TB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

}  // namespace mendrake
