// CTest fixture: test_server

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "db/db_engine.h"
#include "support/helpdesk_installation.h"
#include "support/task_ends_seen.h"
#include "support/test_connection.h"
#include "support/test_database.h"
#include "tasks/catalogue/mendrake_tasks.h"
#include "tasks/catalogue/task_registry.h"

namespace mendrake {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// What the helpdesk tasks may change, counted from outside: rows per table, ticket bus events
// marked handled, reports not at status 0, rows of the old helpdesk's thirteen tables, and an
// unrelated table of the suite.
constexpr std::array<const char*, 17> kColumns = {"HandlerEvents",
                                                  "EmailStamps",
                                                  "Notifications",
                                                  "AutomationActionRuns",
                                                  "AutomationErrors",
                                                  "Files",
                                                  "CommentArticles",
                                                  "TicketMetricEvents",
                                                  "MetricEventOrigins",
                                                  "Tickets",
                                                  "TicketEvents",
                                                  "TicketWatchers",
                                                  "TicketLinks",
                                                  "BusEventsHandled",
                                                  "ReportsNotReset",
                                                  "OldHelpDeskRows",
                                                  "syslog"};
using State = std::array<int, kColumns.size()>;

// One row of counts, one subselect for each entry of kColumns and in the same order. Current reads
// the result by position, so a subselect added, dropped or moved here needs the same change in
// kColumns and in every State constant. The old helpdesk's tables are summed into one number, and
// the seed puts one row into each of them, which gives 13.
constexpr const char* kStateQuery = R"SQL(
SELECT (SELECT count(*) FROM helpdesk."HandlerEvents"),
       (SELECT count(*) FROM helpdesk."EmailStamps"),
       (SELECT count(*) FROM helpdesk."Notifications"),
       (SELECT count(*) FROM helpdesk."AutomationActionRuns"),
       (SELECT count(*) FROM helpdesk."TicketAutomationActionErrors"),
       (SELECT count(*) FROM helpdesk."Files"),
       (SELECT count(*) FROM helpdesk."TicketCommentAddedEventArticles"),
       (SELECT count(*) FROM helpdesk."TicketMetricEvents"),
       (SELECT count(*) FROM helpdesk."TicketMetricEventOrigins"),
       (SELECT count(*) FROM helpdesk."Tickets"),
       (SELECT count(*) FROM helpdesk."TicketEvents"),
       (SELECT count(*) FROM helpdesk."TicketWatchers"),
       (SELECT count(*) FROM helpdesk."TicketLinks"),
       (SELECT count(*) FROM helpdesk."BusEvents" WHERE "Handled"),
       (SELECT count(*) FROM helpdesk."Reports" WHERE "ReportStatus" <> 0),
       (SELECT (SELECT count(*) FROM hdactivationlink) + (SELECT count(*) FROM hdancmthost) +
               (SELECT count(*) FROM hdancmtresult) + (SELECT count(*) FROM hdancmt) +
               (SELECT count(*) FROM hdattachment) + (SELECT count(*) FROM hdchatroom) +
               (SELECT count(*) FROM hdchatroommembers) + (SELECT count(*) FROM hdchatmsg) +
               (SELECT count(*) FROM hdfriend) + (SELECT count(*) FROM hdticketactivitylog) +
               (SELECT count(*) FROM hdticket) + (SELECT count(*) FROM hdwordmatch) +
               (SELECT count(*) FROM hdwordlist)),
       (SELECT count(*) FROM syslog)
)SQL";

