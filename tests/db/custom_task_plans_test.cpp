// CTest fixture: test_server
// CTest lock: skyfold_view_role

// A custom task declares its plan by hand beside the code that runs it; the two can drift apart.
// Each such task runs here against a database made from the suite's schema, and every statement
// its plan names must be among those it sent, in the plan's order; the same holds for the plan of
// its trial run ("!"), which it runs as well. What was sent is read from two channels the task
// does not control: its "SQL: " log lines (transaction lines, statements as logged) and the
// connection's SQL trace (every command, logged or not).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "db/engine_config.h"
#include "db/sql_parameters.h"
#include "db/sql_trace.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "tasks/catalogue/mendrake_tasks.h"
#include "tasks/catalogue/task_plan.h"
#include "tasks/catalogue/task_registry.h"
#include "tasks/framework/statement_lock.h"

namespace mendrake {
namespace {

struct Case {
    const char* task;
    const char* setup;  // SQL run as the superuser first: rows the task needs to reach its
                        // statements
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.task;
}

const Case kCases[] = {
    // Networks 1 and 2 repeat each other, so the merge walks a duplicate.
    {"CleanupDuplicatedNetworksAndMaps",
     "INSERT INTO networks (id, startaddress, networkmask, parentnetwork_id) VALUES "
     "(1, '10.0.1.0', '255.255.255.0', -1), (2, '10.0.1.0', '255.255.255.0', 0);"
     "INSERT INTO maps (id, network_id) VALUES (1, 2)"},
    {"CleanupCustomFileDictionary_Old", ""},
    {"FixUnicodeNames", ""},
    {"RewriteOldHD", ""},
    {"CheckRole_SkyfoldView", ""},
    {"__TestGUID", "INSERT INTO test (guid) VALUES ('{EE965B19-2029-43B5-8B6A-88CCD5F7A398}')"},
    {"DumpADGroups", ""},
    {"CheckFAUserSessions",
     "INSERT INTO fatypes (id, buildin, name) VALUES "
     "(41, '{4056F56B-82E1-4116-824B-C75FDE1AE546}', 'User');"
     "INSERT INTO fafields (id, typeid, buildin, name) VALUES "
     "(17, 41, '{E96789B2-D0E9-4B8D-A196-B151538EBD87}', 'Sessions')"},
    {"RemoveFAUserSessions",
     "INSERT INTO fatypes (id, buildin, name) VALUES "
     "(41, '{4056F56B-82E1-4116-824B-C75FDE1AE546}', 'User');"
     "INSERT INTO fafields (id, typeid, buildin, name) VALUES "
     "(17, 41, '{E96789B2-D0E9-4B8D-A196-B151538EBD87}', 'Sessions')"},
    {"ReindexDatabase", ""},
    {"EnableCustomCertificate", ""},
    {"EnableWebAccessAndAPIServer", ""},
    {"DisableWebAccessAndAPIServer", ""},
    {"PermanentlyDisableScreenshots", ""},
    {"BlockAgentConnections", ""},
    {"UnBlockAgentConnections", ""},
    {"MigrationWizard_v10", ""},
    {"AgentGUIDPolicy_Ban", ""},
    {"AgentGUIDPolicy_DisconnectOld", ""},
    {"AgentGUIDPolicy_DisconnectNew", ""},
    {"AgentGUIDPolicy_ResetNew", ""},
    {"AgentGUIDPolicy_ShowBanList", ""},
    {"AgentGUIDPolicy_ClearBanList", ""},
    // An empty stored configuration starts from defaults, whatever the deployment's passphrase.
    {"ServerConfigResetPorts", "UPDATE atlases SET serverconfig = ''::bytea"},
    {"ShowGlobalCredentials", ""},
    {"ResetZovirGUIDAndServerTLSCert", ""},
    {"ReportsRestoreForMaps", ""},
    {"ReportsRestoreForHosts", ""},
    {"ReportsRestoreForUsers", ""},
    {"TryRemoveCorruptedAgentDataImportQueueStreams", ""},
};

// Custom tasks whose plan qualifies but whose run needs what a test database cannot give.
const struct {
    const char* task;
    const char* reason;
} kExcluded[] = {
    {"RestoreReportDefinitions",
     "reads the files that DumpReportDefinitions leaves in the Logs folder beside the program, "
     "which the report family's test owns; without them it stops before sending anything"},
};

// Steps that reach outside the database: services, programs, folders, files under Logs.
bool NeedsMoreThanADatabase(const TaskDefinition& task) {
    return std::any_of(task.plan.begin(), task.plan.end(), [](const PlanStep& step) {
        switch (step.kind) {
            case PlanStep::Kind::StopService:
            case PlanStep::Kind::StartService:
            case PlanStep::Kind::RunProgram:
            case PlanStep::Kind::DeleteFolder:
            case PlanStep::Kind::TableDump:
            case PlanStep::Kind::FieldDump:
                return true;
            default:
                return false;
        }
    });
}

// One statement seen going out: a "SQL: " log line as it stands, or the text of a traced command.
struct Sent {
    bool logLine;
    std::string text;
};

// Collects both channels in the order they happened: before a log line is kept, the trace
// written up to then is read, so each traced command lands between the log lines around it.
class SentStatements {
  public:
    explicit SentStatements(std::filesystem::path trace)
        : trace_(std::move(trace)), offset_(Size(trace_)) {}

