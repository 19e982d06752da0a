// CleanupDuplicatedNetworksAndMaps on 50,000 networks (5 % of them duplicates) and 20,000 maps,
// against a hand-written set-based script that reaches the same end state, in the same run.
// Before timing, each path runs once on fresh rows and the end states are compared (a mismatch
// fails the benchmark); the task's run is traced to count the statements it sends.
//
// Needs the test server: env=$(scripts/test-db start) && . "$env" &&
// build/bench/network_merge_bench MENDRAKE_BENCH_NETWORKS and MENDRAKE_BENCH_MAPS change the sizes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_database.h"
#include "db/db_engine.h"
#include "db/engine_config.h"
#include "db/sql_trace.h"
#include "support/test_database.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake {
namespace {

long EnvCount(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::atol(value) : fallback;
}

// Networks: every twentieth is a duplicate of the one before it (5 %); every tenth original has
// no address. Maps: two per duplicate (the first without icons, the second with two), the rest
// on originals, every fourth of them empty, every eighth a child of the map before it.
std::string LoadSql(long networks, long maps) {
    const std::string n = std::to_string(networks);
    const std::string m = std::to_string(maps);
    return "TRUNCATE networks, addresses, maps, mapsicons, mapslines, mapspictures, mapsshapes, "
           "mapstexts RESTART IDENTITY;"
           "INSERT INTO networks (id, startaddress, networkmask, behindrouter, parentnetwork_id) "
           "SELECT g, '10.' || (k / 65536) || '.' || (k / 256 % 256) || '.' || (k % 256), "
           "'255.255.255.0', false, CASE WHEN g % 3 = 0 THEN NULL ELSE -1 END "
           "FROM (SELECT g, CASE WHEN g % 20 = 0 THEN g - 1 ELSE g END AS k "
           "FROM generate_series(1, " +
           n +
           ") g) s;"
           "INSERT INTO addresses (network_id, address) SELECT g, 'a' || g "
           "FROM generate_series(1, " +
           n +
           ") g WHERE g % 10 <> 1;"
           "INSERT INTO maps (id, network_id, parentmap_id) "
           "SELECT g, CASE WHEN g <= " +
           n +
           " / 10 THEN (g + 1) / 2 * 20 "
           "ELSE g % " +
           n +
           " + 1 END, "
           "CASE WHEN g > " +
           n +
           " / 10 AND g % 8 = 0 THEN g - 1 ELSE -1 END "
           "FROM generate_series(1, " +
           m +
           ") g;"
           "INSERT INTO mapsicons (map_id, host_id, icontype) SELECT g, h, 0 "
           "FROM generate_series(1, " +
           m +
           ") g CROSS JOIN generate_series(1, 2) h "
           "WHERE (g <= " +
           n + " / 10 AND g % 2 = 0) OR (g > " + n +
           " / 10 AND g % 4 <> 0);"
           "INSERT INTO mapsicons (map_id, maplink_id, icontype) "
           "SELECT g, g - 1, 1 FROM generate_series(2, " +
           m +
           ") g WHERE g % 50 = 0;"
           "INSERT INTO mapslines (map_id) SELECT g FROM generate_series(1, " +
           m +
           ") g "
           "WHERE g % 3 = 0;"
           "INSERT INTO mapspictures (map_id) SELECT g FROM generate_series(1, " +
           m +
           ") g "
           "WHERE g % 5 = 0;"
           "INSERT INTO mapsshapes (map_id) SELECT g FROM generate_series(1, " +
           m +
           ") g "
           "WHERE g % 7 = 0;"
           "INSERT INTO mapstexts (map_id) SELECT g FROM generate_series(1, " +
           m +
           ") g "
           "WHERE g % 9 = 0;"
           "ANALYZE;";
}

// The same merge, set by set: duplicates and their keepers, the survivor map of each duplicate,
// the hand-over to it from the maps after it (those before it have no icons and go with their
// lines), the removal of the other maps, empty maps until none is left, unused
// networks.
constexpr const char* kSetBasedMerge = R"sql(
DO $$
DECLARE found_rows bigint;
BEGIN
CREATE TEMP TABLE dup ON COMMIT DROP AS
  SELECT d, k FROM (
    SELECT id AS d, first_value(id) OVER w AS k, row_number() OVER w AS rn
    FROM networks WHERE NOT deleted AND (parentnetwork_id <= 0 OR parentnetwork_id IS NULL)
    WINDOW w AS (PARTITION BY startaddress, networkmask, behindrouter ORDER BY id)) s
  WHERE rn > 1;
CREATE TEMP TABLE dmap ON COMMIT DROP AS
  SELECT m.id, dup.d, dup.k,
         EXISTS (SELECT 1 FROM mapsicons i WHERE i.map_id = m.id OR i.maplink_id = m.id) AS icons
  FROM maps m JOIN dup ON dup.d = m.network_id WHERE NOT m.deleted;
CREATE TEMP TABLE surv ON COMMIT DROP AS
  SELECT d, k, min(id) AS s FROM dmap WHERE icons GROUP BY d, k;
CREATE TEMP TABLE gone ON COMMIT DROP AS
  SELECT dm.id, sv.s FROM dmap dm LEFT JOIN surv sv ON sv.d = dm.d
  WHERE sv.s IS NULL OR dm.id <> sv.s;
UPDATE mapsicons i SET map_id = g.s FROM gone g WHERE g.id > g.s AND i.map_id = g.id;
UPDATE mapsicons i SET maplink_id = g.s FROM gone g WHERE g.id > g.s AND i.maplink_id = g.id;
UPDATE mapslines l SET map_id = g.s FROM gone g WHERE g.id > g.s AND l.map_id = g.id;
DELETE FROM mapslines WHERE map_id IN (SELECT id FROM gone);
DELETE FROM mapspictures WHERE map_id IN (SELECT id FROM gone);
DELETE FROM mapsshapes WHERE map_id IN (SELECT id FROM gone);
DELETE FROM mapstexts WHERE map_id IN (SELECT id FROM gone);
UPDATE maps SET parentmap_id = -1 WHERE parentmap_id IN (SELECT id FROM gone);
DELETE FROM maps WHERE id IN (SELECT id FROM gone);
UPDATE maps m SET network_id = sv.k FROM surv sv WHERE m.id = sv.s;
UPDATE addresses a SET network_id = dup.k FROM dup WHERE a.network_id = dup.d;
UPDATE networks n SET parentnetwork_id = dup.k FROM dup WHERE n.parentnetwork_id = dup.d;
DELETE FROM networks WHERE id IN (SELECT d FROM dup);
LOOP
  DROP TABLE IF EXISTS empty_maps;
  CREATE TEMP TABLE empty_maps ON COMMIT DROP AS
    SELECT m.id FROM maps m
    WHERE NOT EXISTS (SELECT 1 FROM mapsicons i WHERE i.map_id = m.id)
      AND NOT EXISTS (SELECT 1 FROM mapsicons i WHERE i.maplink_id = m.id)
      AND NOT EXISTS (SELECT 1 FROM maps c WHERE c.parentmap_id = m.id);
  SELECT count(*) INTO found_rows FROM empty_maps;
  EXIT WHEN found_rows = 0;
  DELETE FROM mapslines WHERE map_id IN (SELECT id FROM empty_maps);
  DELETE FROM mapspictures WHERE map_id IN (SELECT id FROM empty_maps);
  DELETE FROM mapsshapes WHERE map_id IN (SELECT id FROM empty_maps);
  DELETE FROM mapstexts WHERE map_id IN (SELECT id FROM empty_maps);
  DELETE FROM maps WHERE id IN (SELECT id FROM empty_maps);
END LOOP;
DELETE FROM networks n
WHERE NOT EXISTS (SELECT 1 FROM addresses a WHERE a.network_id = n.id)
  AND NOT EXISTS (SELECT 1 FROM maps m WHERE m.network_id = n.id)
  AND NOT EXISTS (SELECT 1 FROM networks c WHERE c.parentnetwork_id = n.id);
END $$)sql";