// Two tickets with events and everything that hangs on them, next to rows that no cleanup may
// touch (events of other groups and kinds, stamps and files of no ticket, a user notification).
// Ids: 1... tickets, 2... ticket events, 3... automation runs.
constexpr const char* kSeed = R"SQL(
INSERT INTO hdticket (title) VALUES ('old ticket');
INSERT INTO hdticketactivitylog (hdticketid, message) VALUES (1, '{}');
INSERT INTO hdattachment (hdticketid, filename) VALUES (1, 'a.txt');
INSERT INTO hdactivationlink (userid, link) VALUES (1, 'x');
INSERT INTO hdancmt (title) VALUES ('announcement');
INSERT INTO hdancmthost (hdancmtid, hostid) VALUES (1, 1);
INSERT INTO hdancmtresult (hdancmtid, hostid, datetime) VALUES (1, 1, now());
INSERT INTO hdchatroom (name) VALUES ('room');
INSERT INTO hdchatroommembers VALUES (1, 1);
INSERT INTO hdchatmsg (hdchatroomid, userid, message) VALUES (1, 1, 'hi');
INSERT INTO hdfriend VALUES (1, 2);
INSERT INTO hdwordlist (word) VALUES ('printer');
INSERT INTO hdwordmatch VALUES (1, 1);
INSERT INTO syslog (message) VALUES ('unrelated');

INSERT INTO helpdesk."Tickets" ("Id", "DisplayId", "Title") VALUES
  ('10000000-0000-0000-0000-000000000001', 101, 'Printer on fire'),
  ('10000000-0000-0000-0000-000000000002', 102, 'VPN down');
INSERT INTO helpdesk."TicketEvents" ("Id", "Ticket_Id", "Discriminator") VALUES
  ('20000000-0000-0000-0000-000000000001', '10000000-0000-0000-0000-000000000001', 'TicketCreatedEvent'),
  ('20000000-0000-0000-0000-000000000002', '10000000-0000-0000-0000-000000000002', 'TicketCommentAddedEvent');
INSERT INTO helpdesk."EmailStamps" ("Id", "Ticket_Id", "TicketEvent_Id", "MessageId") VALUES
  ('40000000-0000-0000-0000-000000000001', NULL, '20000000-0000-0000-0000-000000000001', 'by event'),
  ('40000000-0000-0000-0000-000000000002', '10000000-0000-0000-0000-000000000002', NULL, 'by ticket'),
  ('40000000-0000-0000-0000-000000000003', NULL, NULL, 'unrelated');
INSERT INTO helpdesk."AutomationActionRuns" ("Id", "TicketEvent_Id") VALUES
  ('30000000-0000-0000-0000-000000000001', '20000000-0000-0000-0000-000000000001'),
  ('30000000-0000-0000-0000-000000000002', NULL);
INSERT INTO helpdesk."TicketAutomationActionErrors" ("Id", "Message") VALUES
  ('50000000-0000-0000-0000-000000000001', 'no assignee');
INSERT INTO helpdesk."Notifications" ("Id", "Discriminator", "AutomationActionRun_Id",
    "WatchedTicket_Id", "TicketNotification_TicketDisplayId",
    "MetricOverRunNotification_TicketDisplayId") VALUES
  ('60000000-0000-0000-0000-000000000001', 'AutomationNotification', '30000000-0000-0000-0000-000000000001', NULL, NULL, NULL),
  ('60000000-0000-0000-0000-000000000002', 'WatchedTicketNotification', NULL, '10000000-0000-0000-0000-000000000001', NULL, NULL),
  ('60000000-0000-0000-0000-000000000003', 'TicketNotification', NULL, NULL, 101, NULL),
  ('60000000-0000-0000-0000-000000000004', 'MetricOverRunNotification', NULL, NULL, NULL, 102),
  ('60000000-0000-0000-0000-000000000005', 'ErrorMessageFromUnknownEmailAddressNotification', NULL, NULL, NULL, NULL),
  ('60000000-0000-0000-0000-000000000006', 'UserNotification', NULL, NULL, NULL, NULL);
INSERT INTO helpdesk."Files" ("Id", "Ticket_Id", "TicketCommentAddedEvent_Id", "FileName") VALUES
  ('70000000-0000-0000-0000-000000000001', '10000000-0000-0000-0000-000000000001', NULL, 'photo.jpg'),
  ('70000000-0000-0000-0000-000000000002', NULL, '20000000-0000-0000-0000-000000000002', 'log.txt'),
  ('70000000-0000-0000-0000-000000000003', NULL, NULL, 'logo.png');