    void OnLogLine(const std::string& line) {
        ReadTrace();
        if (line.starts_with("SQL:"))
            sent_.push_back({true, line});
    }

    const std::vector<Sent>& All() {
        ReadTrace();
        return sent_;
    }

  private:
    static std::uintmax_t Size(const std::filesystem::path& file) {
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(file, ec);
        return ec ? 0 : size;
    }

    // Each event starts a line with its time stamp, thread, backend and kind; a command of
    // several lines goes on in the lines after it.
    void ReadTrace() {
        std::ifstream in(trace_, std::ios::binary);
        if (!in)
            return;
        in.seekg(static_cast<std::streamoff>(offset_));
        std::string line;
        static const std::regex kEvent(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[tid \d+, backend -?\d+\] (\w+): ([\s\S]*)$)");
        while (std::getline(in, line)) {
            offset_ += line.size() + 1;
            std::smatch event;
            if (std::regex_match(line, event, kEvent)) {
                const bool command =
                    event[1] == "Execute" && !event[2].str().starts_with("Affected rows: ");
                inCommand_ = command;
                if (command)
                    sent_.push_back({false, event[2]});
            } else if (inCommand_) {
                sent_.back().text += "\n" + line;
            }
        }
    }

    std::filesystem::path trace_;
    std::uintmax_t offset_;
    bool inCommand_ = false;
    std::vector<Sent> sent_;
};

// A query read through a cursor goes out inside the cursor's declaration (held past the
// statement outside a transaction); parameters go out as "$n" in place of their names.
bool SentAs(const Sent& sent, const std::string& planned) {
    if (sent.logLine)
        return sent.text == SqlLogLine(planned);
    const bool cursor = sent.text.starts_with("DECLARE ") &&
                        (sent.text.ends_with(" CURSOR WITH HOLD FOR " + planned) ||
                         sent.text.ends_with(" CURSOR FOR " + planned));
    return cursor || sent.text == planned || sent.text == ConvertNamedParameters(planned).text;
}

// The plan's fixed statements that the run never sent in the plan's order.
std::vector<std::string> MissingStatements(const std::vector<PlanStep>& plan,
                                           const std::vector<Sent>& sent) {
    std::vector<std::string> missing;
    auto next = sent.begin();
    for (const PlanStep& step : plan) {
        if (step.kind != PlanStep::Kind::Sql || step.text.find('<') != std::string::npos)
            continue;
        const auto found = std::find_if(
            next, sent.end(), [&](const Sent& candidate) { return SentAs(candidate, step.text); });
        if (found == sent.end()) {
            missing.push_back(step.text);
            continue;
        }
        next = found + 1;
    }
    return missing;
}

std::set<std::string> Names(const auto& rows) {
    std::set<std::string> names;
    for (const auto& row : rows)
        names.insert(row.task);
    return names;
}

// A plan that tells part of the run in words (a settings switch's edits) rather than only
// statements has fixed statements beside it that the run must still send.
bool TellsPartInWords(const TaskDefinition& task) {
    return std::any_of(task.plan.begin(), task.plan.end(),
                       [](const PlanStep& step) { return step.kind == PlanStep::Kind::Varies; });
}

// A new custom task must join the table or the exclusions, so none goes unchecked.
TEST(CustomTaskPlansTest, TheCasesAreTheCustomTasksThatNeedOnlyADatabase) {
    std::set<std::string> selected;
    for (const TaskDefinition& task : TaskCatalogue()) {
        if ((task.planDeclared || TellsPartInWords(task)) && !NeedsMoreThanADatabase(task))
            selected.insert(std::string(task.name));
    }
    std::set<std::string> listed = Names(kCases);
    const std::set<std::string> excluded = Names(kExcluded);
    EXPECT_EQ(listed.size(), std::size(kCases)) << "a task is listed twice";
    for (const std::string& name : excluded)
        EXPECT_TRUE(listed.insert(name).second) << name << " is both a case and excluded";
    EXPECT_EQ(listed, selected);
}

// The server configuration is read and written under the deployment's secrets.
class CustomTaskPlanTest : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        ::setenv("MENDRAKE_CIPHER_PASSPHRASE", "custom task plans test", 1);
        ::setenv("MENDRAKE_SERVER_CONFIG_KEY_SUFFIX", "plans", 1);
    }
    void TearDown() override {
        ::unsetenv("MENDRAKE_CIPHER_PASSPHRASE");
        ::unsetenv("MENDRAKE_SERVER_CONFIG_KEY_SUFFIX");
        std::filesystem::remove(SqlFileTrace::DefaultFile());
    }
    // Runs the task by `name` ("!" in front for a trial) and checks that it sent every fixed
    // statement of `plan` in order.
    void ExpectPlanSent(const Case& c, const std::vector<PlanStep>& plan, const std::string& name,
                        bool endsRefused = false);

