/*
 * Turns a task's plan and the report of its pre-flight checks into the answers of a check: an exit
 * status, a text and a JSON object. No check is made here; the functions only read the same
 * report. The JSON takes its status from the function that also gives the program's exit status,
 * so the two cannot disagree.
 */
#include "cli/check_command.h"

#include <ostream>
#include <string>

#include "cli/cli_commands.h"

namespace mendrake::cli {
namespace {

bool Refused(const PreflightReport& report) {
    for (const PreflightFinding& finding : report.findings) {
        if (finding.refuses)
            return true;
    }
    return false;
}

}  // namespace

// A refusal outranks warnings: two warnings and one refusing finding give 1, the two warnings
// alone give 3. Figures have no say in it.
int CheckExitStatus(const PreflightReport& report) {
    return Refused(report)           ? kExitRunFailed
           : report.findings.empty() ? kExitSuccess
                                     : kExitCheckWarnings;
}

void PrintCheckText(std::ostream& out, const TaskPlan& plan, const PreflightReport& report) {
    std::string names;
    for (const std::string& name : ScopeOfPlan(plan).CheckNames())
        names += (names.empty() ? "" : ", ") + name;
    out << "Checks before " << plan.task << ": " << names << '\n';
    for (const PreflightFigure& figure : report.figures)
        out << PreflightFigureLine(figure) << '\n';
    for (const PreflightFinding& finding : report.findings)
        out << (finding.refuses ? "ERROR: " : "WARNING: ") << finding.text << '\n';
    if (report.findings.empty())
        out << "Nothing in the way.\n";
}

Json CheckJson(const TaskPlan& plan, const PreflightReport& report) {
    Json document = Json::object();
    document["format"] = kCheckJsonFormat;
    document["task"] = plan.task;
    Json checks = Json::array();
    for (const std::string& name : ScopeOfPlan(plan).CheckNames())
        checks.push_back(name);
    document["checks"] = std::move(checks);
    Json figures = Json::array();
    for (const PreflightFigure& figure : report.figures) {
        // A figure that is no number keeps its "number" key with null, so each figure object has
        // the same six keys.
        figures.push_back(Json{{"name", figure.name},
                               {"value", figure.value},
                               {"number", figure.number ? Json(*figure.number) : Json(nullptr)},
                               {"unit", figure.unit},
                               {"limit", figure.limit},
                               {"estimate", figure.estimate}});
    }
    document["figures"] = std::move(figures);
    Json findings = Json::array();
    for (const PreflightFinding& finding : report.findings)
        findings.push_back(Json{{"refuses", finding.refuses}, {"text", finding.text}});
    document["findings"] = std::move(findings);
    const int status = CheckExitStatus(report);
    document["exit_status"] = status;
    // Worked out from the status, not from the findings again, so the word and the number match.
    document["outcome"] = status == kExitSuccess     ? "clear"
                          : status == kExitRunFailed ? "refused"
                                                     : "warnings";
    return document;
}

}  // namespace mendrake::cli
