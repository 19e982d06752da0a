#pragma once

#include <cstdlib>
#include <string>

#include "support/dedicated_cluster_test.h"
#include "support/test_installation.h"

namespace mendrake::test {

// A suite whose test program runs a second time, as a child, inside the installation the parent
// made: the program's parts find their installation through /proc/self/exe, so the parent copies
// this very test program into an installation around the dedicated cluster and runs it there for
// the current test alone. The child is told its work in its environment; it drives the program's
// parts and needs no cluster of its own.
class InstalledChildTest : public DedicatedClusterTest {
  protected:
    static constexpr const char* kChildWork = "MENDRAKE_TEST_CHILD_WORK";

    // The child's work; null in the parent.
    static const char* ChildWork() { return std::getenv(kChildWork); }

    static void SetUpTestSuite();
    void SetUp() override;

    // Runs the copy for the current test with `work`, to its end; the variable goes to the
    // child's environment alone (through env(1)), so a parent thread may call it while another
    // one talks to the server.
    ProgramOutput RunChild(const std::string& work) const;

    TestInstallation installation;
    StandInServices services{installation.Dir()};
    std::string program;  // the copy in the installation
};

}  // namespace mendrake::test
