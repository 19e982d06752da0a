// The History dialog as a picture, offscreen: one mark a run on the size chart, read through
// the chart's own series, in the colour of its outcome; the durations of the chosen task; the
// runs newest first; a double-click on a row or a mark opens the run whole.
#include "window/history_dialog.h"

#include <QChart>
#include <QComboBox>
#include <QLegendMarker>
#include <QPlainTextEdit>
#include <QScatterSeries>
#include <QTableWidget>
#include <map>

#include "app/history_chart.h"
#include "gui/history_entries.h"
#include "gui_test_support.h"
#include "window/run_marks_chart.h"

namespace mendrake::window::test {
namespace {

// The marks of a chart by outcome, as its scatter series hold them.
std::map<std::string, int> MarksByOutcome(RunMarksChart* chart) {
    std::map<std::string, int> marks;
    for (QAbstractSeries* series : chart->chart()->series()) {
        if (auto* scatter = qobject_cast<QScatterSeries*>(series)) {
            marks[scatter->name().toStdString()] += static_cast<int>(scatter->count());
            // The colour says the outcome.
            const auto outcome = OutcomeFromName(scatter->name().toStdString());
            EXPECT_TRUE(outcome.has_value()) << scatter->name().toStdString();
            if (outcome) {
                EXPECT_EQ(scatter->color().name().toStdString(),
                          std::string(OutcomeColour(*outcome)));
            }
        }
    }
    return marks;
}

int AllMarks(RunMarksChart* chart) {
    int count = 0;
    for (const auto& [outcome, marks] : MarksByOutcome(chart))
        count += marks;
    return count;
}

TEST(HistoryDialog, EachRunIsAMarkOnTheSizeChartAndTheTableIsNewestFirst) {
    const auto now = HistoryClock::now();
    const std::vector<RunEntry> runs = MonthOfRuns(now);
    for (const std::size_t shown : {std::size_t{0}, std::size_t{1}, std::size_t{7}, runs.size()}) {
        const std::vector<RunEntry> given(runs.begin(),
                                          runs.begin() + static_cast<std::ptrdiff_t>(shown));
        HistoryDialog dialog([&] { return given; }, nullptr);
        dialog.Refresh();
        auto* sizes = dialog.findChild<RunMarksChart*>("chartHistorySize");
        ASSERT_NE(sizes, nullptr);
        EXPECT_EQ(AllMarks(sizes), static_cast<int>(shown)) << shown << " runs";
        auto* table = dialog.findChild<QTableWidget*>("tblHistory");
        ASSERT_EQ(table->rowCount(), static_cast<int>(shown));
        for (int row = 1; row < table->rowCount(); ++row)
            EXPECT_GT(table->item(row - 1, 0)->text().toInt(), table->item(row, 0)->text().toInt());
    }
    // The month: one error, one cancel, the rest successes; a run without a size has no mark.
    std::vector<RunEntry> withUnsized = runs;
    withUnsized.front().space = {};
    HistoryDialog dialog([&] { return withUnsized; }, nullptr);
    dialog.Refresh();
    EXPECT_EQ(MarksByOutcome(dialog.findChild<RunMarksChart*>("chartHistorySize")),
              (std::map<std::string, int>{{"cancelled", 1}, {"error", 1}, {"success", 27}}));
}

TEST(HistoryDialog, TheDurationsChartShowsTheChosenTasksRuns) {
    const std::vector<RunEntry> runs = MonthOfRuns(HistoryClock::now());
    HistoryDialog dialog([&] { return runs; }, nullptr);
    dialog.Refresh();
    auto* task = dialog.findChild<QComboBox*>("cmbHistoryTask");
    auto* durations = dialog.findChild<RunMarksChart*>("chartHistoryDurations");
    // The newest run's task is chosen first.
    EXPECT_EQ(task->currentText(), "DBVacuumAnalyze");
    EXPECT_EQ(AllMarks(durations), 26);
    task->setCurrentText("DBVacuumFull");
    EXPECT_EQ(AllMarks(durations), 4);
    // The choice outlives a refresh.
    dialog.Refresh();
    EXPECT_EQ(task->currentText(), "DBVacuumFull");
    EXPECT_EQ(AllMarks(durations), 4);
}

TEST(HistoryDialog, ADoubleClickOnARowOrAMarkOpensTheRunWhole) {
    const std::vector<RunEntry> runs = MonthOfRuns(HistoryClock::now());
    const RunEntry failed = *std::find_if(runs.begin(), runs.end(), [](const RunEntry& entry) {
        return entry.outcome == RunOutcome::Error;
    });
    std::vector<std::int64_t> asked;
    HistoryDialog dialog([&] { return runs; }, nullptr,
                         [&](std::int64_t id) {
                             asked.push_back(id);
                             std::optional<RunEntry> whole = failed;
                             whole->statements = {{"VACUUM FULL", 0, 1234.5}};
                             whole->space.tables = {{"syslog", {81920, 8192}}};
                             return whole;
                         });
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.Refresh();
    auto* table = dialog.findChild<QTableWidget*>("tblHistory");
    int row = 0;
    while (table->item(row, 0)->text().toLongLong() != failed.id)
        ++row;
    table->scrollToItem(table->item(row, 3));
    const QRect cell = table->visualItemRect(table->item(row, 3));
    // A double-click as a user makes it: the press of the first click, then the second.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    auto* details = dialog.findChild<QDialog*>("dlgRunDetails");
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(asked, std::vector<std::int64_t>{failed.id});
    EXPECT_EQ(details->findChild<QPlainTextEdit*>("txtRunError")->toPlainText().toStdString(),
              failed.error);
    auto* statements = details->findChild<QTableWidget*>("tblRunStatements");
    ASSERT_EQ(statements->rowCount(), 1);
    EXPECT_EQ(statements->item(0, 2)->text(), "VACUUM FULL");
    auto* space = details->findChild<QTableWidget*>("tblRunSpace");
    ASSERT_EQ(space->rowCount(), 2);
    EXPECT_EQ(space->item(1, 0)->text(), "syslog");
    EXPECT_EQ(space->item(1, 3)->text(), "72.0 KiB");
    details->close();

    // The same run by its mark: the series the chart made for errors holds its point.
    auto* sizes = dialog.findChild<RunMarksChart*>("chartHistorySize");
    for (QAbstractSeries* series : sizes->chart()->series()) {
        auto* scatter = qobject_cast<QScatterSeries*>(series);
        if (scatter != nullptr && scatter->name() == "error") {
            ASSERT_EQ(scatter->count(), 1);
            emit scatter->doubleClicked(scatter->at(0));
        }
    }
    EXPECT_EQ(asked, (std::vector<std::int64_t>{failed.id, failed.id}));
}

}  // namespace
}  // namespace mendrake::window::test
