/*
 * Describes as text what a run of a task would do, taking it from the plan and a few settings.
 * FromProgram gathers the settings; RunPlanText then prints the service steps, the checks, the
 * task's steps, the files, programs and folders concerned, and the trial line. One walk over the
 * planned steps fills the step list, worded by StepLine, and the file, program and folder lists
 * along with it. The sentences restate by hand what the run does, so a change to the run's order
 * or file names needs the same change here.
 */
#include "app/run_plan.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "install/db_server_settings.h"
#include "install/preflight_setting.h"
#include "platform/command_line.h"
#include "platform/display_text.h"
#include "platform/program_path.h"
#include "services/service_control.h"
#include "tasks/catalogue/preflight_rules.h"
#include "tasks/framework/statement_lock.h"

namespace mendrake {
namespace {

// The names PrepareServices tries, in its order; only the service manager knows which one the
// machine has, and the plan asks it nothing.
constexpr const char* kSuiteServiceNames = "\"TalvekSkyfold\" (or \"Talvek Skyfold\")";

// Transaction control takes no lock of its own; its lines go without one, as the trial's do.
bool IsTransactionControl(const std::string& sql) {
    // rfind with position 0 compares only at the start of the text. "ROLLBACK TRANSACTION" matches
    // through "ROLLBACK"; lower case or a leading blank does not match.
    for (const char* word :
         {"START TRANSACTION", "BEGIN", "COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE SAVEPOINT"}) {
        if (sql.rfind(word, 0) == 0)
            return true;
    }
    return false;
}

// Ends with a space so that callers can append the statement directly. An empty lock is said
// openly rather than left out, so a reader does not take it for no lock.
std::string Lock(const PlannedStep& step) {
    return "[" + (step.lock.empty() ? std::string("lock not known") : step.lock) + "] ";
}

// Gives "   (from A, script B)" when both are set, one part when only one is, and nothing when
// neither is. The leading blanks set it off from the step it is appended to.
std::string Origin(const PlannedStep& step) {
    std::string origin;
    if (!step.from.empty())
        origin = "from " + step.from;
    if (!step.script.empty())
        origin += (origin.empty() ? "" : ", ") + std::string("script ") + step.script;
    return origin.empty() ? "" : "   (" + origin + ")";
}

// The time in the name is known only when the task runs, so the first "%s" of the pattern becomes
// a placeholder; a pattern without one is used as it stands. Serves the LogsFile steps as well as
// the table dumps.
std::string TableDumpFile(const RunPlanSettings& settings, const std::string& pattern) {
    std::string name = pattern;
    if (const auto at = name.find("%s"); at != std::string::npos)
        name.replace(at, 2, "<yyyy-mm-dd hh-nn-ss>");
    return settings.installDir + "Logs/" + name;
}

std::string FieldDumpFiles(const RunPlanSettings& settings, const std::string& folder) {
    return settings.installDir + "Logs/DBTableDump/" + folder + "/ID_<key as 8 hex digits>.txt";
}

// The meaning of step.text depends on the kind: a statement, a script or task name, a file name
// pattern, a service name, or a path below installDir. In the same way step.detail is the dumped
// statement, a program's arguments or a remark on the file. A new kind needs its own case, or it
// is shown as depending on the data.
std::string StepLine(const PlannedStep& planned, const RunPlanSettings& settings) {
    const PlanStep& step = planned.step;
    switch (step.kind) {
        case PlanStep::Kind::Sql:
            if (IsTransactionControl(step.text))
                return "SQL " + step.text;
            // OneLine keeps a statement written over several lines to one line, so that the
            // numbered list stays readable.
            return "SQL " + Lock(planned) + OneLine(step.text, OneLineBlanks::AtLineBreaks);
        case PlanStep::Kind::Script:
            return "script " + step.text + ", sent as one command; its statements:";
        case PlanStep::Kind::Call:
            return "runs the task " + step.text + " in place:";
        case PlanStep::Kind::TableDump:
            return "dump " + Lock(planned) + OneLine(step.detail, OneLineBlanks::AtLineBreaks) +
                   " -> " + TableDumpFile(settings, step.text);
        case PlanStep::Kind::FieldDump:
            return "per-row dump " + Lock(planned) + step.detail + " -> " +
                   FieldDumpFiles(settings, step.text);
        case PlanStep::Kind::StopService:
            return "stop the service \"" + step.text + "\"";
        case PlanStep::Kind::StartService:
            return "start the service \"" + step.text + "\"";
        case PlanStep::Kind::DeleteFolder:
            return "delete the folder " + settings.installDir + step.text;
        case PlanStep::Kind::RunProgram:
            return "run " + settings.installDir + step.text + " " + step.detail;
        case PlanStep::Kind::LogsFile:
            return "write " + TableDumpFile(settings, step.text) + ", " + step.detail;
        case PlanStep::Kind::Varies:
            // Leaves the switch for the return below it, which also serves a value outside the
            // listed kinds.
            break;
    }
    return "depends on the data: " + step.text;
}

// An empty list prints "(none)" under its heading, so the reader sees that nothing applies rather
// than wondering whether a section was dropped.
void List(std::ostream& out, const std::string& heading, const std::vector<std::string>& items) {
    out << '\n' << heading << '\n';
    if (items.empty())
        out << "  (none)\n";
    for (const std::string& item : items)
        out << "  " << item << '\n';
}

// Has three results: a refused trial touches no service, a normal run stops both services and
// starts the database again, and a run that skips the stops only makes sure that the database is
// running.
std::vector<std::string> ServiceSteps(const TaskPlan& plan, const RunPlanSettings& settings) {
    if (plan.TrialRefused())
        return {"(none: the run refuses the trial before any service is touched)"};
    // The waiting times are the defaults of ServiceTimings, so the text follows when those change.
    const ServiceTimings timings;
    // Worded to fit in the middle of a sentence, since it follows "stop" and "start" below. An
    // empty name means that the settings file could not be read, and the plan says so instead of
    // failing.
    const std::string db = settings.dbServiceName.empty()
                               ? "the database service (TkDBSrvr.ini beside the program, which "
                                 "names it, cannot be read)"
                               : "the database service \"" + settings.dbServiceName + "\"";
    std::vector<std::string> steps;
    // The numbers are part of these texts, so a step added here means renumbering those after it
    // by hand.
    if (!settings.skipServiceStops) {
        // The runner checks a running database first, so that a refusal touches no service.
        const std::string checksFirst =
            settings.preflightChecks
                ? "when the database runs, the checks below first (a refusal ends the run before "
                  "any service is touched); then "
                : "";
        steps.push_back("1. " + checksFirst + "stop the suite's server service " +
                        std::string(kSuiteServiceNames) + " unless it is stopped, waiting up to " +
                        std::to_string(timings.suiteStopSeconds) +
                        " s, and hold its marker until the program ends");
        steps.push_back("2. stop " + db + ", waiting up to " +
                        std::to_string(timings.dbStopSeconds) + " s");
        steps.push_back("3. start " + db + " again after " +
                        std::to_string(timings.stopStartPause.count()) + " ms, waiting up to " +
                        std::to_string(timings.dbStartSeconds) + " s");
    } else {
        steps.push_back("1. start " + db + " unless it is running, waiting up to " +
                        std::to_string(timings.dbStartSeconds) +
                        " s (-SkipCheckServiceStatus: the suite's server service is left alone)");
    }
    return steps;
}

// Looks at trialRun whether or not a trial was asked for, so the plan of a normal run also says if
// a trial would be possible. Only when one was asked for does the text add that the run ends with
// an error.
std::string TrialLine(const TaskPlan& plan) {
    if (plan.trialRun == TrialRun::Refused) {
        const std::string why = plan.trialRefusedStatement.empty()
                                    ? "the task cannot be rolled back"
                                    : "the server refuses " + plan.trialRefusedStatement +
                                          " inside a transaction block, which a trial runs in";
        return plan.trialAsked
                   ? "refused: " + why +
                         ", so the run ends with an error before anything is touched or sent"
                   : "refused: " + why;
    }
    // Gathers the statements that a trial leaves out. Two of them, A and B, give "; A, B: not run
    // in a trial" at the end of the line; with none, nothing is added.
    std::string skipped;
    for (const PlannedStep& planned : plan.steps) {
        if (planned.step.kind == PlanStep::Kind::Sql && MaintenanceStatement(planned.step.text))
            skipped += (skipped.empty() ? "" : ", ") + planned.step.text;
    }
    if (!skipped.empty())
        skipped = "; " + skipped + ": not run in a trial";
    return (plan.trialAsked ? "allowed: the statements run in one transaction that is rolled back"
                            : "allowed: mendrake-cli '!" + plan.task +
                                  "' runs the statements in one transaction that is rolled back") +
           skipped;
}

}  // namespace

// Reads what the plan needs from the command line, the program's folder and the settings files.
RunPlanSettings RunPlanSettings::FromProgram() {
    RunPlanSettings settings;
    settings.skipServiceStops = ProcessOptions().Has(Switch::SkipCheckServiceStatus);
    settings.installDir = ProgramDir();
    const std::string path = DBSrvrConfigFilePath();
    // The file is tried first, so that a missing or unreadable one leaves the service name empty,
    // which ServiceSteps puts into words.
    if (std::ifstream(path).good())
        settings.dbServiceName = ReadDBSrvrConfig(path).PG.ServiceName;
    // Only a wrong preflight setting is caught, and preflightChecks then keeps its default; any
    // other exception goes on to the caller.
    try {
        settings.preflightChecks = ProgramPreflightSettings().enabled;
    } catch (const PreflightSettingError&) {
        // The run ends on the wrong setting before anything; the plan shows what it would check.
    }
    return settings;
}

std::string RunPlanText(const TaskPlan& plan, const RunPlanSettings& settings) {
    std::ostringstream out;
    out << "Plan of " << (plan.trialAsked ? "the trial run of " : "") << plan.task
        << " (shown without connecting to the database or touching a service)\n";
    List(out, "Service steps before the task:", ServiceSteps(plan, settings));
    // The checks are listed only when they are on and the run gets that far. Otherwise the refused
    // trial is given as the reason before the switched-off checks, because the refusal comes
    // first.
    if (settings.preflightChecks && !plan.TrialRefused()) {
        List(out,
             "Checks on the database before the first statement:", ScopeOfPlan(plan).CheckNames());
    } else {
        List(out, "Checks on the database before the first statement:",
             {plan.TrialRefused() ? "none: the trial is refused first"
                                  : "none: off by [Run] PreflightChecks=off or -NoPreflight"});
    }

    std::vector<std::string> steps;
    std::vector<std::string> files;
    std::vector<std::string> programs;
    std::vector<std::string> folders;
    // A refused trial sends nothing, so its steps are listed without the transaction lines around
    // them.
    const bool trial = plan.trialAsked && !plan.TrialRefused();
    if (trial)
        steps.push_back("SQL START TRANSACTION");
    // Every planned step goes into the step list, and at most one of the other three lists names
    // what it writes, runs or deletes. A new kind of step that does one of these needs a branch
    // here as well as its case in StepLine.
    for (const PlannedStep& planned : plan.steps) {
        steps.push_back(StepLine(planned, settings) + Origin(planned));
        const PlanStep& step = planned.step;
        if (step.kind == PlanStep::Kind::TableDump) {
            files.push_back(TableDumpFile(settings, step.text) +
                            " (written by the database server)");
        } else if (step.kind == PlanStep::Kind::FieldDump) {
            files.push_back(FieldDumpFiles(settings, step.text) + ", one file per row");
        } else if (step.kind == PlanStep::Kind::LogsFile) {
            files.push_back(TableDumpFile(settings, step.text) + " (" + step.detail + ")");
        } else if (step.kind == PlanStep::Kind::RunProgram) {
            programs.push_back(settings.installDir + step.text + " " + step.detail);
        } else if (step.kind == PlanStep::Kind::DeleteFolder) {
            folders.push_back(settings.installDir + step.text);
        }
    }
    if (trial)
        steps.push_back("SQL ROLLBACK TRANSACTION");
    // Numbered last, so that the numbers include the trial's own two lines: three planned steps in
    // an allowed trial become 1 to 5, with START TRANSACTION as 1 and ROLLBACK TRANSACTION as 5.
    for (std::size_t i = 0; i < steps.size(); ++i)
        steps[i] = std::to_string(i + 1) + ". " + steps[i];
    List(out,
         plan.TrialRefused() ? "Steps of the task (none is run: the trial is refused):"
                             : "Steps of the task, in order:",
         steps);
    List(out, "Files written:", files);
    List(out, "Programs run:", programs);
    List(out, "Folders deleted:", folders);
    // Printed for every plan, asked for as a trial or not, so that the reader learns whether "!"
    // can be used with this task.
    out << "\nTrial run (\"!\"): " << TrialLine(plan) << '\n';
    return out.str();
}

}  // namespace mendrake