// A digest of every table the merge touches.
constexpr const char* kEndState =
    "SELECT md5(concat_ws('|',"
    " (SELECT string_agg(concat_ws(',', id, parentnetwork_id), ';' ORDER BY id) FROM networks),"
    " (SELECT string_agg(concat_ws(',', id, network_id), ';' ORDER BY id) FROM addresses),"
    " (SELECT string_agg(concat_ws(',', id, network_id, parentmap_id), ';' ORDER BY id) FROM "
    "maps),"
    " (SELECT string_agg(concat_ws(',', id, map_id, maplink_id), ';' ORDER BY id) FROM "
    "mapsicons),"
    " (SELECT string_agg(concat_ws(',', id, map_id), ';' ORDER BY id) FROM mapslines),"
    " (SELECT string_agg(concat_ws(',', id, map_id), ';' ORDER BY id) FROM mapspictures),"
    " (SELECT string_agg(concat_ws(',', id, map_id), ';' ORDER BY id) FROM mapsshapes),"
    " (SELECT string_agg(concat_ws(',', id, map_id), ';' ORDER BY id) FROM mapstexts)))";

struct Fixture {
    test::TestDatabase db;
    long networks = EnvCount("MENDRAKE_BENCH_NETWORKS", 50000);
    long maps = EnvCount("MENDRAKE_BENCH_MAPS", 20000);
    std::string taskEndState;
    std::string scriptEndState;
    long taskStatements = 0;

