// CTest fixture: test_server
// CTest lock: skyfold_view_role

// A custom task declares its plan by hand beside the code that runs it; the two can drift apart.
// Each such task runs here against a database made from the suite's schema, and every statement
// its plan names must be among those it sent, in the plan's order; the same holds for the plan of
// its trial run ("!"), which it runs as well. What was sent is read from the test server's own
// statement log, which the task does not control. Placeholders of a plan ("{{...}}") stand for
// any text; everything else, operators such as "<=" and "<>" included, must be sent as it stands.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "db/engine_config.h"
#include "db/sql_parameters.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "tasks/catalogue/mendrake_tasks.h"
#include "tasks/catalogue/task_plan.h"
#include "tasks/catalogue/task_registry.h"
#include "tasks/framework/statement_facts.h"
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

// What the server received from the run, read from its own statement log (the test server logs
// every statement with the session's application name): the log records of sessions whose name
// holds `appName`, from the log's end when this object was made.
class ServerStatementLog {
  public:
    ServerStatementLog(std::filesystem::path log, std::string appName)
        : log_(std::move(log)), appName_(std::move(appName)), offset_(Size(log_)) {}

    // The statements, in the order the server logged them: "statement: " of a simple query,
    // "execute <name>: " of a prepared or parameterised one (parameters as "$n").
    std::vector<std::string> Statements() const {
        std::ifstream in(log_, std::ios::binary);
        EXPECT_TRUE(in) << "the test server's log " << log_ << " cannot be read";
        in.seekg(static_cast<std::streamoff>(offset_));
        // "2026-01-02 10:11:12.345 UTC [4711] <application name> LOG:  statement: SELECT 1";
        // a message of several lines goes on in lines that start with a tab.
        static const std::regex kRecord(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \S+ \[\d+\] <(.*)> ([A-Z]+):  ([\s\S]*)$)");
        static const std::regex kStatement(R"(^(?:statement|execute [^:]*): ([\s\S]*)$)");
        std::vector<std::string> records;
        bool ours = false;
        std::string line;
        while (std::getline(in, line)) {
            std::smatch record;
            if (std::regex_match(line, record, kRecord)) {
                ours = record[1].str().find(appName_) != std::string::npos && record[2] == "LOG";
                if (ours)
                    records.push_back(record[3]);
            } else if (ours && line.starts_with("\t")) {
                records.back() += "\n" + line.substr(1);
            }
        }
        std::vector<std::string> statements;
        for (const std::string& record : records) {
            std::smatch statement;
            if (std::regex_match(record, statement, kStatement))
                statements.push_back(statement[1]);
        }
        return statements;
    }

  private:
    static std::uintmax_t Size(const std::filesystem::path& file) {
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(file, ec);
        return ec ? 0 : size;
    }

    std::filesystem::path log_;
    std::string appName_;
    std::uintmax_t offset_;
};

// The planned statement as a pattern: its text as it stands, each placeholder ("{{...}}") any
// text of at least one character.
std::regex PlannedPattern(const std::string& planned) {
    static const std::regex kSpecial(R"([.^$|()\[\]{}*+?\\])");
    const ParsedStatement parsed = ParseStatement(planned);
    std::string pattern;
    std::size_t at = 0;
    const auto literal = [&](std::size_t end) {
        pattern += std::regex_replace(planned.substr(at, end - at), kSpecial, R"(\$&)");
    };
    for (const TextSpan& placeholder : parsed.placeholders) {
        literal(placeholder.begin);
        pattern += R"([\s\S]+?)";
        at = placeholder.end;
    }
    literal(planned.size());
    return std::regex(pattern);
}

// A query read through a cursor goes out inside the cursor's declaration (held past the
// statement outside a transaction); parameters go out as "$n" in place of their names.
bool SentAs(const std::string& sent, const std::string& planned) {
    // The plan names a task transaction by its log line; the manual: "START TRANSACTION has the
    // same functionality as BEGIN", which is what the session sends.
    if (planned == "START TRANSACTION" && sent == "BEGIN")
        return true;
    const std::regex pattern = PlannedPattern(planned);
    const std::string converted = ConvertNamedParameters(planned).text;
    std::smatch cursor;
    static const std::regex kCursor(
        R"(^DECLARE \S+ (?:NO SCROLL )?CURSOR (?:WITH HOLD )?FOR ([\s\S]*)$)");
    const std::string query =
        std::regex_match(sent, cursor, kCursor) ? cursor[1].str() : std::string();
    for (const std::string& text : {sent, query}) {
        if (!text.empty() &&
            (std::regex_match(text, pattern) || std::regex_match(text, PlannedPattern(converted))))
            return true;
    }
    return false;
}

// The plan's statements that the run never sent in the plan's order.
std::vector<std::string> MissingStatements(const std::vector<PlanStep>& plan,
                                           const std::vector<std::string>& sent) {
    std::vector<std::string> missing;
    auto next = sent.begin();
    for (const PlanStep& step : plan) {
        if (step.kind != PlanStep::Kind::Sql)
            continue;
        const auto found = std::find_if(next, sent.end(), [&](const std::string& candidate) {
            return SentAs(candidate, step.text);
        });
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

    // This process's own name: other tests may run tasks on the same server meanwhile.
    const std::string appName = "custom task plans test " + std::to_string(::getpid());
    const ServerStatementLog serverLog(std::filesystem::path(db.Server().dir) / "log/server.log",
                                       appName);
    std::vector<std::string> lines;
    {
        TMendrakeTasks tasks([&](const std::string& line) { lines.push_back(line); },
                             test::TestEngineConfig(db, {.appName = appName}));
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
    const std::vector<std::string> sent = serverLog.Statements();
    std::string seen;
    for (const std::string& statement : sent)
        seen += "\n  " + statement;
    EXPECT_THAT(MissingStatements(plan, sent), ::testing::IsEmpty())
        << "the plan names statements that the server did not receive in this order; received:"
        << seen;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, CustomTaskPlanTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.task);
                         });

}  // namespace
}  // namespace mendrake
