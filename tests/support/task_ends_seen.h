#pragma once

// Which test saw which task end. The coverage step at the end of a CTest run (task_coverage in
// tests/CMakeLists.txt) reads what the test processes leave in the folder of the run's fixtures:
// each "[Name - END]" line of a run that was not a trial, with the test and its source file, and
// for each test that ran, every test of its file, so that a file whose tests did not all run
// (ctest -R) is left out of the judgement rather than failed.

#include <gtest/gtest.h>

#include <string>

#include "runtime/log_proc.h"

namespace mendrake::test {

// `log`, and beside it each task end line it is given recorded for the running test.
TLogProc RecordingTaskEnds(TLogProc log);

// Called by the test main at the end of each test: records that it ran and the tests of its file.
void RecordTestRan(const ::testing::TestInfo& test);

// The folder of the records; empty outside a CTest run (MENDRAKE_TEST_FIXTURES_DIR unset).
std::string TaskEndsFolder();

}  // namespace mendrake::test
