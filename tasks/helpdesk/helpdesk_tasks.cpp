/*
 * Builds the helpdesk task rows, each a name and a description with the work to run. Most rows are
 * plain data: SQL statements, a named script, or a Then step that hands over to another row by its
 * name. Cleanup rows that need a fresh search index end with a Then to one of the two rebuild
 * rows, whose work is a call to RebuildSearchIndex. The RowOptions constants say whether a row
 * accepts a trial run and whether its statements share one transaction; both must fit the steps of
 * the row.
 */
#include "tasks/helpdesk/helpdesk_tasks.h"

#include "platform/program_path.h"
#include "tasks/framework/task_base.h"
#include "tasks/framework/task_rows.h"
#include "tasks/helpdesk/search_index.h"

namespace mendrake {
namespace {

// A list of statements runs in one transaction: a failure part-way must not leave the helpdesk
// half cleaned (files gone, tickets kept). The scripts need no transaction of ours: the server
// runs one command text as one implicit transaction.
constexpr RowOptions kAtomicList{.trialRun = TrialRun::Allowed, .atomic = true};
// Rows that rebuild a search index stop a service, delete folders and run a program: none of it
// can be rolled back.
constexpr RowOptions kAtomicListThenRebuild{.trialRun = TrialRun::Refused, .atomic = true};
// The trial run is refused because of the rebuild, not the script: rows that run a script without
// a rebuild pass no options at all. `atomic` is false because the script already is one implicit
// transaction. A row that gains or loses its rebuild step needs its options changed with it.
constexpr RowOptions kScriptThenRebuild{.trialRun = TrialRun::Refused, .atomic = false};

// PostgreSQL can roll back a TRUNCATE, which is what lets this list run as a trial and fail as a
// whole. Each table is a command of its own without CASCADE, so the server refuses one that a
// foreign key of another table references, and that failure undoes the tables emptied before it.
// The exclusive lock on each table is held until the transaction ends.
std::vector<TaskStep> ResetOldHelpDeskSteps() {
    return {
        Sql("TRUNCATE TABLE hdactivationlink"),  Sql("TRUNCATE TABLE hdancmthost"),
        Sql("TRUNCATE TABLE hdancmtresult"),     Sql("TRUNCATE TABLE hdancmt"),
        Sql("TRUNCATE TABLE hdattachment"),      Sql("TRUNCATE TABLE hdchatroom"),
        Sql("TRUNCATE TABLE hdchatroommembers"), Sql("TRUNCATE TABLE hdchatmsg"),
        Sql("TRUNCATE TABLE hdfriend"),          Sql("TRUNCATE TABLE hdticketactivitylog"),
        Sql("TRUNCATE TABLE hdticket"),          Sql("TRUNCATE TABLE hdwordmatch"),
        Sql("TRUNCATE TABLE hdwordlist"),
    };
}

// The order matters: dependent rows are found through TicketEvents and Tickets, so those two
// tables are emptied after them. Take an EmailStamps row with TicketEvent_Id 7: while event 7
// exists, the IN matches and the row goes; with TicketEvents already empty, the IN would match
// nothing and the DELETE would skip it. A null reference never matches, so a Files row with both
// columns null is kept. The rebuild comes last, so the index is refilled from the cleaned tables.
std::vector<TaskStep> Clean13Steps() {
    return {
        Sql(R"SQL(DELETE from helpdesk."HandlerEvents" WHERE "Group" = 4 OR "Group" = 3)SQL"),
        Sql(R"SQL(DELETE from helpdesk."EmailStamps" WHERE "TicketEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents"))SQL"),
        Sql(R"SQL(DELETE FROM helpdesk."AutomationActionRuns" WHERE "TicketEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents"))SQL"),
        Sql(R"SQL(DELETE FROM helpdesk."Files" WHERE "Ticket_Id" IN (SELECT "Id" FROM helpdesk."Tickets") OR "TicketCommentAddedEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents"))SQL"),
        Sql(R"SQL(DELETE FROM helpdesk."TicketCommentAddedEventArticles" WHERE "TicketCommentAddedEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents"))SQL"),
        Sql(R"SQL(DELETE FROM helpdesk."Tickets")SQL"),
        Sql(R"SQL(DELETE FROM helpdesk."TicketEvents")SQL"),
        Sql(R"SQL(DELETE FROM helpdesk."TicketWatchers")SQL"),
        Sql(R"SQL(UPDATE helpdesk."Reports" SET "ReportStatus" = 0)SQL"),
        Then(kHelpDeskSearchIndex.taskName),
    };
}

// The thirteenth statement repeats the ninth; both are sent, as the helpdesk 1.5 beta needs.
std::vector<TaskStep> Clean15BetaSteps() {
    // The order again follows the subqueries. Notifications tied to an automation run go before
    // AutomationActionRuns, since the run's Id is what finds them, and everything found through
    // Tickets or TicketEvents goes before those two. TicketMetricEventOrigins has a separate
    // column for each kind of event, hence one statement per column. Two of the Notifications
    // statements match on DisplayId, not Id: a row that holds only
    // MetricOverRunNotification_TicketDisplayId 1042 is found by the ticket whose DisplayId is
    // 1042, whatever its Id, so both must run while Tickets is still filled.
    return {
        Sql(R"SQL(DELETE from helpdesk."HandlerEvents" WHERE "Group" = 4 OR "Group" = 3;)SQL"),
        Sql(R"SQL(DELETE from helpdesk."EmailStamps" WHERE "TicketEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents");)SQL"),
        Sql(R"SQL(DELETE FROM helpdesk."Notifications" WHERE "AutomationActionRun_Id" IN (SELECT "Id" FROM helpdesk."AutomationActionRuns"); )SQL"),
        Sql(R"SQL(DELETE FROM helpdesk."AutomationActionRuns" WHERE "TicketEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents");)SQL"),
        Sql(R"SQL(DELETE FROM helpdesk."Files" WHERE "Ticket_Id" IN (SELECT "Id" FROM helpdesk."Tickets") OR "TicketCommentAddedEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents");)SQL"),
        Sql(R"SQL(DELETE FROM helpdesk."TicketCommentAddedEventArticles" WHERE "TicketCommentAddedEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents");)SQL"),
        Sql(R"SQL(DELETE FROM helpdesk."TicketMetricEvents" WHERE "Ticket_Id" IN (SELECT "Id" FROM helpdesk."Tickets"); )SQL"),
        Sql(R"SQL(DELETE FROM helpdesk."Notifications" WHERE "WatchedTicket_Id" IN (SELECT "Id" FROM helpdesk."Tickets"); )SQL"),
        Sql(R"SQL(DELETE FROM helpdesk."TicketMetricEventOrigins" WHERE "TicketCreatedEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents"); )SQL"),
        Sql(R"SQL(DELETE FROM helpdesk."TicketMetricEventOrigins" WHERE "TicketStatusChangedEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents"); )SQL"),
        Sql(R"SQL(DELETE FROM helpdesk."TicketMetricEventOrigins" WHERE "TicketRequesterChangedEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents"); )SQL"),
        Sql(R"SQL(DELETE FROM helpdesk."TicketMetricEventOrigins" WHERE "TicketPriorityChangedEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents"); )SQL"),
        Sql(R"SQL(DELETE FROM helpdesk."TicketMetricEventOrigins" WHERE "TicketCreatedEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents"); )SQL"),
        Sql(R"SQL(DELETE FROM helpdesk."TicketMetricEventOrigins" WHERE "TicketCommentAddedEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents"); )SQL"),
        Sql(R"SQL(DELETE FROM helpdesk."TicketMetricEventOrigins" WHERE "TicketCategoryChangedEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents"); )SQL"),
        Sql(R"SQL(DELETE FROM helpdesk."TicketMetricEventOrigins" WHERE "TicketAssigneeChangedEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents"); )SQL"),
        Sql(R"SQL(DELETE FROM helpdesk."Notifications" WHERE "TicketNotification_TicketDisplayId" IN (SELECT "DisplayId" FROM helpdesk."Tickets"); )SQL"),
        Sql(R"SQL(DELETE FROM helpdesk."Notifications" WHERE "MetricOverRunNotification_TicketDisplayId" IN (SELECT "DisplayId" FROM helpdesk."Tickets"); )SQL"),
        Sql(R"SQL(DELETE FROM helpdesk."Tickets";)SQL"),
        Sql(R"SQL(DELETE FROM helpdesk."TicketEvents";)SQL"),
        Sql(R"SQL(DELETE FROM helpdesk."TicketWatchers";)SQL"),
        Sql(R"SQL(UPDATE helpdesk."Reports" SET "ReportStatus" = 0;)SQL"),
        Then(kHelpDeskSearchIndex.taskName),
    };
}

// Makes a rebuild row from a site. The plan at the end is a separate description of what
// RebuildSearchIndex does: stop, delete logs, delete data, start, run the program. Nothing ties
// the two together, so a change to the steps or their order there must be repeated here, as must
// the program's argument "search-index:rebuild".
TaskDefinition RebuildTask(const SearchIndexSite& site, std::string_view description,
                           const std::string& installDir) {
    // `site` is captured by reference and must outlive the task; the callers pass namespace-scope
    // constants, while a local or temporary site would dangle. `installDir` is copied, because the
    // caller's string may be gone when the task runs.
    return CustomTask(site.taskName, description,
                      [&site, installDir](TMendrakeTasksBase& tasks) {
                          // This throws if any step failed, even when the program then refilled
                          // the index: a log folder that could not be deleted still makes the task
                          // fail.
                          RebuildSearchIndex(tasks, site, installDir);
                      },
                      TrialRun::Refused,
                      {PlanStopService(site.service), PlanDeleteFolder(site.logFolder),
                       PlanDeleteFolder(site.dataFolder), PlanStartService(site.service),
                       PlanRunProgram(site.program, "search-index:rebuild")});
}

}  // namespace

std::vector<TaskDefinition> HelpDeskTasks() {
    // The folder is looked up when the rows are built, and the rebuild rows keep their own copy of
    // it.
    return HelpDeskTasksFor(ProgramDir());
}

// Only the two rebuild rows use `installDir`. Rows find each other by name, so renaming a task
// means changing each Then that names it; the compiler does not notice a missed one.
// CleanHelpDesk12_0 passes through 12_1, 12_5, 13_0 and 13_5 to 14_0, while 14_5 and 15_0 go to
// 14_0 directly, so a change to 14_0 reaches all of them. 11_0 and 11_5 share one script and
// differ in the web index rebuild, which only 11_0 has.
std::vector<TaskDefinition> HelpDeskTasksFor(const std::string& installDir) {
    // The view points at a string literal, so it stays valid after this function returns.
    constexpr std::string_view kCleanDb14 = "cleanDb_14_0";
    return {
        StepsTask("ResetHelpDesk",
                  "Empties the thirteen tables of the old helpdesk (hd... in the public schema).",
                  ResetOldHelpDeskSteps(), kAtomicList),
        StepsTask("CleanHelpDesk1_3_v2",
                  "Helpdesk 1.3: deletes every ticket, ticket event and what hangs on them, resets "
                  "the helpdesk reports, then rebuilds the helpdesk search index.",
                  Clean13Steps(), kAtomicListThenRebuild),
        StepsTask("CleanHelpDesk1_4_v2",
                  "Helpdesk 1.4 (script CLEANDB_1_4): deletes every ticket, ticket event and what "
                  "hangs on them, resets the helpdesk reports, then rebuilds the helpdesk search "
                  "index.",
                  {Script("cleanDb_1_4"), Then(kHelpDeskSearchIndex.taskName)}, kScriptThenRebuild),
        StepsTask("CleanHelpDesk1_5_Beta",
                  "Helpdesk 1.5 beta: deletes every ticket, ticket event, notification, metric "
                  "event and what hangs on them, resets the helpdesk reports, then rebuilds the "
                  "helpdesk search index.",
                  Clean15BetaSteps(), kAtomicListThenRebuild),
        StepsTask("CleanHelpDesk10_3",
                  "Helpdesk 10.3 (script CLEANDB_10_3): deletes every ticket and what hangs on "
                  "it, marks ticket bus events handled, resets the helpdesk reports, then "
                  "rebuilds the helpdesk search index.",
                  {Script("cleanDb_10_3"), Then(kHelpDeskSearchIndex.taskName)},
                  kScriptThenRebuild),
        StepsTask("CleanHelpDesk10_5",
                  "Helpdesk 10.5 (script CLEANDB_10_5): deletes every ticket and what hangs on "
                  "it, marks ticket bus events handled, resets the helpdesk reports, then "
                  "rebuilds the helpdesk search index.",
                  {Script("cleanDb_10_5"), Then(kHelpDeskSearchIndex.taskName)},
                  kScriptThenRebuild),
        StepsTask("CleanHelpDesk11_0",
                  "Helpdesk 11 (script CLEANDB_11_0): deletes every ticket and what hangs on it, "
                  "marks ticket bus events handled, resets the helpdesk reports, then rebuilds "
                  "the web search index.",
                  {Script("cleanDb_11_0"), Then(kWebSearchIndex.taskName)}, kScriptThenRebuild),
        StepsTask("CleanHelpDesk11_5",
                  "Helpdesk 11.5 (script CLEANDB_11_0): deletes every ticket and what hangs on "
                  "it, marks ticket bus events handled, resets the helpdesk reports; no index "
                  "rebuild.",
                  {Script("cleanDb_11_0")}),
        // Each later version runs the next one's cleanup, down to 14.0, which runs the script:
        // whichever name starts it, the script runs once.
        StepsTask("CleanHelpDesk12_0",
                  "Helpdesk 12.0: deletes every ticket and what hangs on it, as CleanHelpDesk14_0 "
                  "does (script CLEANDB_14_0).",
                  {Then("CleanHelpDesk12_1")}),
        StepsTask("CleanHelpDesk12_1",
                  "Helpdesk 12.1: deletes every ticket and what hangs on it, as CleanHelpDesk14_0 "
                  "does (script CLEANDB_14_0).",
                  {Then("CleanHelpDesk12_5")}),
        StepsTask("CleanHelpDesk12_5",
                  "Helpdesk 12.5: deletes every ticket and what hangs on it, as CleanHelpDesk14_0 "
                  "does (script CLEANDB_14_0).",
                  {Then("CleanHelpDesk13_0")}),
        StepsTask("CleanHelpDesk13_0",
                  "Helpdesk 13.0: deletes every ticket and what hangs on it, as CleanHelpDesk14_0 "
                  "does (script CLEANDB_14_0).",
                  {Then("CleanHelpDesk13_5")}),
        StepsTask("CleanHelpDesk13_5",
                  "Helpdesk 13.5: deletes every ticket and what hangs on it, as CleanHelpDesk14_0 "
                  "does (script CLEANDB_14_0).",
                  {Then("CleanHelpDesk14_0")}),
        StepsTask("CleanHelpDesk14_0",
                  "Helpdesk 12.0 to 15.0 (script CLEANDB_14_0): deletes every ticket, ticket "
                  "link, automation error and what hangs on them, marks ticket bus events "
                  "handled, resets the helpdesk reports.",
                  {Script(kCleanDb14)}),
        StepsTask("CleanHelpDesk14_5",
                  "Helpdesk 14.5: deletes every ticket and what hangs on it, as CleanHelpDesk14_0 "
                  "does (script CLEANDB_14_0).",
                  {Then("CleanHelpDesk14_0")}),
        StepsTask("CleanHelpDesk15_0",
                  "Helpdesk 15.0: deletes every ticket and what hangs on it, as CleanHelpDesk14_0 "
                  "does (script CLEANDB_14_0).",
                  {Then("CleanHelpDesk14_0")}),
        RebuildTask(kHelpDeskSearchIndex,
                    "Stops the helpdesk search service, deletes its logs and index data, starts "
                    "it and refills the index with HelpDesk/bin/Talvek.Helpdesk.exe.",
                    installDir),
        RebuildTask(kWebSearchIndex,
                    "Stops the web search service, deletes its logs and index data, starts it "
                    "and refills the index with Web/bin/Talvek.Skyfold.Web.exe.",
                    installDir),
    };
}

}  // namespace mendrake
