#pragma once

#include <gtest/gtest.h>

#include "support/test_installation.h"

namespace mendrake::test {

// A test suite with a turn on the dedicated cluster: the cluster is taken up before the suite's
// first test and let go after its last, so the tests of one suite share it (and its start-up
// cost) while each test still gets "sf_zovir" afresh through EnsureRunning.
class DedicatedClusterTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { cluster = new DedicatedCluster(MENDRAKE_SOURCE_DIR); }
    static void TearDownTestSuite() {
        delete cluster;
        cluster = nullptr;
    }

    // Each test program is a process of its own, so one pointer serves the program's one suite.
    static inline DedicatedCluster* cluster = nullptr;
};

}  // namespace mendrake::test
