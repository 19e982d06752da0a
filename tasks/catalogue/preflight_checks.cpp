/*
 * Queries the server for conditions that bear on a task's plan and reports them as findings, which
 * need attention, and figures, which are measured values. RunPreflightChecks derives a
 * PreflightScope from the plan, and the scope decides which checks run; the transaction ID age is
 * read for every plan. The checks append to one shared PreflightReport, so its order is the order
 * of the calls. Query columns are read by position, so a changed SELECT list must be matched in
 * the Fields(n) calls that read it.
 */
#include "tasks/catalogue/preflight_checks.h"

#include <algorithm>

#include "db/db_session.h"
#include "db/lock_wait_text.h"
#include "db/query_ext.h"
#include "platform/ascii.h"
#include "services/service_manager.h"
#include "tasks/catalogue/preflight_space_check.h"

namespace mendrake {
namespace {

// The third column is the bare index name in upper case, without schema, for comparison with the
// scope's cluster indexes; the first two are display names.
constexpr std::string_view kInvalidIndexesSql =
    "SELECT i.indexrelid::regclass::text, i.indrelid::regclass::text, "
    "pg_catalog.upper(c.relname) FROM pg_catalog.pg_index i "
    "JOIN pg_catalog.pg_class c ON c.oid = i.indexrelid WHERE NOT i.indisvalid ORDER BY 1";
// Every session of this database (or of none: a walsender with feedback) that holds back the
// horizon, whichever login it belongs to. Without pg_read_all_stats the server shows a session of
// another login with its PID, xmin and xid but without its times, type or query: such a row is
// kept and said to be hidden (backend_start is NULL only then). VACUUM leaves out its own
// workers' snapshots, and so does this.
constexpr std::string_view kSessionSnapshotsSql =
    "SELECT pid, coalesce(application_name, ''), "
    "floor(extract(epoch FROM now() - coalesce(xact_start, backend_start)))::bigint, "
    "coalesce(to_char(xact_start, 'YYYY-MM-DD HH24:MI:SS'), ''), coalesce(query, ''), "
    "backend_start IS NULL, "
    "greatest(pg_catalog.age(backend_xmin), pg_catalog.age(backend_xid)), "
    "backend_xmin IS NULL FROM pg_catalog.pg_stat_activity "
    "WHERE (backend_xmin IS NOT NULL OR backend_xid IS NOT NULL) "
    "AND pid <> pg_catalog.pg_backend_pid() "
    "AND coalesce(backend_type, '') <> 'autovacuum worker' "
    "AND (datname = pg_catalog.current_database() OR datid IS NULL) "
    "ORDER BY 6, 3 DESC, 7 DESC, 1";
// Prepared transactions belong to no session, so pg_stat_activity does not show them and they need
// this query of their own. Oldest come first.
constexpr std::string_view kPreparedSql =
    "SELECT gid, floor(extract(epoch FROM now() - prepared))::bigint, "
    "to_char(prepared, 'YYYY-MM-DD HH24:MI:SS'), pg_catalog.age(transaction) "
    "FROM pg_catalog.pg_prepared_xacts "
    "WHERE database = pg_catalog.current_database() ORDER BY 2 DESC, 1";
// A slot holds back the whole cluster, whichever database it is of. The WAL it keeps is measured
// from the position the server writes (or, on a standby, replays) back to the slot's restart_lsn.
constexpr std::string_view kSlotsSql =
    "SELECT slot_name, pg_catalog.age(xmin), pg_catalog.age(catalog_xmin), "
    "pg_catalog.pg_wal_lsn_diff(CASE WHEN pg_catalog.pg_is_in_recovery() "
    "THEN pg_catalog.pg_last_wal_replay_lsn() ELSE pg_catalog.pg_current_wal_lsn() END, "
    "restart_lsn)::bigint, coalesce(restart_lsn::text, ''), xmin IS NULL, catalog_xmin IS NULL, "
    "restart_lsn IS NULL FROM pg_catalog.pg_replication_slots ORDER BY 1";
// Gives one row, for the current database. Columns 1 and 2 pair the transaction ID age with its
// autovacuum limit, columns 3 and 4 do the same for multixacts; the pairs must not be mixed.
constexpr std::string_view kFrozenAgeSql =
    "SELECT datname, pg_catalog.age(datfrozenxid), "
    "pg_catalog.current_setting('autovacuum_freeze_max_age')::bigint, "
    "pg_catalog.mxid_age(datminmxid), "
    "pg_catalog.current_setting('autovacuum_multixact_freeze_max_age')::bigint "
    "FROM pg_catalog.pg_database WHERE datname = pg_catalog.current_database()";
constexpr std::string_view kLoginSql = "SELECT current_user";
constexpr std::string_view kEncodingSql = "SELECT pg_catalog.current_setting('server_encoding')";

void CheckInvalidIndexes(TDB_Engine_Session_Base& session, const PreflightScope& scope,
                         PreflightReport& report) {
    std::vector<PreflightFinding>& findings = report.findings;
    TDBQueryExt query(session);
    query.SetSQL(std::string(kInvalidIndexesSql));
    query.OpenFetchAll();
    std::size_t count = 0;
    for (; !query.Eof(); query.Next()) {
        ++count;
        // Entries of clusterIndexes match only when they are upper case and carry no schema, since
        // that is the form the query returns.
        const bool clusteredOn =
            std::find(scope.clusterIndexes.begin(), scope.clusterIndexes.end(),
                      query.Fields(2).AsString()) != scope.clusterIndexes.end();
        findings.push_back(InvalidIndexFinding(
            query.Fields(0).AsString(), query.Fields(1).AsString(), clusteredOn, scope.reindexes));
    }
    // Added even when the count is 0, so the report shows that the check ran.
    report.figures.push_back(InvalidIndexesFigure(count));
}

// Collects what holds back the cleanup horizon from three sources: sessions, prepared transactions
// and replication slots. Findings are added as rows are read; the two figures need the complete
// lists and so come last.
void CheckSnapshots(TDB_Engine_Session_Base& session, const PreflightSettings& settings,
                    PreflightReport& report) {
    std::vector<PreflightFinding>& findings = report.findings;
    std::vector<HeldSnapshot> sessionHolds;
    std::vector<HeldSnapshot> allHolds;
    std::vector<SlotHold> slotHolds;
    // Each hold is kept for the horizon figure, whether or not it yields a finding at the given
    // minimum age.
    const auto add = [&](const HeldSnapshot& held, std::chrono::seconds minAge) {
        allHolds.push_back(held);
        if (auto finding = SnapshotFinding(held, minAge))
            findings.push_back(std::move(*finding));
    };
    bool anyHidden = false;
    TDBQueryExt sessions(session);
    sessions.SetSQL(std::string(kSessionSnapshotsSql));
    sessions.OpenFetchAll();
    for (; !sessions.Eof(); sessions.Next()) {
        const std::int64_t pid = sessions.Fields(0).AsLargeInt();
        const bool hidden = sessions.Fields(5).AsBoolean();
        HeldSnapshot held;
        // The query admits a row with either backend_xmin or backend_xid, so a null backend_xmin
        // means the session holds just a transaction ID.
        held.holds = sessions.Fields(7).AsBoolean() ? "a transaction ID" : "a snapshot";
        // PostgreSQL's greatest skips nulls: ages 1200 and 900 give 1200, and 1200 with a null
        // also gives 1200.
        if (!sessions.Fields(6).IsNull())
            held.transactionsBack = sessions.Fields(6).AsLargeInt();
        // The age column is null for a hidden session, so age, since and query keep their defaults
        // instead of being read.
        if (hidden) {
            anyHidden = true;
            held.holder = HiddenSessionHolder(pid);
        } else {
            held.holder = "session PID " + std::to_string(pid);
            if (const std::string app = sessions.Fields(1).AsString(); !app.empty())
                held.holder += " (" + app + ")";
            // Counted from the transaction's start, or from the connection's start when there is
            // no transaction start; since is empty in that second case.
            held.age = std::chrono::seconds(sessions.Fields(2).AsLargeInt());
            held.since = sessions.Fields(3).AsString();
            held.query = QueryShownInLockWait(QueryStartShown(sessions.Fields(4).AsString()));
        }
        sessionHolds.push_back(held);
        add(held, settings.snapshotAge);
    }
    // One finding covers all hidden sessions, and the login is asked for only when there is one.
    if (anyHidden)
        findings.push_back(HiddenSessionsFinding(session.ExecSQLScalar(kLoginSql).AsString()));
    TDBQueryExt prepared(session);
    prepared.SetSQL(std::string(kPreparedSql));
    prepared.OpenFetchAll();
    for (; !prepared.Eof(); prepared.Next()) {
        HeldSnapshot held;
        held.holder = "prepared transaction '" + prepared.Fields(0).AsString() + "'";
        held.holds = "a transaction ID";
        held.age = std::chrono::seconds(prepared.Fields(1).AsLargeInt());
        held.since = prepared.Fields(2).AsString();
        held.transactionsBack = prepared.Fields(3).AsLargeInt();
        // The threshold is zero, not settings.snapshotAge: a prepared transaction outlives its
        // session and holds the horizon until it is committed or rolled back explicitly.
        add(held, std::chrono::seconds(0));
    }
    TDBQueryExt slots(session);
    slots.SetSQL(std::string(kSlotsSql));
    slots.OpenFetchAll();
    for (; !slots.Eof(); slots.Next()) {
        SlotHold slot;
        slot.name = slots.Fields(0).AsString();
        // The null flags in columns 5 to 7 keep "holds nothing" apart from a real age or size of
        // 0; a flagged value leaves its member unset.
        if (!slots.Fields(5).AsBoolean())
            slot.xminAge = slots.Fields(1).AsLargeInt();
        if (!slots.Fields(6).AsBoolean())
            slot.catalogXminAge = slots.Fields(2).AsLargeInt();
        // The difference is negative when restart_lsn lies ahead of the measured position. Without
        // the clamp, -4096 would turn into 18446744073709547520 bytes in the unsigned cast; with
        // it the result is 0.
        if (!slots.Fields(7).AsBoolean())
            slot.walBytes =
                static_cast<std::uint64_t>(std::max<std::int64_t>(0, slots.Fields(3).AsLargeInt()));
        slot.restartLsn = slots.Fields(4).AsString();
        if (auto finding = SlotFinding(slot))
            findings.push_back(std::move(*finding));
        // The move must stay after SlotFinding, which still reads the slot.
        slotHolds.push_back(std::move(slot));
    }
    // This figure takes sessions alone, while the horizon figure below also counts prepared
    // transactions and slots.
    report.figures.push_back(OldestSnapshotFigure(sessionHolds, settings.snapshotAge));
    report.figures.push_back(CleanupHorizonFigure(allHolds, slotHolds));
}

void CheckServices(std::string_view task, const PreflightScope& scope, ServiceManager& services,
                   std::vector<PreflightFinding>& findings) {
    // Just the state ssUnknown gives a finding; a service in another state, stopped or running,
    // passes without one.
    for (const std::string& service : scope.services) {
        if (services.QueryState(service) == TServiceState::ssUnknown)
            findings.push_back(UnknownServiceFinding(task, service));
    }
}

}  // namespace

// Looks the plan up by task name and keeps the findings alone; callers that need the figures use
// the overload taking a plan.
std::vector<PreflightFinding> RunPreflightChecks(TDB_Engine_Session_Base& session,
                                                 std::string_view task,
                                                 const PreflightSettings& settings,
                                                 ServiceManager* services) {
    return RunPreflightChecks(session, PlanOfTask(task), settings, services).findings;
}

// Runs the checks the plan calls for and returns findings and figures together. A null services
// pointer skips the service check and leaves the database checks as they are.
PreflightReport RunPreflightChecks(TDB_Engine_Session_Base& session, const TaskPlan& plan,
                                   const PreflightSettings& settings, ServiceManager* services) {
    const PreflightScope scope = ScopeOfPlan(plan);
    PreflightReport report;
    std::vector<PreflightFinding>& findings = report.findings;
    if (!scope.rewrites.empty())
        CheckRewriteSpace(session, plan.task, scope, settings, report);
    // Invalid indexes matter to plans that cluster on an index or reindex, so other plans skip the
    // query.
    if (!scope.clusterIndexes.empty() || scope.reindexes)
        CheckInvalidIndexes(session, scope, report);
    if (scope.cleansUp)
        CheckSnapshots(session, settings, report);
    TDBQueryExt frozen(session);
    frozen.SetSQL(std::string(kFrozenAgeSql));
    frozen.OpenFetchAll();
    // With no row, both wraparound figures and their findings are left out. Otherwise the figures
    // are always added, and a finding only when the ages call for one.
    if (!frozen.Eof()) {
        const std::string database = frozen.Fields(0).AsString();
        report.figures.push_back(
            WraparoundFigure(frozen.Fields(1).AsLargeInt(), frozen.Fields(2).AsLargeInt()));
        report.figures.push_back(MultixactWraparoundFigure(frozen.Fields(3).AsLargeInt(),
                                                           frozen.Fields(4).AsLargeInt()));
        if (auto finding = WraparoundFinding(database, frozen.Fields(1).AsLargeInt(),
                                             frozen.Fields(2).AsLargeInt())) {
            findings.push_back(std::move(*finding));
        }
        if (auto finding = MultixactWraparoundFinding(database, frozen.Fields(3).AsLargeInt(),
                                                      frozen.Fields(4).AsLargeInt())) {
            findings.push_back(std::move(*finding));
        }
    }
    // The encoding is queried only for plans that read text; its figure is added even when there
    // is no finding.
    if (scope.readsText) {
        const std::string encoding = session.ExecSQLScalar(kEncodingSql).AsString();
        report.figures.push_back(EncodingFigure(encoding));
        if (auto finding = EncodingFinding(encoding))
            findings.push_back(std::move(*finding));
    }
    if (services != nullptr && !scope.services.empty())
        CheckServices(plan.task, scope, *services, findings);
    return report;
}

}  // namespace mendrake
