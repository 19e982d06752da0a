#pragma once

#include <gtest/gtest.h>

#include "support/build_paths.h"
#include "support/test_installation.h"

namespace mendrake::test {

// A test suite with a turn on the dedicated cluster: the cluster is taken up before the suite's
// first test and let go after its last, so the tests of one suite share it (and its start-up
// cost) while each test still gets "sf_zovir" afresh through EnsureRunning.
class DedicatedClusterTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { cluster = new DedicatedCluster(test::SourceDir()); }
    static void TearDownTestSuite() {
        delete cluster;
        cluster = nullptr;
    }

    // CTest runs each test case in a process of its own; run by hand, the suites of one program
    // take the pointer in turn (each suite's tear-down lets it go).
    static inline DedicatedCluster* cluster = nullptr;
};

}  // namespace mendrake::test