INSERT INTO helpdesk."TicketCommentAddedEventArticles" ("Id", "TicketCommentAddedEvent_Id", "Body") VALUES
  ('80000000-0000-0000-0000-000000000001', '20000000-0000-0000-0000-000000000002', 'see log'),
  ('80000000-0000-0000-0000-000000000002', NULL, 'template');
INSERT INTO helpdesk."TicketMetricEvents" ("Id", "Ticket_Id") VALUES
  ('90000000-0000-0000-0000-000000000001', '10000000-0000-0000-0000-000000000001'),
  ('90000000-0000-0000-0000-000000000002', NULL);
INSERT INTO helpdesk."TicketMetricEventOrigins" ("Id", "TicketCreatedEvent_Id", "TicketDeletedEvent_Id") VALUES
  ('a0000000-0000-0000-0000-000000000001', '20000000-0000-0000-0000-000000000001', NULL),
  ('a0000000-0000-0000-0000-000000000002', NULL, '20000000-0000-0000-0000-000000000002'),
  ('a0000000-0000-0000-0000-000000000003', NULL, NULL);
INSERT INTO helpdesk."TicketWatchers" ("Ticket_Id", "User_Id") VALUES
  ('10000000-0000-0000-0000-000000000001', 1);
INSERT INTO helpdesk."TicketLinks" ("Id", "Ticket_Id", "LinkedTicket_Id") VALUES
  ('b0000000-0000-0000-0000-000000000001', '10000000-0000-0000-0000-000000000001', '10000000-0000-0000-0000-000000000002');
INSERT INTO helpdesk."HandlerEvents" ("Id", "Group", "DomainEventType") VALUES
  ('c0000000-0000-0000-0000-000000000001', 3, 'Talvek.Helpdesk.Reports.DomainEvents.ReportRequested'),
  ('c0000000-0000-0000-0000-000000000002', 4, 'Talvek.Helpdesk.Reports.DomainEvents.ReportReady'),
  ('c0000000-0000-0000-0000-000000000003', 1, 'Talvek.Helpdesk.Tickets.DomainEvents.TicketCreated'),
  ('c0000000-0000-0000-0000-000000000004', 6, 'Talvek.Helpdesk.Email.DomainEvents.MessageFromUnknownUser'),
  ('c0000000-0000-0000-0000-000000000005', 0, 'Talvek.Helpdesk.Tickets.DomainEvents.TicketClosed'),
  ('c0000000-0000-0000-0000-000000000006', 2, 'Talvek.Helpdesk.Tickets.DomainEvents.TicketCreated'),
  ('c0000000-0000-0000-0000-000000000007', 1, 'Talvek.Helpdesk.Users.DomainEvents.UserAdded');
INSERT INTO helpdesk."BusEvents" ("Id", "DomainEventType") VALUES
  ('d0000000-0000-0000-0000-000000000001', 'Talvek.Helpdesk.Tickets.DomainEvents.TicketCreated'),
  ('d0000000-0000-0000-0000-000000000002', 'Talvek.Helpdesk.TicketAssignments.DomainEvents.TicketAssignementFailed'),
  ('d0000000-0000-0000-0000-000000000003', 'Talvek.Helpdesk.Users.DomainEvents.UserAdded');
INSERT INTO helpdesk."Reports" ("Id", "Name", "ReportStatus") VALUES
  ('e0000000-0000-0000-0000-000000000001', 'Tickets per week', 2),
  ('e0000000-0000-0000-0000-000000000002', 'Open tickets', 0);
)SQL";

// Empties every table the seed fills. RESTART IDENTITY matters for the old helpdesk's tables
// because the seed refers to their generated ids as 1, such as hdticketid 1 for the old ticket.
// The second TRUNCATE needs no restart, as the helpdesk rows bring their own ids. Without CASCADE,
// PostgreSQL refuses to truncate a table that an unlisted table references, so tables that
// reference each other must stay in one statement.
constexpr const char* kEmpty = R"SQL(
TRUNCATE hdactivationlink, hdancmthost, hdancmtresult, hdancmt, hdattachment, hdchatroom,
  hdchatroommembers, hdchatmsg, hdfriend, hdticketactivitylog, hdticket, hdwordmatch, hdwordlist,
  syslog RESTART IDENTITY;
