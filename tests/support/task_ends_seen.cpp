/*
 * Leaves tab-separated records of which tests ran and which task ends they saw. The log wrapper
 * writes an "end" record when an end line passes through it during a test, and the call after a
 * test writes "ran" followed by a "case" for each enabled test of the same source file. Both go
 * through Append, which does nothing when no records folder is known.
 */
#include "support/task_ends_seen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

#include "tasks/framework/task_base.h"

namespace mendrake::test {
namespace {

// The file as the coverage table names it: below tests/.
std::string TestFile(const char* path) {
    const std::string file = path == nullptr ? "" : path;
    // The last "tests/" in the path counts, so "/src/tests/db/a_test.cpp" becomes "db/a_test.cpp".
    const auto at = file.rfind("tests/");
    return at == std::string::npos ? file : file.substr(at + 6);
}

void Append(const std::string& record) {
    const std::string folder = TaskEndsFolder();
    if (folder.empty())
        return;
    std::error_code ec;
    // Errors are ignored: if the file cannot be opened, the record is lost but the test goes on.
    std::filesystem::create_directories(folder, ec);
    std::ofstream out(folder + "/" + std::to_string(::getpid()) + ".txt", std::ios::app);
    out << record << '\n';
}

const ::testing::TestInfo* Running() {
    return ::testing::UnitTest::GetInstance()->current_test_info();
}

std::string Name(const ::testing::TestInfo& info) {
    return std::string(info.test_suite_name()) + "." + info.name();
}

}  // namespace

std::string TaskEndsFolder() {
    const char* fixtures = std::getenv("MENDRAKE_TEST_FIXTURES_DIR");
    return fixtures == nullptr || *fixtures == '\0' ? std::string()
                                                    : std::string(fixtures) + "/task-ends";
}

TLogProc RecordingTaskEnds(TLogProc log) {
    // A trial's end follows its rollback line; only a run that was not rolled back counts.
    auto previous = std::make_shared<std::string>();
    // The previous line sits behind a shared pointer because the lambda is not mutable; copies of
    // the callback therefore share it.
    return [log = std::move(log), previous](const std::string& line) {
        // The affixes take 8 characters, so a plain "[END]" is no match, while "[DBVacuum - END]"
        // (16 long) yields the 8 characters "DBVacuum".
        const bool end = line.size() > 8 && line.front() == '[' && line.ends_with(" - END]");
        if (end && *previous != SqlLogLine("ROLLBACK TRANSACTION")) {
            if (const ::testing::TestInfo* info = Running()) {
                Append("end\t" + TestFile(info->file()) + "\t" + Name(*info) + "\t" +
                       line.substr(1, line.size() - 8));
            }
        }
        *previous = line;
        if (log)
            log(line);
    };
}

void RecordTestRan(const ::testing::TestInfo& test) {
    if (TaskEndsFolder().empty())
        return;
    const std::string file = TestFile(test.file());
    std::string records = "ran\t" + file + "\t" + Name(test);
    const ::testing::UnitTest& all = *::testing::UnitTest::GetInstance();
    for (int s = 0; s < all.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *all.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const ::testing::TestInfo& info = *suite.GetTestInfo(t);
            // A disabled test never runs, so it cannot hold its file back.
            if (TestFile(info.file()) == file &&
                !std::string_view(info.test_suite_name()).starts_with("DISABLED_") &&
                !std::string_view(info.name()).starts_with("DISABLED_"))
                records += "\ncase\t" + file + "\t" + Name(info);
        }
    }
    Append(records);
}

}  // namespace mendrake::test