    test::TestDatabase db;
};

// The task's own steps of a plan as -Plan shows them (a trial's savepoints included), without the
// steps of chained tasks and scripts, which the task's declared plan does not hold either.
std::vector<PlanStep> OwnSteps(const TaskPlan& plan) {
    std::vector<PlanStep> steps;
    for (const PlannedStep& planned : plan.steps) {
        if (planned.from.empty() && planned.script.empty())
            steps.push_back(planned.step);
    }
    return steps;
}

TEST_P(CustomTaskPlanTest, EveryFixedStatementOfThePlanIsSentInItsOrder) {
    const Case& c = GetParam();
    const TaskDefinition* task = FindTask(c.task);
    ASSERT_NE(task, nullptr);
    ExpectPlanSent(c, task->plan, c.task);
}

// A trial run sends other statements than a run (a task's own transaction becomes a savepoint of
// the trial's); its plan must say what it sends as well.
// A statement the server refuses inside a transaction block ends the trial with that error (the
// plan says so): the plan is sent up to it. Maintenance after a task's row changes is left out.
TEST_P(CustomTaskPlanTest, EveryFixedStatementOfTheTrialPlanIsSentInItsOrder) {
    const Case& c = GetParam();
    const std::string trial = "!" + std::string(c.task);
    const TaskPlan plan = PlanOfTask(trial);
    if (plan.TrialRefused())
        GTEST_SKIP() << c.task << " refuses a trial run";
    std::vector<PlanStep> steps = OwnSteps(plan);
    // A trial leaves maintenance out (it logs the statement as not run): nothing is sent.
    std::erase_if(steps, [](const PlanStep& step) {
        return step.kind == PlanStep::Kind::Sql && MaintenanceStatement(step.text);
    });
    const auto refused = std::find_if(steps.begin(), steps.end(), [](const PlanStep& step) {
        return step.kind == PlanStep::Kind::Sql && RefusedInsideTransaction(step.text);
    });
    const bool endsRefused = refused != steps.end();
    if (endsRefused)
        steps.erase(refused + 1, steps.end());
    ExpectPlanSent(c, steps, trial, endsRefused);
}

void CustomTaskPlanTest::ExpectPlanSent(const Case& c, const std::vector<PlanStep>& plan,
                                        const std::string& name, bool endsRefused) {
    if (*c.setup != '\0')
        db.Exec(c.setup);

    SentStatements sent(SqlFileTrace::DefaultFile());
    std::vector<std::string> lines;
    {
        TMendrakeTasks tasks(
            [&](const std::string& line) {
                sent.OnLogLine(line);
                lines.push_back(line);
            },
            test::TestEngineConfig(
                db, {.appName = "custom task plans test", .switches = {.sqlMonitor = true}}));
        try {
            tasks.RunTask(name);
            EXPECT_FALSE(endsRefused) << "the server took a statement it refuses in a transaction";
        } catch (const std::exception& e) {
            // Only the refusal the plan announces may end the run.
            const bool refusal =
                endsRefused && std::string_view(e.what()).find("inside a transaction block") !=
                                   std::string_view::npos;
            if (!refusal)
                FAIL() << "the run failed: " << e.what() << "\n" << ::testing::PrintToString(lines);
        }
    }
    std::string seen;
    for (const Sent& statement : sent.All())
        seen += (statement.logLine ? "\n  log:   " : "\n  trace: ") + statement.text;
    EXPECT_THAT(MissingStatements(plan, sent.All()), ::testing::IsEmpty())
        << "the plan names statements that the run did not send in this order; sent:" << seen;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, CustomTaskPlanTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.task);
                         });

}  // namespace
}  // namespace mendrake
