/*
 * Lets a test program act as parent and child: the parent gets the cluster and an installation
 * holding a copy of the program, then runs that copy with its work in a variable and a filter
 * naming the current test.
 */
#include "support/installed_child_test.h"

#include <gtest/gtest.h>

#include "platform/program_path.h"
#include "support/cluster_installation.h"

namespace mendrake::test {
namespace {

constexpr const char* kPassphrase = "child e2e passphrase, not a real one";

}  // namespace

void InstalledChildTest::SetUpTestSuite() {
    if (ChildWork() == nullptr)
        DedicatedClusterTest::SetUpTestSuite();
}

void InstalledChildTest::SetUp() {
    // With suite setup skipped in the child, no second installation is made there.
    if (cluster == nullptr)
        return;
    program =
        InstallAroundCluster(installation, services, *cluster, ProgramFilePath(), kPassphrase);
}

ProgramOutput InstalledChildTest::RunChild(const std::string& work) const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return RunProgram(
        {"/usr/bin/env", std::string(kChildWork) + "=" + work, program,
         "--gtest_filter=" + std::string(info->test_suite_name()) + "." + info->name()});
}

}  // namespace mendrake::test
