// The History dialog drawn on a real X server (Xvfb): the marks of the size chart reach the
// screen in the colours of their outcomes. With MENDRAKE_HISTORY_SCREENSHOT=FILE the dialog's
// picture is saved there; the README's docs/images/history-chart.png is made this way.
#include <QChart>
#include <QImage>
#include <QPixmap>
#include <cstdlib>
#include <ctime>

#include "app/history_chart.h"
#include "gui/gui_test_support.h"
#include "gui/history_entries.h"
#include "window/history_dialog.h"
#include "window/run_marks_chart.h"

namespace mendrake::window::test {
namespace {

// Pixels of exactly this colour in the picture.
int PixelsOf(const QImage& image, const QColor& colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y).rgb() == colour.rgb())
                ++count;
        }
    }
    return count;
}

TEST(HistoryChartPicture, TheMarksAreDrawnInTheirOutcomesColours) {
    // A fixed month, so that the picture is the same each time it is made.
    std::tm night{};
    night.tm_year = 2026 - 1900;
    night.tm_mon = 11;
    night.tm_mday = 1;
    night.tm_hour = 2;
    night.tm_isdst = -1;
    const auto end = HistoryClock::from_time_t(std::mktime(&night));
    const std::vector<RunEntry> runs = MonthOfRuns(end);
    HistoryDialog dialog([&] { return runs; }, nullptr);
    dialog.resize(1100, 760);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.Refresh();
    QTest::qWait(200);  // the chart lays its axes out on the next paint

    const QImage chart = dialog.findChild<RunMarksChart*>("chartHistorySize")->grab().toImage();
    ASSERT_FALSE(chart.isNull());
    for (const RunOutcome outcome : {RunOutcome::Success, RunOutcome::Error, RunOutcome::Cancelled})
        EXPECT_GT(
            PixelsOf(chart, QColor(QString::fromStdString(std::string(OutcomeColour(outcome))))),
            20)
            << OutcomeName(outcome);
    EXPECT_EQ(PixelsOf(chart, QColor(QString::fromStdString(
                                  std::string(OutcomeColour(RunOutcome::Interrupted))))),
              0);

    if (const char* file = std::getenv("MENDRAKE_HISTORY_SCREENSHOT")) {
        EXPECT_TRUE(dialog.grab().save(file)) << file;
    }
}

}  // namespace
}  // namespace mendrake::window::test
