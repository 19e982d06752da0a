#include "tasks/network/network_merge.h"

#include <array>
#include <string>
#include <string_view>

#include "db/db_engine.h"
#include "db/db_session.h"
#include "db/query_ext.h"
#include "tasks/framework/task_base.h"
#include "tasks/framework/task_transaction.h"
#include "tasks/network/network_sql.h"

namespace mendrake {
namespace {

// The rows of a statement travel as one JSON text that the server unpacks: a list of ids, or a
// list of {"from_id", "to_id"} pairs. One parameter, so a statement of any size is one command.
const std::string kIdSet =
    "(SELECT CAST(value AS bigint) FROM jsonb_array_elements_text(CAST(:ids AS jsonb)))";
const std::string kPairs =
    "jsonb_to_recordset(CAST(:pairs AS jsonb)) AS p(from_id bigint, to_id bigint)";

using HandOver = MapMergePlan::HandOver;

std::string JsonIds(const std::vector<std::int64_t>& ids) {
    std::string json = "[";
    for (const std::int64_t id : ids)
        json += (json.size() > 1 ? "," : "") + std::to_string(id);
    return json + "]";
}

std::string JsonPairs(const std::vector<HandOver>& pairs) {
    std::string json = "[";
    for (const HandOver& pair : pairs) {
        json += (json.size() > 1 ? ",{\"from_id\":" : "{\"from_id\":") + std::to_string(pair.from) +
                ",\"to_id\":" + std::to_string(pair.to) + "}";
    }
    return json + "]";
}

void ExecWithJson(TDB_Engine_Session_Base& session, const std::string& sql, std::string json) {
    const std::array<DbValue, 1> params = {DbValue(std::move(json))};
    session.ExecSQL(sql, params);
}

// Both counts, read inside the merge's transaction so the second pair shows its result.
void LogCounts(TMendrakeTasksBase& tasks, TDB_Engine_Session_Base& session) {
    tasks.DoLog("Networks: " + session.ExecSQLScalar(network_sql::kCountNetworks).ToText());
    tasks.DoLog("Maps: " + session.ExecSQLScalar(network_sql::kCountMaps).ToText());
}

// Each duplicate with the network it merges into, in id order.
std::vector<HandOver> ReadDuplicates(TDB_Engine_Session_Base& session) {
    TDBQueryExt query(session);
    query.SetSQL(std::string(network_sql::kTopLevelNetworks));
    query.OpenFetchAll();
    std::vector<HandOver> duplicates;
    for (; !query.Eof(); query.Next())
        duplicates.push_back({query.Fields(0).AsLargeInt(), query.Fields(1).AsLargeInt()});
    return duplicates;
}

// The icon flag is read for every map before any icon moves: the hand-overs only ever move
// icons to maps already decided on, so no later decision could see another count.
std::vector<DuplicateNetworkMap> ReadMapsOf(TDB_Engine_Session_Base& session,
                                            const std::string& duplicatesJson) {
    TDBQueryExt query(session);
    query.SetSQL(
        "SELECT m.id, m.network_id, EXISTS (SELECT 1 FROM MapsIcons i WHERE i.map_id = m.id) OR "
        "EXISTS (SELECT 1 FROM MapsIcons i WHERE i.maplink_id = m.id) FROM Maps m WHERE NOT "
        "m.Deleted AND m.network_id IN (SELECT p.from_id FROM " +
        kPairs + ") ORDER BY m.network_id, m.id");
    query.SetParam("pairs", DbValue(duplicatesJson));
    query.OpenFetchAll();
    std::vector<DuplicateNetworkMap> maps;
    for (; !query.Eof(); query.Next()) {
        maps.push_back({query.Fields(0).AsLargeInt(), query.Fields(1).AsLargeInt(),
                        query.Fields(2).AsBoolean()});
    }
    return maps;
}

// A map goes with its lines, pictures, shapes and texts; its child maps become top-level maps.
// Icons on it or linking to it stay.
void DeleteMaps(TDB_Engine_Session_Base& session, const std::vector<std::int64_t>& maps) {
    if (maps.empty())
        return;
    const std::string ids = JsonIds(maps);
    for (const char* table : {"MapsLines", "MapsPictures", "MapsShapes", "MapsTexts"})
        ExecWithJson(session, "DELETE FROM " + std::string(table) + " WHERE map_id IN " + kIdSet,
                     ids);
    ExecWithJson(session, "UPDATE Maps SET parentmap_id=-1 WHERE parentmap_id IN " + kIdSet, ids);
    ExecWithJson(session, "DELETE FROM Maps WHERE id IN " + kIdSet, ids);
}

void MergeMaps(TDB_Engine_Session_Base& session, const MapMergePlan& plan) {
    if (!plan.handOvers.empty()) {
        const std::string pairs = JsonPairs(plan.handOvers);
        ExecWithJson(session,
                     "UPDATE MapsIcons i SET map_id = p.to_id FROM " + kPairs +
                         " WHERE i.map_id = p.from_id",
                     pairs);
        ExecWithJson(session,
                     "UPDATE MapsIcons i SET maplink_id = p.to_id FROM " + kPairs +
                         " WHERE i.maplink_id = p.from_id",
                     pairs);
        ExecWithJson(session,
                     "UPDATE MapsLines l SET map_id = p.to_id FROM " + kPairs +
                         " WHERE l.map_id = p.from_id",
                     pairs);
    }
    DeleteMaps(session, plan.deleted);
}

// The survivors, and the maps marked deleted that the merge of maps leaves alone, follow their
// network: none may be left pointing at a network that is about to go.
void MergeNetworks(TDB_Engine_Session_Base& session, const std::string& duplicatesJson) {
    ExecWithJson(
        session,
        "UPDATE Maps m SET network_id = p.to_id FROM " + kPairs + " WHERE m.network_id = p.from_id",
        duplicatesJson);
    ExecWithJson(session,
                 "UPDATE Addresses a SET network_id = p.to_id FROM " + kPairs +
                     " WHERE a.network_id = p.from_id",
                 duplicatesJson);
    ExecWithJson(session,
                 "UPDATE Networks n SET parentnetwork_id = p.to_id FROM " + kPairs +
                     " WHERE n.parentnetwork_id = p.from_id",
                 duplicatesJson);
    ExecWithJson(session, "DELETE FROM Networks WHERE id IN (SELECT p.from_id FROM " + kPairs + ")",
                 duplicatesJson);
}

void MergeAllDuplicates(TDB_Engine_Session_Base& session) {
    const std::vector<HandOver> duplicates = ReadDuplicates(session);
    if (duplicates.empty())
        return;
    const std::string duplicatesJson = JsonPairs(duplicates);
    MergeMaps(session, PlanMapMerge(ReadMapsOf(session, duplicatesJson)));
    MergeNetworks(session, duplicatesJson);
}

// One pass over all maps, deleted or not: deletes each map without icons, without links to it
// and without child maps. True when the pass found at least one. The set is read once and fixed
// for the pass, so a parent emptied by it waits for the next pass.
bool DeleteEmptyMaps(TDB_Engine_Session_Base& session) {
    TDBQueryExt query(session);
    query.SetSQL(
        "SELECT m.id FROM Maps m WHERE NOT EXISTS (SELECT 1 FROM MapsIcons i WHERE i.map_id = "
        "m.id) AND NOT EXISTS (SELECT 1 FROM MapsIcons i WHERE i.maplink_id = m.id) AND NOT "
        "EXISTS (SELECT 1 FROM Maps c WHERE c.parentmap_id = m.id) ORDER BY m.id");
    query.OpenFetchAll();
    std::vector<std::int64_t> empty;
    for (; !query.Eof(); query.Next())
        empty.push_back(query.Fields(0).AsLargeInt());
    query.Close();
    DeleteMaps(session, empty);
    return !empty.empty();
}

}  // namespace

MapMergePlan PlanMapMerge(const std::vector<DuplicateNetworkMap>& maps) {
    MapMergePlan plan;
    const DuplicateNetworkMap* survivor = nullptr;
    for (std::size_t i = 0; i < maps.size(); ++i) {
        const DuplicateNetworkMap& map = maps[i];
        if (i > 0 && map.network != maps[i - 1].network)
            survivor = nullptr;
        if (survivor != nullptr) {
            plan.handOvers.push_back({map.id, survivor->id});
            plan.deleted.push_back(map.id);
        } else if (map.hasIcons) {
            survivor = &map;
        } else {
            plan.deleted.push_back(map.id);
        }
    }
    return plan;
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
