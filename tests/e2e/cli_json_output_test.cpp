// CTest fixture: test_cluster

// "mendrake-cli -Json" end to end: the same runs as without it, in throwaway installations around
// a cluster of this suite's own. Every line of standard output is read back by nlohmann's parser;
// the rows a statement reports are checked against what the test counts in the database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/cluster_installation.h"
#include "support/temp_folder.h"
#include "support/test_installation.h"
#include "support/window_line.h"

namespace mendrake {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

struct CliRun {
    int exitCode = -1;
    std::vector<std::string> texts;  // the window lines without their date, or the "text" members
    std::vector<nlohmann::json> objects;  // -Json: one per line of standard output
    std::string out;
    std::string err;
};

// The diagnostic log's messages of one process, without their time and thread prefix.
using LogSection = std::vector<std::string>;

class CliJsonOutputTest : public test::CliClusterTest {
  protected:
    // Runs the program as the window lines show it, or with -Json; the objects are parsed here
    // (a line that is no JSON object fails the test).
    CliRun RunCli(std::vector<std::string> arguments, bool json) const {
        arguments.insert(arguments.begin(), cli);
        if (json)
            arguments.push_back("-Json");
        const auto output = test::RunProgram(arguments);
        CliRun run{output.exitCode, {}, {}, output.out, output.err};
        for (const auto& line : test::SplitLines(output.out)) {
            if (!json) {
                run.texts.push_back(test::WindowLineText(line));
                continue;
            }
            nlohmann::json object;
            try {
                object = nlohmann::json::parse(line);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "not JSON: " << line << "\n" << e.what();
                continue;
            }
            EXPECT_TRUE(object.is_object()) << line;
            run.texts.push_back(object.value("text", "NO TEXT: " + line));
            run.objects.push_back(std::move(object));
        }
        return run;
    }

    // The messages of the diagnostic log, one section for each process that wrote to it.
    std::vector<LogSection> DiagnosticLogSections() const {
        std::vector<LogSection> sections;
        const std::string log = test::ReadTextFile(installation.DiagnosticLogPath());
        static const std::regex prefixed(
            R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]\(\$[0-9A-F]{8}/\$[0-9A-F]{4,}\) (.*)$)");
        for (const auto& line : test::SplitLines(log)) {
            if (line.find("//-----------------------") != std::string::npos) {
                sections.emplace_back();
                continue;
            }
            std::smatch m;
            if (!sections.empty())
                sections.back().push_back(
                    std::regex_match(line, m, prefixed) ? std::string(m[1]) : "CONTINUED: " + line);
        }
        return sections;
    }
};

const std::regex kIsoTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");

// What every object carries, whatever the line: the three members, the level matching the
// window's ERROR line, and the statement members on the line that ends a statement alone.
void ExpectWellFormed(const CliRun& run) {
    for (const auto& object : run.objects) {
        const std::string shown = object.dump();
        ASSERT_TRUE(object.contains("time") && object["time"].is_string()) << shown;
        EXPECT_TRUE(std::regex_match(object["time"].get<std::string>(), kIsoTime)) << shown;
        ASSERT_TRUE(object.contains("text") && object["text"].is_string()) << shown;
        const std::string text = object["text"];
        const bool errorLine = text.rfind("[[[ ERROR ", 0) == 0;
        EXPECT_EQ(object.value("level", ""), errorLine ? "error" : "info") << shown;
        const bool statementEnd = text.rfind("Affected rows: ", 0) == 0;
        EXPECT_EQ(object.contains("sql"), statementEnd) << shown;
        EXPECT_EQ(object.contains("rows"), statementEnd) << shown;
        EXPECT_EQ(object.contains("duration_ms"), statementEnd) << shown;
        if (statementEnd) {
            EXPECT_TRUE(object["sql"].is_string()) << shown;
            ASSERT_TRUE(object["rows"].is_number_integer()) << shown;
            EXPECT_EQ("Affected rows: " + std::to_string(object["rows"].get<std::int64_t>()), text);
            ASSERT_TRUE(object["duration_ms"].is_number()) << shown;
            EXPECT_GE(object["duration_ms"].get<double>(), 0.0) << shown;
        }
    }
}

// The objects whose text is the given one.
std::vector<nlohmann::json> WithText(const CliRun& run, const std::string& text) {
    std::vector<nlohmann::json> found;
    for (const auto& object : run.objects) {
        if (object.value("text", "") == text)
            found.push_back(object);
    }
    return found;
}

