#include "db/statement_poll.h"

#include "db/lock_wait_text.h"
#include "db/pg_connection.h"

namespace mendrake {
namespace {

// Per progress view the pair of counters that measures the phase under way (PostgreSQL 15):
// VACUUM scans and then vacuums the heap block by block; CLUSTER and VACUUM FULL scan blocks
// (or tuples through an index) and then write the tuples they read; CREATE INDEX and REINDEX
// scan blocks and then load tuples; ANALYZE samples blocks; COPY counts bytes of a file it
// knows the size of, else tuples without a total.
//
// The statement's own lock waits ignore this connection: its catalog reads can hold up a
// REINDEX or VACUUM FULL of a catalog for the moment the poll takes, which is no wait worth a
// line. A statement waits for at most one lock at a time, so one waitstart stands for the wait.
constexpr const char* kPollSql = R"SQL(
WITH w AS (
  SELECT p.pid,
         (SELECT b FROM pg_catalog.unnest(pg_catalog.pg_blocking_pids(p.pid)) b
           WHERE b <> pg_catalog.pg_backend_pid() LIMIT 1) AS blocker
    FROM pg_catalog.unnest(CAST(:pids AS integer[])) AS p(pid)
   WHERE EXISTS (SELECT 1 FROM pg_catalog.pg_stat_activity a WHERE a.pid = p.pid)
)
SELECT w.pid, pr.command, pr.phase, pr.relid::pg_catalog.regclass::text, pr.done, pr.total,
       pr.unit, w.blocker, b.application_name,
       CASE WHEN pg_catalog.length(b.query) > 80
            THEN pg_catalog.left(pg_catalog.regexp_replace(b.query, '\s+', ' ', 'g'), 80) || '…'
            ELSE pg_catalog.regexp_replace(b.query, '\s+', ' ', 'g') END,
       CASE WHEN w.blocker IS NOT NULL THEN
         COALESCE(EXTRACT(EPOCH FROM pg_catalog.clock_timestamp() - l.waitstart), 0)::float8 END
  FROM w
  LEFT JOIN LATERAL (
    SELECT 'VACUUM' AS command, v.phase, v.relid,
           CASE WHEN v.phase = 'vacuuming heap' THEN v.heap_blks_vacuumed
                ELSE v.heap_blks_scanned END AS done,
           v.heap_blks_total AS total, 'blocks' AS unit
      FROM pg_catalog.pg_stat_progress_vacuum v WHERE v.pid = w.pid
    UNION ALL
    SELECT c.command, c.phase, c.relid,
           CASE WHEN c.phase IN ('sorting tuples', 'writing new heap') THEN c.heap_tuples_written
                WHEN c.phase = 'index scanning heap' THEN c.heap_tuples_scanned
                ELSE c.heap_blks_scanned END,
           CASE WHEN c.phase IN ('sorting tuples', 'writing new heap') THEN c.heap_tuples_scanned
                WHEN c.phase = 'index scanning heap' THEN 0
                ELSE c.heap_blks_total END,
           CASE WHEN c.phase IN ('sorting tuples', 'writing new heap', 'index scanning heap')
                THEN 'tuples' ELSE 'blocks' END
      FROM pg_catalog.pg_stat_progress_cluster c WHERE c.pid = w.pid
    UNION ALL
    SELECT i.command, i.phase, i.relid,
           CASE WHEN i.tuples_total > 0 THEN i.tuples_done ELSE i.blocks_done END,
           CASE WHEN i.tuples_total > 0 THEN i.tuples_total ELSE i.blocks_total END,
           CASE WHEN i.tuples_total > 0 THEN 'tuples' ELSE 'blocks' END
      FROM pg_catalog.pg_stat_progress_create_index i WHERE i.pid = w.pid
    UNION ALL
    SELECT 'ANALYZE', a.phase, a.relid, a.sample_blks_scanned, a.sample_blks_total, 'blocks'
      FROM pg_catalog.pg_stat_progress_analyze a WHERE a.pid = w.pid
    UNION ALL
    SELECT y.command, '', y.relid,
           CASE WHEN y.bytes_total > 0 THEN y.bytes_processed ELSE y.tuples_processed END,
           CASE WHEN y.bytes_total > 0 THEN y.bytes_total ELSE 0 END,
           CASE WHEN y.bytes_total > 0 THEN 'bytes' ELSE 'tuples' END
      FROM pg_catalog.pg_stat_progress_copy y WHERE y.pid = w.pid
    LIMIT 1
  ) pr ON true
  LEFT JOIN pg_catalog.pg_stat_activity b ON b.pid = w.blocker
  LEFT JOIN LATERAL (
    SELECT pg_catalog.min(k.waitstart) AS waitstart
      FROM pg_catalog.pg_locks k WHERE k.pid = w.pid AND NOT k.granted
  ) l ON true
)SQL";

std::string PidArray(const std::vector<int>& pids) {
    std::string text = "{";
    for (std::size_t i = 0; i < pids.size(); ++i)
        text += (i == 0 ? "" : ",") + std::to_string(pids[i]);
    return text + "}";
}

std::int64_t Int64Or0(const PgResult& result, int row, int column) {
    return result.IsNull(row, column) ? 0 : result.Value(row, column).AsInt64();
}

}  // namespace

std::vector<PolledStatement> PollStatements(PgConnection& connection,
                                            const std::vector<int>& backendPids) {
    const DbValue params[] = {DbValue(PidArray(backendPids))};
    const PgResult result = connection.Exec(kPollSql, params);
    std::vector<PolledStatement> polled;
    for (int row = 0; row < result.RowCount(); ++row) {
        PolledStatement entry;
        StatementProgress& p = entry.progress;
        p.backendPid = static_cast<int>(result.Value(row, 0).AsInt64());
        p.command = result.Text(row, 1);
        p.phase = result.Text(row, 2);
        p.relation = result.Text(row, 3);
        p.done = Int64Or0(result, row, 4);
        p.total = Int64Or0(result, row, 5);
        p.unit = result.Text(row, 6);
        if (!result.IsNull(row, 7)) {
            p.blocker = LockBlocker{.pid = static_cast<int>(result.Value(row, 7).AsInt64()),
                                    .applicationName = std::string(result.Text(row, 8)),
                                    .queryStart = QueryStartShown(result.Text(row, 9))};
            entry.waitedSeconds = result.IsNull(row, 10) ? 0.0 : result.Value(row, 10).AsDouble();
        }
        polled.push_back(std::move(entry));
    }
    return polled;
}

}  // namespace mendrake
