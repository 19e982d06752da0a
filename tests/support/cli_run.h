#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/dedicated_cluster_test.h"
#include "support/test_installation.h"

namespace mendrake::test {

// The passphrase the end-to-end installations encrypt the suite's database password with.
inline constexpr const char* kCliPassphrase = "e2e passphrase, not a real one";

// A run of mendrake-cli to its end, with its window lines without their date and time (a line
// of another form as WindowLineText gives it).
struct CliRun : ProgramOutput {
    std::vector<std::string> texts;
};

// Runs `argv` (no shell), the program first.
CliRun RunCli(const std::vector<std::string>& argv);

// The last `n` lines, or all when there are fewer.
std::vector<std::string> Tail(const std::vector<std::string>& lines, std::size_t n);

// A throwaway installation with a copy of the built mendrake-cli (`cli`, placed by the fixture)
// and stand-in services, and the runs of that copy.
struct CliInstallation {
    // `cli` with the arguments.
    CliRun Run(std::vector<std::string> arguments) const;

    TestInstallation installation;
    StandInServices services{installation.Dir()};
    std::string cli;
};

// A test with such an installation; the fixture places the copy. (The using-declaration picks
// the installation's Run over the test framework's own.)
class CliTest : public ::testing::Test, public CliInstallation {
  protected:
    using CliInstallation::Run;
};

// The installation around the dedicated cluster (InstallAroundCluster, kCliPassphrase): the
// suite's service a running stand-in, the cluster the database service that runs really stop
// and start.
class CliClusterTest : public DedicatedClusterTest, public CliInstallation {
  protected:
    using CliInstallation::Run;
    void SetUp() override;
};

}  // namespace mendrake::test
