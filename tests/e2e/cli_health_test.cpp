// CTest fixture: test_cluster

// "mendrake-cli -Health" end to end on the dedicated cluster: the ranked text and the JSON lines
// name a cleanup with the rows the server holds for it, the exit status says whether anything is
// recommended, and no service is asked for anything while the database runs (the stand-in
// services' record of requests is the witness).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/cluster_installation.h"

namespace mendrake {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

class CliHealthTest : public test::CliClusterTest {
  protected:
};

std::string LineOf(const std::string& text, const std::string& task) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(" " + task + " ") != std::string::npos)
            return line;
    }
    return {};
}

TEST_F(CliHealthTest, RanksACleanupWithItsRowsAndSaysSoInItsExitStatus) {
    cluster->Exec("TRUNCATE hardwareinventory, systeminventory");
    const auto clean = Run({"-Health"});
    EXPECT_THAT(LineOf(clean.out, "CleanupInventory"),
                testing::MatchesRegex(" +- CleanupInventory +nothing to do: DELETE "
                                      "HardwareInventory 0, DELETE SystemInventory 0.*"))
        << clean.out << clean.err;
    EXPECT_THAT(clean.out, HasSubstr(" queries, read only.\n"));

    // Seven inventory rows of a host that is not there.
    cluster->Exec("INSERT INTO hardwareinventory (nodeid) SELECT -1 FROM generate_series(1, 7)");
    const auto found = Run({"-Health"});
    EXPECT_EQ(found.exitCode, 3) << found.out << found.err;
    EXPECT_THAT(LineOf(found.out, "CleanupInventory"),
                testing::MatchesRegex(" +[0-9]+\\. CleanupInventory +7 rows: DELETE "
                                      "HardwareInventory 7, DELETE SystemInventory 0.*"))
        << found.out;

    const auto json = Run({"-Health", "-Json"});
    EXPECT_EQ(json.exitCode, 3) << json.err;
    bool seen = false;
    std::istringstream in(json.out);
    for (std::string line; std::getline(in, line);) {
        const auto object = nlohmann::json::parse(line);  // every line is one object
        if (object.value("task", "") == "CleanupInventory") {
            seen = true;
            EXPECT_EQ(object["rows"], 7);
            EXPECT_EQ(object["recommended"], true);
            EXPECT_EQ(object["statements"][0]["table"], "HardwareInventory");
        }
    }
    EXPECT_TRUE(seen) << json.out;
    // The database ran: no service was asked to stop or start.
    EXPECT_THAT(services.Actions(), IsEmpty());
    // And nothing was deleted.
    EXPECT_EQ(cluster->Scalar("SELECT count(*) FROM hardwareinventory"), "7");
}

}  // namespace
}  // namespace mendrake
