// The Health dialog offscreen over a survey of the test's own: the ranked lines as the survey
// gives them, a chosen task put in the task box without a run, and a failed survey said in the
// dialog.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <atomic>
#include <stdexcept>

#include "gui_test_support.h"

namespace mendrake::window::test {
namespace {

HealthLine Line(std::string task, bool recommended, std::int64_t rows, std::string evidence) {
    HealthLine line;
    line.task = std::move(task);
    line.recommended = recommended;
    line.rows = rows;
    line.evidence = std::move(evidence);
    return line;
}

TEST(HealthDialogTest, ShowsTheRankedTasksAndPutsAChosenOneInTheTaskBoxWithoutARun) {
    std::atomic<bool> fails{false};
    std::atomic<int> surveys{0};
    MainWindowOptions options;
    options.surveyHealth = [&]() -> HealthReport {
        ++surveys;
        if (fails)
            throw std::runtime_error("could not connect to server: Connection refused");
        HealthReport report;
        report.lines = {Line("CleanupInventory", true, 12000, "DELETE HardwareInventory 12000"),
                        Line("CleanupMapIcons", true, 5, "DELETE MapsIcons 5"),
                        Line("CleanupDGPrinters", false, 0, "nothing to do: DELETE DGDevices 0")};
        report.queries = 9;
        return report;
    };
    ScriptedWindow w(options);
    w.window->show();
    w.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));

    QTest::keyClick(w.window.get(), Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    auto* table = w.Control<QTableWidget>("tblHealth");
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowCount() == 3; }, 5000));
    EXPECT_TRUE(table->isVisible());
    const QStringList ranks = {table->item(0, 0)->text(), table->item(1, 0)->text(),
                               table->item(2, 0)->text()};
    EXPECT_EQ(ranks, (QStringList{"1", "2", "-"}));
    EXPECT_EQ(table->item(0, 1)->text(), "CleanupInventory");
    EXPECT_TRUE(table->item(0, 2)->text().contains("12000 rows"));
    EXPECT_TRUE(table->item(2, 2)->text().startsWith("nothing to do"));
    EXPECT_TRUE(w.Control<QLabel>("lblHealthStatus")->text().contains("9 queries"));

    // A double click and the button both fill the task box; neither starts a run.
    auto* taskBox = w.Control<QLineEdit>("edtTaskName");
    const QRect second = table->visualItemRect(table->item(1, 1));
    // As a user's double click comes: a click, then the second press as a double click.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, second.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(taskBox->text(), "CleanupMapIcons");
    table->setCurrentCell(0, 1);
    QTest::mouseClick(w.Control<QPushButton>("btnHealthUseTask"), Qt::LeftButton);
    EXPECT_EQ(taskBox->text(), "CleanupInventory");
    EXPECT_FALSE(w.window->IsRunning());
    EXPECT_TRUE(w.backend == nullptr || w.backend->TaskNames().empty());

    fails = true;
    QTest::mouseClick(w.Control<QPushButton>("btnHealthRefresh"), Qt::LeftButton);
    auto* status = w.Control<QLabel>("lblHealthStatus");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return status->text().startsWith("The health survey failed"); }, 5000));
    EXPECT_EQ(status->text(),
              "The health survey failed: could not connect to server: Connection refused");
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_EQ(surveys.load(), 2);

    ScriptedWindow without;
    without.window->show();
    without.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(without.window.get()));
    QTest::keyClick(without.window.get(), Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(without.window->findChild<QTableWidget*>("tblHealth"), nullptr);
}

}  // namespace
}  // namespace mendrake::window::test