// The same task with its whole service step, once as people read it and once with -Json: the
// same lines, the same log file; the DELETE reports the rows the test counts as gone.
TEST_F(CliJsonOutputTest, ASuccessfulRunGivesTheWindowLinesAsObjectsWithTheStatementFacts) {
    const auto seed = [] {
        cluster->Exec(
            "DELETE FROM faitems; DELETE FROM fatypes;"
            "INSERT INTO fatypes (id, name) VALUES (1, 'groups');"
            "INSERT INTO faitems (typeid, category, name) "
            "SELECT 1, 3, 'group ' || g FROM generate_series(1, 7) g;"
            "INSERT INTO faitems (typeid, category, name) VALUES (1, 1, 'user a'), (1, 2, 'b')");
    };
    constexpr const char* kTask = "RemoveADGroups_9_1";
    seed();
    const CliRun text = RunCli({kTask}, false);
    ASSERT_EQ(text.exitCode, 0) << text.out << text.err;

    seed();
    services.SetState("TalvekSkyfold", "running");  // the first run stopped it
    const std::int64_t before = std::stoll(cluster->Scalar("SELECT count(*) FROM faitems"));
    const CliRun json = RunCli({kTask}, true);
    const std::int64_t after = std::stoll(cluster->Scalar("SELECT count(*) FROM faitems"));
    EXPECT_EQ(json.exitCode, 0) << json.out << json.err;
    // Standard error holds only the note on the service the run left stopped.
    EXPECT_THAT(test::SplitLines(json.err),
                ::testing::ElementsAre(::testing::StartsWith(
                    "The run left TalvekSkyfold stopped; start it again with: ")));
    ASSERT_EQ(before - after, 7);  // the task did its work

    ASSERT_EQ(json.objects.size(), test::SplitLines(json.out).size());
    EXPECT_THAT(json.texts, ElementsAreArray(text.texts));
    ExpectWellFormed(json);

    // The statement lines: the SQL as the line before shows it, the rows the database lost.
    const auto deleted = WithText(json, "Affected rows: 7");
    ASSERT_EQ(deleted.size(), 1u) << json.out;
    EXPECT_EQ(deleted[0]["rows"], before - after);
    const auto sqlLine = [&](const nlohmann::json& object) {
        for (std::size_t i = 1; i < json.texts.size(); ++i) {
            if (json.objects[i] == object)
                return json.texts[i - 1];
        }
        return std::string("NOT FOUND");
    };
    EXPECT_EQ("SQL: " + deleted[0]["sql"].get<std::string>(), sqlLine(deleted[0]));
    EXPECT_THAT(deleted[0]["sql"].get<std::string>(), HasSubstr("DELETE FROM"));
    const auto vacuumed = WithText(json, "Affected rows: 0");
    ASSERT_EQ(vacuumed.size(), 1u) << json.out;
    EXPECT_EQ("SQL: " + vacuumed[0]["sql"].get<std::string>(), sqlLine(vacuumed[0]));

    // The log file has the same lines either way (the two runs are its last two sections).
    const auto sections = DiagnosticLogSections();
    ASSERT_GE(sections.size(), 2u);
    EXPECT_THAT(sections.back(), ElementsAreArray(sections[sections.size() - 2]));
    EXPECT_THAT(sections.back(), ::testing::Contains("Affected rows: 7"));
    for (const auto& message : sections.back())
        EXPECT_EQ(message.find('{'), std::string::npos) << message;
}

// A scalar query with a label ends with its value line: that line carries the statement, and the
// server's count of the rows the query returned (one, for a count).
TEST_F(CliJsonOutputTest, TheValueLineOfACountCarriesItsStatement) {
    const CliRun json = RunCli({"UnusedNetworksCount", "-SkipCheckServiceStatus"}, true);
    EXPECT_EQ(json.exitCode, 0) << json.out << json.err;
    const auto texts = json.texts;
    const auto value = std::find_if(texts.begin(), texts.end(), [](const std::string& text) {
        return text.rfind("Unused networks: ", 0) == 0;
    });
    ASSERT_NE(value, texts.end()) << json.out;
    const auto& object = json.objects[static_cast<std::size_t>(value - texts.begin())];
    EXPECT_EQ(object.value("level", ""), "info");
    ASSERT_TRUE(object.contains("rows") && object["rows"].is_number_integer()) << object.dump();
    EXPECT_EQ(object["rows"], 1);
    ASSERT_TRUE(object.contains("sql") && object["sql"].is_string()) << object.dump();
    EXPECT_THAT(*(value - 1), HasSubstr(object["sql"].get<std::string>().substr(0, 100)));
    ASSERT_TRUE(object.contains("duration_ms") && object["duration_ms"].is_number());
}

// Failed runs and refusals: the same exit status with and without -Json; the ERROR line is the
// level "error"; a refusal leaves standard output empty and says why on standard error in text.
TEST_F(CliJsonOutputTest, FailuresKeepTheirExitStatusAndTheirErrorLine) {
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        int exitCode;
        const char* error;  // in the ERROR line, or on standard error for a refusal
    } cases[] = {
        {"a trial the server would refuse",
         {"!DBVacuum", "-SkipCheckServiceStatus"},
         1,
         "which the server refuses inside a transaction block"},
        {"a name not in the catalogue", {"NoSuchTask"}, 2, "Task \"NoSuchTask\" not found!"},
        {"wrong use", {"DBVacuum", "DBCluster"}, 2, "one task at a time, please"},
    };
    for (const auto& c : cases) {
        const CliRun text = RunCli(c.arguments, false);
        const CliRun json = RunCli(c.arguments, true);
        EXPECT_EQ(text.exitCode, c.exitCode) << c.what << "\n" << text.out << text.err;
        EXPECT_EQ(json.exitCode, c.exitCode) << c.what << "\n" << json.out << json.err;
        EXPECT_THAT(json.texts, ElementsAreArray(text.texts)) << c.what;
        ExpectWellFormed(json);
        if (c.exitCode == 2) {
            EXPECT_EQ(json.out, "") << c.what;
            EXPECT_THAT(json.err, HasSubstr(c.error)) << c.what;
            EXPECT_NE(json.err.front(), '{') << c.what;
            continue;
        }
        ASSERT_GE(json.objects.size(), 2u) << c.what;
        const auto& error = json.objects[json.objects.size() - 2];
        EXPECT_EQ(error.value("level", ""), "error") << c.what;
        EXPECT_THAT(error.value("text", ""), HasSubstr(c.error)) << c.what;
        EXPECT_EQ(json.objects.back().value("text", ""), "[END]") << c.what;
    }

    // A start-up refusal: the installation check fails before anything runs.
    installation.RemoveSkyfoldExe();
    const CliRun refused = RunCli({"DBVacuum"}, true);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(test::SplitLines(refused.err).front(),
              "Application must be run from Skyfold installation directory!");
}

}  // namespace
}  // namespace mendrake
