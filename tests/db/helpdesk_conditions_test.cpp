// CTest fixture: test_server

// One row for each condition of the helpdesk cleanups that the shared seed of the helpdesk tests
// leaves unreached: metric origins by each kind of ticket event, and the handler and bus events
// of ticket assignments and ticket notifications. Which version's list or script takes which row
// follows from the documented statements; the rows are read back over the test database's own
// connection, so a statement dropped from a script or a list fails here.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/helpdesk_installation.h"
#include "support/test_connection.h"
#include "support/test_database.h"

namespace mendrake {
namespace {

constexpr const char* kEvents = R"SQL(
INSERT INTO helpdesk."TicketEvents" ("Id", "Discriminator") VALUES
  ('f0000000-0000-0000-0000-000000000001', 'TicketStatusChangedEvent'),
  ('f0000000-0000-0000-0000-000000000002', 'TicketRequesterChangedEvent'),
  ('f0000000-0000-0000-0000-000000000003', 'TicketPriorityChangedEvent'),
  ('f0000000-0000-0000-0000-000000000004', 'TicketCommentAddedEvent'),
  ('f0000000-0000-0000-0000-000000000005', 'TicketCategoryChangedEvent'),
  ('f0000000-0000-0000-0000-000000000006', 'TicketAssigneeChangedEvent');
)SQL";

struct Condition {
    const char* what;
    const char* insert;
    const char* untouched;  // answers "t" while the row is as inserted
    std::set<std::string> takenBy;
};

// The metric origins go with every list or script from the 1.5 beta on, the events of
// assignments and notifications only with the newest script.
const std::set<std::string> kOriginsTakenBy = {"CleanHelpDesk1_5_Beta", "CleanHelpDesk10_3",
                                               "CleanHelpDesk10_5", "CleanHelpDesk11_0",
                                               "CleanHelpDesk14_0"};
const std::set<std::string> kNewestOnly = {"CleanHelpDesk14_0"};

std::string Origin(const char* column, int event) {
    const std::string id = "f1000000-0000-0000-0000-00000000000" + std::to_string(event);
    return R"(INSERT INTO helpdesk."TicketMetricEventOrigins" ("Id", ")" + std::string(column) +
           R"(") VALUES (')" + id + "', 'f0000000-0000-0000-0000-00000000000" +
           std::to_string(event) + "')";
}
std::string OriginLeft(int event) {
    return R"(SELECT count(*) = 1 FROM helpdesk."TicketMetricEventOrigins" WHERE "Id" = )"
           "'f1000000-0000-0000-0000-00000000000" +
           std::to_string(event) + "'";
}

const std::vector<std::string> kOriginInserts = {
    Origin("TicketStatusChangedEvent_Id", 1),   Origin("TicketRequesterChangedEvent_Id", 2),
    Origin("TicketPriorityChangedEvent_Id", 3), Origin("TicketCommentAddedEvent_Id", 4),
    Origin("TicketCategoryChangedEvent_Id", 5), Origin("TicketAssigneeChangedEvent_Id", 6),
};
const std::vector<std::string> kOriginChecks = {OriginLeft(1), OriginLeft(2), OriginLeft(3),
                                                OriginLeft(4), OriginLeft(5), OriginLeft(6)};

