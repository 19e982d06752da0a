/*
 * Turns a task's plan into one JSON document for programs to read. PlanJson writes the facts about
 * the task and its trial, then the checks, then the steps in plan order, with StepJson building
 * each planned step and TrialStatement the two statements that enclose a trial. Both builders give
 * a step the same keys, so a reader need not test which are there.
 */
#include "cli/plan_json.h"

#include <string_view>

#include "tasks/catalogue/preflight_rules.h"

namespace mendrake::cli {
namespace {

std::string_view KindName(PlanStep::Kind kind) {
    switch (kind) {
        case PlanStep::Kind::Sql:
            return "sql";
        case PlanStep::Kind::Script:
            return "script";
        case PlanStep::Kind::Call:
            return "call";
        case PlanStep::Kind::TableDump:
            return "table_dump";
        case PlanStep::Kind::FieldDump:
            return "field_dump";
        case PlanStep::Kind::StopService:
            return "stop_service";
        case PlanStep::Kind::StartService:
            return "start_service";
        case PlanStep::Kind::DeleteFolder:
            return "delete_folder";
        case PlanStep::Kind::RunProgram:
            return "run_program";
        case PlanStep::Kind::LogsFile:
            return "logs_file";
        case PlanStep::Kind::Varies:
            break;
    }
    // Reached by Varies, and by a kind that has no case above.
    return "varies";
}

// Must keep the keys of StepJson; what does not apply is an empty string, an empty array or, for
// the lock, null.
Json TrialStatement(const char* sql) {
    return Json{{"kind", "sql"},           {"text", sql}, {"detail", ""}, {"lock", nullptr},
                {"tables", Json::array()}, {"from", ""},  {"script", ""}};
}

Json StepJson(const PlannedStep& planned) {
    // Made an array at once, so a step that names no tables gives [].
    Json tables = Json::array();
    for (const TableName& table : planned.statement.tables)
        tables.push_back(table.Qualified());
    return Json{{"kind", KindName(planned.step.kind)},
                {"text", planned.step.text},
                {"detail", planned.step.detail},
                {"lock", planned.lock.empty() ? Json(nullptr) : Json(planned.lock)},
                {"tables", std::move(tables)},
                {"from", planned.from},
                {"script", planned.script}};
}

}  // namespace

Json PlanJson(const TaskPlan& plan, const RunPlanSettings& settings) {
    Json document = Json::object();
    document["format"] = kPlanJsonFormat;
    document["task"] = plan.task;
    document["trial"] = plan.trialAsked;
    // Describes the task itself, so it is filled in even when no trial was asked for.
    document["trial_run"] = plan.trialRun == TrialRun::Allowed ? "allowed" : "refused";
    document["trial_refused_statement"] = plan.trialRefusedStatement;
    Json checks = Json::array();
    if (settings.preflightChecks && !plan.TrialRefused()) {
        for (const std::string& name : ScopeOfPlan(plan).CheckNames())
            checks.push_back(name);
    }
    document["checks"] = std::move(checks);
    Json steps = Json::array();
    // A refused trial gets no enclosing transaction. With three planned steps, a trial that may
    // run lists five, a refused one three.
    const bool trial = plan.trialAsked && !plan.TrialRefused();
    if (trial)
        steps.push_back(TrialStatement("START TRANSACTION"));
    for (const PlannedStep& planned : plan.steps)
        steps.push_back(StepJson(planned));
    if (trial)
        steps.push_back(TrialStatement("ROLLBACK TRANSACTION"));
    document["steps"] = std::move(steps);
    return document;
}

}  // namespace mendrake::cli
