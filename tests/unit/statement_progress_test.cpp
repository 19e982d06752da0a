/*
 * Checks the one-line status shown for a running statement and the percentage inside it. Small
 * builders fill a StatementProgress with just the fields a case needs, ProgressStatusText turns it
 * into text, and ProgressPercent is also tested directly for totals that are missing or exceeded.
 */
#include "db/statement_progress.h"

#include <gtest/gtest.h>

namespace mendrake {
namespace {

struct StatusCase {
    // Used unchanged as the test's name, so only letters, digits and underscores may stand here.
    const char* label;
    StatementProgress progress;
    const char* expected;
};

class StatusTextTest : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusTextTest, ShowsWhatTheServerReports) {
    EXPECT_EQ(ProgressStatusText(GetParam().progress), GetParam().expected);
}

// A total of 0 stands for a total not known yet.
StatementProgress Vacuum(std::int64_t done, std::int64_t total) {
    StatementProgress p;
    p.backendPid = 10;
    p.command = "VACUUM";
    p.phase = "scanning heap";
    p.relation = "public.big";
    p.done = done;
    p.total = total;
    p.unit = "blocks";
    return p;
}

// Leaves total and phase at their defaults: the text then shows the bare count, without a
// percentage or a colon.
StatementProgress CopyWithoutTotal() {
    StatementProgress p;
    p.command = "COPY TO";
    p.relation = "public.t";
    p.done = 5000;
    p.unit = "tuples";
    return p;
}

// A blocker takes over the whole text: the expected line for "VACUUM" does not mention the
// command.
StatementProgress Waiting(const char* command, LockBlocker blocker) {
    StatementProgress p;
    p.command = command;
    p.blocker = std::move(blocker);
    return p;
}

// Percentages are cut, not rounded: 1200 of 2857 is 42.002 and shows 42. Empty parts vanish with
// their punctuation, as the unnamed blocker shows, which loses both the parentheses and the colon.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusTextTest,
    testing::Values(
        StatusCase{"Start", Vacuum(0, 2857),
                   "VACUUM public.big: scanning heap 0% (0 of 2857 blocks)"},
        StatusCase{"Part", Vacuum(1200, 2857),
                   "VACUUM public.big: scanning heap 42% (1200 of 2857 blocks)"},
        // 2856 of 2857 is 99.96 %: rounding would claim the work is done.
        StatusCase{"AlmostDone", Vacuum(2856, 2857),
                   "VACUUM public.big: scanning heap 99% (2856 of 2857 blocks)"},
        StatusCase{"NoTotalYet", Vacuum(0, 0), "VACUUM public.big: scanning heap"},
        StatusCase{"NoTotalButCount", CopyWithoutTotal(), "COPY TO public.t (5000 tuples)"},
        StatusCase{"NothingKnown", StatementProgress{}, "Running"},
        StatusCase{"LockWait", Waiting("VACUUM", {4711, "psql", "UPDATE big SET x = 1"}),
                   "Waiting for a lock held by PID 4711 (psql): UPDATE big SET x = 1"},
        StatusCase{"LockWaitUnnamed", Waiting("", {4711, "", ""}),
                   "Waiting for a lock held by PID 4711"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ProgressPercentTest, NeedsAKnownTotal) {
    // No total gives no value at all, which differs from 0 percent.
    EXPECT_EQ(ProgressPercent(Vacuum(5, 0)), std::nullopt);
    EXPECT_EQ(ProgressPercent(Vacuum(10, 10)), 100);
    // A count past the total (the table grew) stays at 100.
    EXPECT_EQ(ProgressPercent(Vacuum(12, 10)), 100);
}

}  // namespace
}  // namespace mendrake