TRUNCATE helpdesk."HandlerEvents", helpdesk."EmailStamps", helpdesk."Notifications",
  helpdesk."AutomationActionRuns", helpdesk."TicketAutomationActionErrors", helpdesk."Files",
  helpdesk."TicketCommentAddedEventArticles", helpdesk."TicketMetricEvents",
  helpdesk."TicketMetricEventOrigins", helpdesk."Tickets", helpdesk."TicketEvents",
  helpdesk."TicketWatchers", helpdesk."TicketLinks", helpdesk."BusEvents", helpdesk."Reports";
)SQL";

//                          HE ES  N AR AE  F  A ME MO  T TE TW TL BH RN  HD SL
constexpr State kSeeded = {7, 3, 6, 2, 1, 3, 2, 2, 3, 2, 2, 1, 1, 0, 1, 13, 1};
// The state after each cleanup, worked out statement by statement from the task's list or script.
constexpr State kAfterReset = {7, 3, 6, 2, 1, 3, 2, 2, 3, 2, 2, 1, 1, 0, 1, 0, 1};
// Against kSeeded, tickets, ticket events and watchers fall to 0, and the report at status 2 is
// reset. Files go from 3 to 1 and article bodies from 2 to 1, since only the rows tied to no
// ticket or event stay. Notifications (6), metric events (2), metric origins (3) and the ticket
// link (1) keep their counts although the tickets are gone.
constexpr State kAfterList13 = {5, 2, 6, 1, 1, 1, 1, 2, 3, 0, 0, 0, 1, 0, 0, 13, 1};
// Differs from kAfterList13 in two places: notifications go from 6 to 2, and metric events from 2
// to 1, leaving the one without a ticket.
constexpr State kAfterScript14 = {5, 2, 2, 1, 1, 1, 1, 1, 3, 0, 0, 0, 1, 0, 0, 13, 1};
// Differs from kAfterScript14 only in the metric origins, 3 to 2: the origin by a
// TicketCreatedEvent goes, the one by a TicketDeletedEvent stays.
constexpr State kAfterList15Beta = {5, 2, 2, 1, 1, 1, 1, 1, 2, 0, 0, 0, 1, 0, 0, 13, 1};
// Beyond kAfterList15Beta, a second email stamp goes (2 to 1), a second metric origin (2 to 1) and
// the ticket link (1 to 0). One bus event is now marked handled; bus events are marked, not
// deleted, so this count rises where the others fall.
constexpr State kAfterScript103 = {5, 1, 2, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 13, 1};
// Differs from kAfterScript103 only in the handler events, where one more goes, 5 to 4.
constexpr State kAfterScript110 = {4, 1, 2, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 13, 1};
// Beyond kAfterScript110, two more handler events go (4 to 2), one more notification (2 to 1) and
// the automation error (1 to 0), and a second bus event is marked handled. The third bus event
// stays unhandled.
constexpr State kAfterScript140 = {2, 1, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0, 2, 0, 13, 1};

// The whole expected record of a task's rebuilds, line end included. It is compared for equality,
// so a second rebuild, or one of the other service, fails the test as surely as a missing one.
constexpr const char* kHelpDeskRebuild = "HelpDesk search-index:rebuild\n";
constexpr const char* kWebRebuild = "Web search-index:rebuild\n";

class HelpDeskTasksTest : public test::DatabaseTest {
  protected:
    // Both services get a search store, whichever one a task rebuilds, so a test can also notice
    // when the wrong store is touched or when a refused task deletes one.
    HelpDeskTasksTest() {
        inst.MakeStore("Logs/HelpDesk/ElasticSearch", "HelpDesk/elasticsearch/data");
        inst.MakeStore("Logs/Web/ElasticSearch", "Web/elasticsearch/data");
    }

    // Builds a new configuration on each call, because the caller owns the returned object and
    // every task object needs one of its own.
    std::unique_ptr<TDBEngine_Config> Config() const {
        return test::TestEngineConfig(db, {.appName = "helpdesk test"});
    }