    Fixture() {
        // Indexes an installation of the suite keeps on the map tables; without them every
        // per-map statement scans whole tables, whichever way the merge is done.
        db.Exec(
            "CREATE INDEX IF NOT EXISTS mapsicons_idx_map ON mapsicons (map_id);"
            "CREATE INDEX IF NOT EXISTS mapsicons_idx_maplink ON mapsicons (maplink_id);"
            "CREATE INDEX IF NOT EXISTS mapslines_idx_map ON mapslines (map_id);"
            "CREATE INDEX IF NOT EXISTS mapspictures_idx_map ON mapspictures (map_id);"
            "CREATE INDEX IF NOT EXISTS mapsshapes_idx_map ON mapsshapes (map_id);"
            "CREATE INDEX IF NOT EXISTS mapstexts_idx_map ON mapstexts (map_id);"
            "CREATE INDEX IF NOT EXISTS maps_idx_parent ON maps (parentmap_id);"
            "CREATE INDEX IF NOT EXISTS maps_idx_network ON maps (network_id);"
            "CREATE INDEX IF NOT EXISTS addresses_idx_network ON addresses (network_id);"
            "CREATE INDEX IF NOT EXISTS networks_idx_parent ON networks (parentnetwork_id)");

        Load();
        RunTask(true);
        taskEndState = db.Scalar(kEndState);
        Load();
        RunScript();
        scriptEndState = db.Scalar(kEndState);
    }

    void Load() const { db.Exec(LoadSql(networks, maps)); }

    std::unique_ptr<TDBEngine_Config> Config(bool traced) const {
        DbEngineSwitches switches;
        switches.sqlMonitor = traced;
        return bench::EngineConfig(db, "network_merge_bench", true, switches);
    }

    // With `traced`, counts the statements the run sent from the SQL trace file.
    void RunTask(bool traced) {
        const auto trace = SqlFileTrace::DefaultFile();
        if (traced)
            std::filesystem::remove(trace);
        {
            TMendrakeTasks tasks([](const std::string&) {}, Config(traced));
            tasks.RunTask("CleanupDuplicatedNetworksAndMaps");
        }
        if (traced) {
            std::ifstream in(trace);
            for (std::string line; std::getline(in, line);)
                taskStatements += line.find("] Execute: ") != std::string::npos ? 1 : 0;
        }
    }

    void RunScript() const {
        TDB_Engine engine(Config(false), false);
        engine.Session().ExecSQL(kSetBasedMerge);
        engine.Session().ExecSQL("VACUUM FULL Networks");
    }

    static Fixture& Get() {
        static Fixture fixture;
        return fixture;
    }
};

void CheckSameEndState(benchmark::State& state, const Fixture& f) {
    if (f.taskEndState != f.scriptEndState)
        state.SkipWithError("the task and the script end in different states");
}

void BM_CleanupDuplicatedNetworksAndMaps(benchmark::State& state) {
    Fixture& f = Fixture::Get();
    CheckSameEndState(state, f);
    for (auto _ : state) {
        state.PauseTiming();
        f.Load();
        state.ResumeTiming();
        f.RunTask(false);
    }
    state.counters["statements"] = double(f.taskStatements);
    state.counters["networks"] = double(f.networks);
    state.counters["maps"] = double(f.maps);
}

void BM_SetBasedScript(benchmark::State& state) {
    Fixture& f = Fixture::Get();
    CheckSameEndState(state, f);
    for (auto _ : state) {
        state.PauseTiming();
        f.Load();
        state.ResumeTiming();
        f.RunScript();
    }
    state.counters["statements"] = 2;
}

BENCHMARK(BM_CleanupDuplicatedNetworksAndMaps)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SetBasedScript)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace mendrake

BENCHMARK_MAIN();
