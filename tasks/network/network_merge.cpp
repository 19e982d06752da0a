#include "tasks/network/network_merge.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>

#include "db/db_engine.h"
#include "db/query_ext.h"
#include "tasks/framework/task_base.h"
#include "tasks/framework/task_transaction.h"
#include "tasks/network/network_sql.h"

namespace mendrake {
namespace {

using network_sql::FormatSql;

// Both counts, read inside the merge's transaction so the second pair shows its result.
void LogCounts(TMendrakeTasksBase& tasks, TDB_Engine_Session_Base& session) {
    tasks.DoLog("Networks: " + session.ExecSQLScalar(network_sql::kCountNetworks).ToText());
    tasks.DoLog("Maps: " + session.ExecSQLScalar(network_sql::kCountMaps).ToText());
}

// The whole result is read at open: the loops below change the rows they walk over.
std::unique_ptr<TDBQueryExt> OpenAllById(TDB_Engine_Session_Base& session, std::string sql) {
    auto query = QueryExt(session, std::move(sql));
    query->SetOptimalSettingForInitialLoad("Id");
    query->Open();
    return query;
}

std::string NetworkKey(TDBQueryExt& network) {
    return network.FieldByName("startaddress").AsString() + "|" +
           network.FieldByName("networkmask").AsString() + "|" +
           (network.FieldByName("behindrouter").AsBoolean() ? "1" : "0");
}

void MergeAllDuplicates(TDB_Engine_Session_Base& session) {
    auto networks = OpenAllById(session, std::string(network_sql::kTopLevelNetworks));
    std::unordered_map<std::string, std::int64_t> kept;
    for (; !networks->Eof(); networks->Next()) {
        const std::int64_t id = networks->FieldByName("id").AsLargeInt();
        const auto [it, isFirst] = kept.emplace(NetworkKey(*networks), id);
        if (!isFirst)
            MergeDuplicateNetwork(session, id, it->second);
    }
}

// The statements of one step go to the server as one command: the merge sends a handful per map,
// and the round trips, not the work, would dominate its time.
std::string Batch(std::initializer_list<std::string> statements) {
    std::string batch;
    for (const std::string& statement : statements) {
        if (!batch.empty())
            batch += ";\r\n";
        batch += statement;
    }
    return batch;
}

std::string DeleteMapStatements(std::int64_t mapId) {
    return Batch({
        FormatSql("DELETE FROM MapsLines WHERE map_id=%d", {mapId}),
        FormatSql("DELETE FROM MapsPictures WHERE map_id=%d", {mapId}),
        FormatSql("DELETE FROM MapsShapes WHERE map_id=%d", {mapId}),
        FormatSql("DELETE FROM MapsTexts WHERE map_id=%d", {mapId}),
        FormatSql("UPDATE Maps SET parentmap_id=-1 WHERE parentmap_id=%d", {mapId}),
        FormatSql("DELETE FROM Maps WHERE id=%d", {mapId}),
    });
}

}  // namespace

void DeleteMap(TDB_Engine_Session_Base& session, std::int64_t mapId) {
    session.ExecSQL(DeleteMapStatements(mapId));
}

void MergeNetworkMaps(TDB_Engine_Session_Base& session, std::int64_t duplicateId,
                      std::int64_t keptId) {
    auto maps = OpenAllById(
        session, FormatSql("SELECT * FROM Maps WHERE NOT Deleted AND network_id=%d ORDER BY Id",
                           {duplicateId}));
    std::optional<std::int64_t> survivor;
    for (; !maps->Eof(); maps->Next()) {
        const std::int64_t map = maps->FieldByName("id").AsLargeInt();
        if (!survivor) {
            const std::int64_t icons =
                session
                    .ExecSQLScalar(FormatSql("SELECT COUNT(*) FROM MapsIcons WHERE (map_id = %d) "
                                             "OR (maplink_id=%d)",
                                             {map, map}))
                    .AsInt64();
            if (icons == 0) {
                DeleteMap(session, map);
            } else {
                session.ExecSQL(
                    FormatSql("UPDATE Maps SET network_id=%d WHERE id=%d", {keptId, map}));
                survivor = map;
            }
            continue;
        }
        session.ExecSQL(Batch({
            FormatSql("UPDATE MapsIcons SET map_id=%d WHERE map_id=%d", {*survivor, map}),
            FormatSql("UPDATE MapsIcons SET maplink_id=%d WHERE maplink_id=%d", {*survivor, map}),
            FormatSql("UPDATE MapsLines SET map_id=%d WHERE map_id=%d", {*survivor, map}),
            DeleteMapStatements(map),
        }));
    }
}

void MergeDuplicateNetwork(TDB_Engine_Session_Base& session, std::int64_t duplicateId,
                           std::int64_t keptId) {
    MergeNetworkMaps(session, duplicateId, keptId);
    session.ExecSQL(Batch({
        // What the merge of the maps left behind (maps marked deleted) would otherwise point at a
        // network that is about to go.
        FormatSql("UPDATE Maps SET network_id=%d WHERE network_id=%d", {keptId, duplicateId}),
        FormatSql("UPDATE Addresses SET network_id=%d WHERE network_id=%d", {keptId, duplicateId}),
        FormatSql("UPDATE Networks SET parentnetwork_id=%d WHERE parentnetwork_id=%d",
                  {keptId, duplicateId}),
        FormatSql("DELETE FROM Networks WHERE id=%d", {duplicateId}),
    }));
}

bool DeleteEmptyMaps(TDB_Engine_Session_Base& session) {
    auto maps = OpenAllById(session,
                            "SELECT m.* FROM Maps m WHERE ((SELECT COUNT(*) FROM MapsIcons WHERE "
                            "(map_id = m.Id) OR (maplink_id=m.Id)) = 0) AND ((SELECT COUNT(*) FROM "
                            "Maps WHERE parentmap_id=m.id) = 0)");
    // The maps of a pass go in commands of a few hundred maps each, in the order read.
    constexpr int kMapsPerCommand = 200;
    std::string batch;
    int batched = 0;
    bool found = false;
    for (; !maps->Eof(); maps->Next()) {
        batch += (batch.empty() ? "" : ";\r\n") +
                 DeleteMapStatements(maps->FieldByName("id").AsLargeInt());
        found = true;
        if (++batched == kMapsPerCommand) {
            session.ExecSQL(batch);
            batch.clear();
            batched = 0;
        }
    }
    if (!batch.empty())
        session.ExecSQL(batch);
    return found;
}

void CleanupDuplicatedNetworksAndMaps(TMendrakeTasksBase& tasks) {
    TDB_Engine_Session_Base& session = tasks.Engine().Session();
    // One transaction for the whole merge: a failure at any step leaves the networks and maps as
    // they were (inside a trial run it is a savepoint of the trial's transaction).
    InTaskTransaction(tasks, [&] {
        LogCounts(tasks, session);
        MergeAllDuplicates(session);
        while (DeleteEmptyMaps(session)) {
            // Deleting a child can leave its parent empty; the next pass takes the parent.
        }
        tasks.DoExecSQL(network_sql::kUnusedNetworksRemove);
        LogCounts(tasks, session);
    });
    // VACUUM cannot run inside a transaction block.
    tasks.DoExecSQL(network_sql::kVacuumNetworks);
}

}  // namespace mendrake