    // Runs a task by name on the stand-in installation; its log lines, and the error it raised.
    std::string Run(const std::string& name) {
        // Tests run many tasks in one loop, and the checks on the first line, the last line and
        // the number of lines hold only if the log starts empty.
        lines.clear();
        // A new task object for each run, so no state of one task reaches the next. Its callback
        // writes into the fixture's lines, which outlive it.
        test::HelpDeskTaskObject tasks(
            test::RecordingTaskEnds([this](const std::string& line) { lines.push_back(line); }),
            Config(), inst.Dir(), inst.Control());
        // The error becomes a return value, so a test goes on after a failing task and can put
        // back what it changed. An empty string stands for success.
        try {
            tasks.RunTask(name);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    // Reads the one row of kStateQuery into a State, turning each count from text into a number. A
    // query with fewer columns than kColumns throws at the checked access instead of leaving zeros
    // that could pass for empty tables.
    State Current() const {
        const auto rows = db.Rows(kStateQuery);
        State state{};
        for (std::size_t i = 0; i < state.size(); ++i)
            state[i] = std::stoi(rows.at(0).at(i));
        return state;
    }

    // Compares entry by entry rather than as whole arrays, so a failure names the table and the
    // rest are still checked.
    void ExpectState(const State& expected) const {
        const State actual = Current();
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(actual[i], expected[i]) << kColumns[i];
    }

    // Puts database and rebuild record back to the start. The tables are emptied first, or rows
    // left by the previous task would add to the seeded counts. Removing the record is no error
    // when no rebuild has written one yet. The log is left alone, since Run clears it.
    void Reseed() {
        db.Exec(kEmpty);
        db.Exec(kSeed);
        std::filesystem::remove(inst.Dir() + "rebuilds.txt");
    }

    // Counts log lines by how they begin: "SQL:" for statements sent, "[" for the begin and end
    // lines of tasks.
    long Count(std::string_view prefix) const {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.starts_with(prefix); });
    }

    test::HelpDeskInstallation inst;
    std::vector<std::string> lines;
};

