// The main function of every test program: Google Test, with the program's diagnostic log in a
// folder of this process's own, so that a test that reads log lines sees only lines written by
// its own process, never those of an earlier run or of a test running beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "runtime/diagnostic_log.h"
#include "support/task_ends_seen.h"
#include "support/temp_folder.h"

namespace {

// Tells the coverage step which tests ran (support/task_ends_seen.h).
class RanRecorder : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& test) override {
        mendrake::test::RecordTestRan(test);
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new RanRecorder);
    mendrake::test::TempFolder logs("mendrake-test-logs");
    if (!mendrake::DiagnosticLog::SetProgramLogsDir(logs.Path() + "Logs/")) {
        std::cerr << "test main: the diagnostic log was in use before main\n";
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    mendrake::FlushLogFile(5, 50);
    if (result != 0 && std::filesystem::exists(logs.Path() + "Logs")) {
        logs.Keep();
        std::cerr << "The diagnostic log of this test process is kept in " << logs.Path()
                  << "Logs/\n";
    }
    return result;
}
