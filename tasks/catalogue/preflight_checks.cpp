#include "tasks/catalogue/preflight_checks.h"

#include <algorithm>
#include <map>

#include "db/db_errors.h"
#include "db/db_session.h"
#include "db/lock_wait_text.h"
#include "db/query_ext.h"
#include "platform/ascii.h"
#include "platform/free_space.h"
#include "platform/process_info.h"
#include "services/service_manager.h"

namespace mendrake {
namespace {

constexpr std::string_view kLargestTableSql =
    "SELECT c.oid::regclass::text, pg_catalog.pg_total_relation_size(c.oid) "
    "FROM pg_catalog.pg_class c WHERE c.relkind IN ('r', 'm') "
    "AND (:name = '' OR pg_catalog.upper(c.relname) = :name) ORDER BY 2 DESC LIMIT 1";
constexpr std::string_view kLargestIndexSql =
    "SELECT i.indexrelid::regclass::text, pg_catalog.pg_relation_size(i.indexrelid) "
    "FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class t ON t.oid = i.indrelid "
    "WHERE (:name = '' OR pg_catalog.upper(t.relname) = :name) ORDER BY 2 DESC LIMIT 1";
constexpr std::string_view kBackendPidSql = "SELECT pg_catalog.pg_backend_pid()";
constexpr std::string_view kDataDirectorySql =
    "SELECT pg_catalog.current_setting('data_directory')";
constexpr std::string_view kTablespacesSql =
    "SELECT spcname, pg_catalog.pg_tablespace_location(oid) FROM pg_catalog.pg_tablespace "
    "WHERE pg_catalog.pg_tablespace_location(oid) <> '' ORDER BY 1";
constexpr std::string_view kInvalidIndexesSql =
    "SELECT i.indexrelid::regclass::text, i.indrelid::regclass::text, "
    "pg_catalog.upper(c.relname) FROM pg_catalog.pg_index i "
    "JOIN pg_catalog.pg_class c ON c.oid = i.indexrelid WHERE NOT i.indisvalid ORDER BY 1";
constexpr std::string_view kSessionSnapshotsSql =
    "SELECT pid, coalesce(application_name, ''), "
    "floor(extract(epoch FROM now() - coalesce(xact_start, backend_start)))::bigint, "
    "coalesce(to_char(xact_start, 'YYYY-MM-DD HH24:MI:SS'), ''), coalesce(query, '') "
    "FROM pg_catalog.pg_stat_activity WHERE backend_xmin IS NOT NULL "
    "AND pid <> pg_catalog.pg_backend_pid() AND backend_type = 'client backend' "
    "AND datname = pg_catalog.current_database() ORDER BY 3 DESC, 1";
constexpr std::string_view kPreparedSql =
    "SELECT gid, floor(extract(epoch FROM now() - prepared))::bigint, "
    "to_char(prepared, 'YYYY-MM-DD HH24:MI:SS') FROM pg_catalog.pg_prepared_xacts "
    "WHERE database = pg_catalog.current_database() ORDER BY 2 DESC, 1";
constexpr std::string_view kSlotsSql =
    "SELECT slot_name, pg_catalog.age(coalesce(xmin, catalog_xmin)) "
    "FROM pg_catalog.pg_replication_slots WHERE xmin IS NOT NULL OR catalog_xmin IS NOT NULL "
    "ORDER BY 1";
constexpr std::string_view kFrozenAgeSql =
    "SELECT datname, pg_catalog.age(datfrozenxid), "
    "pg_catalog.current_setting('autovacuum_freeze_max_age')::bigint "
    "FROM pg_catalog.pg_database WHERE datname = pg_catalog.current_database()";
constexpr std::string_view kEncodingSql = "SELECT pg_catalog.current_setting('server_encoding')";

struct Rewrite {
    std::string relation;
    std::uint64_t bytes = 0;
};

Rewrite LargestRewrite(TDB_Engine_Session_Base& session, const PreflightScope& scope) {
    Rewrite largest;
    for (const PlannedRewrite& planned : scope.rewrites) {
        TDBQueryExt query(session);
        query.SetSQL(std::string(planned.indexOnly ? kLargestIndexSql : kLargestTableSql));
        query.SetParam("name", DbValue(planned.table));
        query.OpenFetchAll();
        if (query.Eof())
            continue;
        const auto bytes = static_cast<std::uint64_t>(query.Fields(1).AsLargeInt());
        if (bytes >= largest.bytes)
            largest = {query.Fields(0).AsString(), bytes};
    }
    return largest;
}

// The server's data directory. The suite's login may not read its setting, but a server process
// works in that directory, so on the server's machine the working directory of the session's
// own server process names it (Mendrake runs as root there). The setting is asked only when
// that cannot be read; it throws DbServerError when the login may not read it either.
std::string DataDirectory(TDB_Engine_Session_Base& session) {
    const std::string pid = session.ExecSQLScalar(kBackendPidSql).AsString();
    if (const auto cwd = ProcessWorkingDirectory(std::stoi(pid), "postgres"))
        return *cwd;
    return session.ExecSQLScalar(kDataDirectorySql).AsString();
}

// The file systems the server writes a rewrite to, each once, with what it holds there. Throws
// DbServerError when the data directory cannot be found.
std::vector<FileSystemRoom> ServerRooms(TDB_Engine_Session_Base& session,
                                        std::vector<std::string>& unreachable) {
    std::vector<std::pair<std::string, std::string>> places;
    const std::string data = DataDirectory(session);
    places.emplace_back(data, "data directory");
    places.emplace_back(data + "/pg_wal", "WAL");
    TDBQueryExt tablespaces(session);
    tablespaces.SetSQL(std::string(kTablespacesSql));
    tablespaces.OpenFetchAll();
    for (; !tablespaces.Eof(); tablespaces.Next()) {
        places.emplace_back(tablespaces.Fields(1).AsString(),
                            "tablespace " + tablespaces.Fields(0).AsString());
    }
    std::vector<FileSystemRoom> rooms;
    std::map<std::uint64_t, std::size_t> byDevice;
    for (const auto& [path, holds] : places) {
        const auto space = SpaceOfFileSystem(path);
        if (!space) {
            unreachable.push_back(path);
            continue;
        }
        if (const auto it = byDevice.find(space->device); it != byDevice.end()) {
            rooms[it->second].holds += ", " + holds;
            continue;
        }
        byDevice.emplace(space->device, rooms.size());
        rooms.push_back({path, holds, space->freeBytes});
    }
    return rooms;
}

void CheckRewriteSpace(TDB_Engine_Session_Base& session, std::string_view task,
                       const PreflightScope& scope, const PreflightSettings& settings,
                       std::vector<PreflightFinding>& findings) {
    const Rewrite largest = LargestRewrite(session, scope);
    if (largest.relation.empty())
        return;
    std::vector<std::string> unreachable;
    std::vector<FileSystemRoom> rooms;
    try {
        rooms = ServerRooms(session, unreachable);
    } catch (const DbServerError& e) {
        findings.push_back({false, "The free space for rewriting " + largest.relation +
                                       " could not be checked: " + e.PrimaryMessage()});
        return;
    }
    for (const std::string& path : unreachable) {
        findings.push_back({false, "The free space for rewriting " + largest.relation +
                                       " could not be checked: " + path +
                                       " is not on this machine"});
    }
    for (PreflightFinding& finding : RewriteSpaceFindings(task, largest.relation, largest.bytes,
                                                          rooms, settings.spaceMarginBytes)) {
        findings.push_back(std::move(finding));
    }
}

void CheckInvalidIndexes(TDB_Engine_Session_Base& session, const PreflightScope& scope,
                         std::vector<PreflightFinding>& findings) {
    TDBQueryExt query(session);
    query.SetSQL(std::string(kInvalidIndexesSql));
    query.OpenFetchAll();
    for (; !query.Eof(); query.Next()) {
        const bool clusteredOn =
            std::find(scope.clusterIndexes.begin(), scope.clusterIndexes.end(),
                      query.Fields(2).AsString()) != scope.clusterIndexes.end();
        findings.push_back(InvalidIndexFinding(
            query.Fields(0).AsString(), query.Fields(1).AsString(), clusteredOn, scope.reindexes));
    }
}

void CheckSnapshots(TDB_Engine_Session_Base& session, const PreflightSettings& settings,
                    std::vector<PreflightFinding>& findings) {
    const auto add = [&](const HeldSnapshot& held, std::chrono::seconds minAge) {
        if (auto finding = SnapshotFinding(held, minAge))
            findings.push_back(std::move(*finding));
    };
    TDBQueryExt sessions(session);
    sessions.SetSQL(std::string(kSessionSnapshotsSql));
    sessions.OpenFetchAll();
    for (; !sessions.Eof(); sessions.Next()) {
        std::string holder = "session PID " + std::to_string(sessions.Fields(0).AsLargeInt());
        if (const std::string app = sessions.Fields(1).AsString(); !app.empty())
            holder += " (" + app + ")";
        add({holder, std::chrono::seconds(sessions.Fields(2).AsLargeInt()),
             sessions.Fields(3).AsString(),
             QueryShownInLockWait(QueryStartShown(sessions.Fields(4).AsString()))},
            settings.snapshotAge);
    }
    TDBQueryExt prepared(session);
    prepared.SetSQL(std::string(kPreparedSql));
    prepared.OpenFetchAll();
    for (; !prepared.Eof(); prepared.Next()) {
        add({"prepared transaction '" + prepared.Fields(0).AsString() + "'",
             std::chrono::seconds(prepared.Fields(1).AsLargeInt()),
             prepared.Fields(2).AsString(),
             {}},
            std::chrono::seconds(0));
    }
    TDBQueryExt slots(session);
    slots.SetSQL(std::string(kSlotsSql));
    slots.OpenFetchAll();
    for (; !slots.Eof(); slots.Next()) {
        add({"replication slot '" + slots.Fields(0).AsString() + "' (" +
                 std::to_string(slots.Fields(1).AsLargeInt()) + " transactions back)",
             std::nullopt,
             {},
             {}},
            std::chrono::seconds(0));
    }
}

void CheckServices(std::string_view task, const PreflightScope& scope, ServiceManager& services,
                   std::vector<PreflightFinding>& findings) {
    for (const std::string& service : scope.services) {
        if (services.QueryState(service) == TServiceState::ssUnknown)
            findings.push_back(UnknownServiceFinding(task, service));
    }
}

}  // namespace

std::vector<PreflightFinding> RunPreflightChecks(TDB_Engine_Session_Base& session,
                                                 std::string_view task,
                                                 const PreflightSettings& settings,
                                                 ServiceManager* services) {
    const TaskPlan plan = PlanOfTask(task);
    const PreflightScope scope = ScopeOfPlan(plan);
    std::vector<PreflightFinding> findings;
    if (!scope.rewrites.empty())
        CheckRewriteSpace(session, plan.task, scope, settings, findings);
    if (!scope.clusterIndexes.empty() || scope.reindexes)
        CheckInvalidIndexes(session, scope, findings);
    if (scope.cleansUp)
        CheckSnapshots(session, settings, findings);
    TDBQueryExt frozen(session);
    frozen.SetSQL(std::string(kFrozenAgeSql));
    frozen.OpenFetchAll();
    if (!frozen.Eof()) {
        if (auto finding =
                WraparoundFinding(frozen.Fields(0).AsString(), frozen.Fields(1).AsLargeInt(),
                                  frozen.Fields(2).AsLargeInt())) {
            findings.push_back(std::move(*finding));
        }
    }
    if (scope.readsText) {
        if (auto finding = EncodingFinding(session.ExecSQLScalar(kEncodingSql).AsString()))
            findings.push_back(std::move(*finding));
    }
    if (services != nullptr && !scope.services.empty())
        CheckServices(plan.task, scope, *services, findings);
    return findings;
}

}  // namespace mendrake