// Tasks that share an expected state are still run one by one, each from a fresh seed, because
// they can differ in the rebuild: CleanHelpDesk11_0 and CleanHelpDesk11_5 both end in
// kAfterScript110, but only the first rebuilds an index.
TEST_F(HelpDeskTasksTest, EachTaskCleansItsVersionsTablesAndRebuildsItsIndex) {
    const struct {
        const char* task;
        State after;
        int sqlEntries;  // "SQL:" lines: a list with its START TRANSACTION and COMMIT, a script
                         // once
        const char* rebuilds;
    } cases[] = {
        {"ResetHelpDesk", kAfterReset, 13 + 2, ""},
        {"CleanHelpDesk1_3_v2", kAfterList13, 9 + 2, kHelpDeskRebuild},
        {"CleanHelpDesk1_4_v2", kAfterScript14, 1, kHelpDeskRebuild},
        {"CleanHelpDesk1_5_Beta", kAfterList15Beta, 22 + 2, kHelpDeskRebuild},
        {"CleanHelpDesk10_3", kAfterScript103, 1, kHelpDeskRebuild},
        {"CleanHelpDesk10_5", kAfterScript103, 1, kHelpDeskRebuild},
        {"CleanHelpDesk11_0", kAfterScript110, 1, kWebRebuild},
        {"CleanHelpDesk11_5", kAfterScript110, 1, ""},
        {"CleanHelpDesk12_0", kAfterScript140, 1, ""},
        {"CleanHelpDesk12_1", kAfterScript140, 1, ""},
        {"CleanHelpDesk12_5", kAfterScript140, 1, ""},
        {"CleanHelpDesk13_0", kAfterScript140, 1, ""},
        {"CleanHelpDesk13_5", kAfterScript140, 1, ""},
        {"CleanHelpDesk14_0", kAfterScript140, 1, ""},
        {"CleanHelpDesk14_5", kAfterScript140, 1, ""},
        {"CleanHelpDesk15_0", kAfterScript140, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        Reseed();
        // Checks the seed before the task runs, so a wrong count afterwards is the task's doing
        // and not that of a changed seed.
        ExpectState(kSeeded);
        EXPECT_EQ(Run(c.task), "");
        ExpectState(c.after);
        EXPECT_EQ(inst.Rebuilds(), c.rebuilds);
        // For CleanHelpDesk1_5_Beta this is 22 statements plus the two of the transaction, 24
        // lines; a script counts as 1 however many statements it holds.
        EXPECT_EQ(Count("SQL:"), c.sqlEntries);
        // Only the named task has begin and end lines, whatever it ran in turn.
        EXPECT_EQ(Count("["), 2);
        EXPECT_EQ(lines.front(), "[" + std::string(c.task) + " - BEGIN]");
        EXPECT_EQ(lines.back(), "[" + std::string(c.task) + " - END]");
        // A rebuild stops its service on the way, so this shows that it was started again. Both
        // are checked after every task, including those that should leave the services alone.
        EXPECT_EQ(inst.Services().State(test::kHelpDeskService), "running");
        EXPECT_EQ(inst.Services().State(test::kWebService), "running");
    }
}

// A table missing at the end of the work: the server rejects the last statement. A script is one
// command and a list runs in one transaction, so nothing of either remains, and no index is
// rebuilt.
TEST_F(HelpDeskTasksTest, AFailureLateInAScriptOrAListLeavesNothingAndRebuildsNothing) {
    // The table must be one that the task reaches only at its end. If an earlier statement needed
    // it, the task would fail before it had changed anything, and the unchanged rows would prove
    // nothing about the rollback.
    const struct {
        const char* task;
        const char* table;  // moved away while the task runs
    } cases[] = {
        {"ResetHelpDesk", "hdwordlist"},
        {"CleanHelpDesk1_3_v2", R"(helpdesk."Reports")"},
        {"CleanHelpDesk1_4_v2", R"(helpdesk."Reports")"},
        {"CleanHelpDesk1_5_Beta", R"(helpdesk."Reports")"},
        {"CleanHelpDesk10_3", R"(helpdesk."Reports")"},
        {"CleanHelpDesk10_5", R"(helpdesk."Reports")"},
        {"CleanHelpDesk11_0", R"(helpdesk."Reports")"},
        {"CleanHelpDesk11_5", R"(helpdesk."Reports")"},
        {"CleanHelpDesk12_0", R"(helpdesk."Reports")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        Reseed();
        // RENAME TO takes a bare name and leaves the table in its schema, so helpdesk."Reports"
        // becomes helpdesk.moved_away.
        db.Exec(std::string("ALTER TABLE ") + c.table + " RENAME TO moved_away");
        // Run returns the error instead of throwing, so the table is renamed back even though the
        // task fails.
        const std::string error = Run(c.task);
        // The way back needs the schema in front of moved_away but not in the new name. For
        // helpdesk."Reports" the prefix is the nine characters "helpdesk.", and the cut leaves
        // "Reports" in its quotes; for hdwordlist it is empty and the name is used whole.
        const std::string schema = std::string(c.table).starts_with("helpdesk.") ? "helpdesk." : "";
        // This has to come before ExpectState, whose query counts the rows of the moved table too.
        db.Exec("ALTER TABLE " + schema + "moved_away RENAME TO " +
                std::string(c.table).substr(schema.size()));

        EXPECT_THAT(error, HasSubstr("does not exist"));
        ExpectState(kSeeded);
        EXPECT_EQ(inst.Rebuilds(), "");
        // The rebuild would begin by stopping a service, so the absence of this line shows that it
        // was never started, not merely that it left no record.
        EXPECT_THAT(lines, Not(Contains(StartsWith("Stop service"))));
        EXPECT_THAT(lines, Not(Contains(HasSubstr("- END]"))));
    }
}

// The thirteenth statement of the 1.5 beta list repeats the ninth and finds nothing left.
TEST_F(HelpDeskTasksTest, TheRepeatedStatementOfTheBetaListReportsNoRows) {
    Reseed();
    // An assertion that ends the test, since the lines read below exist only if the task ran
    // through.
    ASSERT_EQ(Run("CleanHelpDesk1_5_Beta"), "");
    // Compared with whole log lines, so it must match the logged statement to the character,
    // including the space after the semicolon.
    const std::string repeated =
        R"SQL(SQL: DELETE FROM helpdesk."TicketMetricEventOrigins" WHERE "TicketCreatedEvent_Id" IN (SELECT "Id" FROM helpdesk."TicketEvents"); )SQL";
    std::vector<std::string> counts;
    // Each statement's row count is the line right after it. The bound is written as i + 1 < size
    // so that lines[i + 1] exists and an empty log does not wrap below zero.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == repeated)
            counts.push_back(lines[i + 1]);
    }
    // The seed holds one origin with a TicketCreatedEvent_Id. The first run of the statement
    // deletes it, so the repeat counts 0.
    EXPECT_THAT(counts, ::testing::ElementsAre("Affected rows: 1", "Affected rows: 0"));
    EXPECT_EQ(lines[1], "SQL: START TRANSACTION");
}

// Without a call to Reseed, nothing in this test inserts tickets, and statements that find no rows
// must not count as errors. The names come from the declared tasks, so a new helpdesk task with
// one of these prefixes is covered without a change here.
TEST_F(HelpDeskTasksTest, OnAHelpDeskWithoutTicketsEveryTaskSucceeds) {
    for (const auto& name : DeclaredTaskNames()) {
        if (!name.starts_with("ResetHelpDesk") && !name.starts_with("CleanHelpDesk") &&
            !name.starts_with("Rebuild"))
            continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(Run(std::string(name)), "");
        EXPECT_EQ(lines.back(), "[" + std::string(name) + " - END]");
    }
}

// A task that stops services, deletes folders or runs programs refuses a trial run before it
// touches anything; the others run as a trial and keep every row.
TEST_F(HelpDeskTasksTest, TrialRunsAreRefusedWhereARebuildFollows) {
    // Seeded once for the whole loop, as no trial may change a row. If one did, the state check
    // would fail for that task and for those after it.
    Reseed();
    for (const auto& name : DeclaredTaskNames()) {
        if (!name.starts_with("ResetHelpDesk") && !name.starts_with("CleanHelpDesk") &&
            !name.starts_with("Rebuild"))
            continue;
        SCOPED_TRACE(name);
        // The six names are the cleanups that rebuild an index in the table of the first test. A
        // cleanup that gains or loses its rebuild must be changed in both places.
        const bool refused = name.starts_with("Rebuild") || name == "CleanHelpDesk1_3_v2" ||
                             name == "CleanHelpDesk1_4_v2" || name == "CleanHelpDesk1_5_Beta" ||
                             name == "CleanHelpDesk10_3" || name == "CleanHelpDesk10_5" ||
                             name == "CleanHelpDesk11_0";
        // This test does not go through Run, so it has to clear the log itself.
        lines.clear();
        TMendrakeTasks tasks(
            test::RecordingTaskEnds([this](const std::string& line) { lines.push_back(line); }),
            test::TestEngineConfig(db, {.appName = "helpdesk trial"}));
        tasks.SetServices(&inst.Control());
        if (refused) {
            // The leading "!" asks for a trial run. The exact error type matters, as any other
            // failure would also keep the rows.
            EXPECT_THROW(tasks.RunTask("!" + std::string(name)), TrialRunRefusedError);
            // Not even the begin line is logged, which shows that the refusal comes before the
            // task starts.
            EXPECT_TRUE(lines.empty());
        } else {
            EXPECT_NO_THROW(tasks.RunTask("!" + std::string(name)));
            EXPECT_EQ(lines.back(), "[" + std::string(name) + " - END]");
        }
        // Checked for refused and accepted tasks alike: rows, rebuild record and both search
        // stores must be as they were before the loop.
        ExpectState(kSeeded);
        EXPECT_EQ(inst.Rebuilds(), "");
        EXPECT_TRUE(inst.Exists("HelpDesk/elasticsearch/data/node.lock"));
        EXPECT_TRUE(inst.Exists("Web/elasticsearch/data/node.lock"));
    }
}

}  // namespace
}  // namespace mendrake
