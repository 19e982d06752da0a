#pragma once

#include <stdexcept>
#include <string>

#include "support/test_installation.h"

namespace mendrake::test {

// A table in the cluster's "sf_zovir" that a VACUUM of the database takes several seconds over:
// about a thousand freshly written pages, and the database's cost-based vacuum delay set so
// that the vacuum sleeps after nearly each of them (a fresh page costs more than the limit, and
// the sleep is capped at four times the delay: about 4 ms a page). Gone, with the settings, when
// the object goes.
class SlowVacuumTable {
  public:
    explicit SlowVacuumTable(const DedicatedCluster& cluster) : cluster_(cluster) {
        cluster_.Exec("CREATE TABLE big (id int, filler text) WITH (autovacuum_enabled = off)");
        cluster_.Exec("ALTER TABLE big OWNER TO \"Skyfold\"");  // a task vacuums what it owns
        cluster_.Exec(
            "INSERT INTO big SELECT g, repeat('x', 500) FROM generate_series(1, 15000) g");
        cluster_.Exec("ALTER DATABASE sf_zovir SET vacuum_cost_delay = 1");
        cluster_.Exec("ALTER DATABASE sf_zovir SET vacuum_cost_limit = 1");
    }
    ~SlowVacuumTable() {
        try {
            cluster_.EnsureRunning();
            cluster_.Exec("ALTER DATABASE sf_zovir RESET vacuum_cost_delay");
            cluster_.Exec("ALTER DATABASE sf_zovir RESET vacuum_cost_limit");
            cluster_.Exec("DROP TABLE IF EXISTS big");
        } catch (const std::exception&) {
            // The next test program gets sf_zovir afresh from the template anyway.
        }
    }
    SlowVacuumTable(const SlowVacuumTable&) = delete;
    SlowVacuumTable& operator=(const SlowVacuumTable&) = delete;

    std::string Pages() const {
        return cluster_.Scalar(
            "SELECT pg_relation_size('big') / current_setting('block_size')::int");
    }

  private:
    const DedicatedCluster& cluster_;
};

}  // namespace mendrake::test