const std::vector<Condition> kConditions = {
    {"origin by status change", kOriginInserts[0].c_str(), kOriginChecks[0].c_str(),
     kOriginsTakenBy},
    {"origin by requester change", kOriginInserts[1].c_str(), kOriginChecks[1].c_str(),
     kOriginsTakenBy},
    {"origin by priority change", kOriginInserts[2].c_str(), kOriginChecks[2].c_str(),
     kOriginsTakenBy},
    {"origin by comment", kOriginInserts[3].c_str(), kOriginChecks[3].c_str(), kOriginsTakenBy},
    {"origin by category change", kOriginInserts[4].c_str(), kOriginChecks[4].c_str(),
     kOriginsTakenBy},
    {"origin by assignee change", kOriginInserts[5].c_str(), kOriginChecks[5].c_str(),
     kOriginsTakenBy},
    {"handler event of a ticket notification",
     R"(INSERT INTO helpdesk."HandlerEvents" ("Id", "Group", "DomainEventType") VALUES
        ('f2000000-0000-0000-0000-000000000001', 1,
         'Talvek.Helpdesk.Notifications.DomainEvents.TicketNotificationAdded'))",
     R"(SELECT count(*) = 1 FROM helpdesk."HandlerEvents"
        WHERE "Id" = 'f2000000-0000-0000-0000-000000000001')",
     kNewestOnly},
    {"handler event of a successful assignment",
     R"(INSERT INTO helpdesk."HandlerEvents" ("Id", "Group", "DomainEventType") VALUES
        ('f2000000-0000-0000-0000-000000000002', 6,
         'Talvek.Helpdesk.TicketAssignments.DomainEvents.TicketAssignementSuccessful'))",
     R"(SELECT count(*) = 1 FROM helpdesk."HandlerEvents"
        WHERE "Id" = 'f2000000-0000-0000-0000-000000000002')",
     kNewestOnly},
    {"bus event of a successful assignment",
     R"(INSERT INTO helpdesk."BusEvents" ("Id", "DomainEventType") VALUES
        ('f3000000-0000-0000-0000-000000000001',
         'Talvek.Helpdesk.TicketAssignments.DomainEvents.TicketAssignementSuccessful'))",
     R"(SELECT NOT "Handled" FROM helpdesk."BusEvents"
        WHERE "Id" = 'f3000000-0000-0000-0000-000000000001')",
     kNewestOnly},
    {"bus event of a ticket notification",
     R"(INSERT INTO helpdesk."BusEvents" ("Id", "DomainEventType") VALUES
        ('f3000000-0000-0000-0000-000000000002',
         'Talvek.Helpdesk.Notifications.DomainEvents.TicketNotificationAdded'))",
     R"(SELECT NOT "Handled" FROM helpdesk."BusEvents"
        WHERE "Id" = 'f3000000-0000-0000-0000-000000000002')",
     kNewestOnly},
};

class HelpDeskConditionsTest : public test::DatabaseTest {
  protected:
    void Run(const std::string& task) {
        test::HelpDeskTaskObject tasks([this](const std::string& line) { lines.push_back(line); },
                                       test::TestEngineConfig(db, {.appName = "helpdesk test"}),
                                       inst.Dir(), inst.Control());
        tasks.RunTask(task);
    }

    void Seed() const {
        db.Exec(R"SQL(TRUNCATE helpdesk."TicketEvents", helpdesk."TicketMetricEventOrigins",
                       helpdesk."HandlerEvents", helpdesk."BusEvents" CASCADE)SQL");
        db.Exec(kEvents);
        for (const Condition& c : kConditions)
            db.Exec(c.insert);
    }

    test::HelpDeskInstallation inst;
    std::vector<std::string> lines;
};

TEST_F(HelpDeskConditionsTest, EachConditionTakesItsRowInTheVersionsThatHaveIt) {
    // One task per list or script; the later version tasks run the same scripts.
    const char* const tasks[] = {
        "CleanHelpDesk1_3_v2", "CleanHelpDesk1_4_v2", "CleanHelpDesk1_5_Beta", "CleanHelpDesk10_3",
        "CleanHelpDesk10_5",   "CleanHelpDesk11_0",   "CleanHelpDesk14_0"};
    for (const char* task : tasks) {
        SCOPED_TRACE(task);
        Seed();
        Run(task);
        for (const Condition& c : kConditions) {
            EXPECT_EQ(db.Scalar(c.untouched), c.takenBy.contains(task) ? "f" : "t") << c.what;
        }
    }
}

// The rebuild comes after the cleanup has committed: a search service that will not stop fails
// the task with the rebuild's error, and the rows stay deleted.
TEST_F(HelpDeskConditionsTest, ARebuildThatFailsLeavesTheCleanupCommittedAndFailsTheTask) {
    const struct {
        const char* task;
        const char* service;
    } cases[] = {
        {"CleanHelpDesk1_5_Beta", test::kHelpDeskService},
        {"CleanHelpDesk10_3", test::kHelpDeskService},
        {"CleanHelpDesk11_0", test::kWebService},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        Seed();
        inst.Services().Add(c.service, "running");
        inst.Services().OnStop(c.service, "refuse");
        lines.clear();
        try {
            Run(c.task);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr(c.service));
        }
        EXPECT_THAT(lines,
                    ::testing::Contains("Stop service " + std::string(c.service) + "... ERROR!"));
        EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("- END]"))));
        for (const Condition& condition : kConditions) {
            if (condition.takenBy.contains(c.task)) {
                EXPECT_EQ(db.Scalar(condition.untouched), "f") << condition.what;
            }
        }
        EXPECT_EQ(db.Scalar(R"(SELECT count(*) FROM helpdesk."TicketEvents")"), "0");
        inst.Services().OnStop(c.service, "");
    }
}

}  // namespace
}  // namespace mendrake
