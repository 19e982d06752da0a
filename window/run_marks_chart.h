#pragma once

#include <QChartView>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <vector>

#include "history/run_history.h"

class QScatterSeries;

namespace mendrake::window {

// One run on a chart: when, its value on the chart's axis, its outcome (the mark's colour) and
// what hovering the mark shows.
struct RunMark {
    std::int64_t run = 0;
    QDateTime when;
    double value = 0;
    RunOutcome outcome = RunOutcome::Success;
    QString label;
};

// A Qt Charts chart of runs over time: a line through the marks and one scatter series a
// outcome in its colour, the marks of a series in its points' order. Hovering a mark shows its
// run; double-clicking it emits runActivated.
class RunMarksChart : public QChartView {
    Q_OBJECT
  public:
    RunMarksChart(const QString& title, const QString& valueTitle, QWidget* parent);
    void SetMarks(std::vector<RunMark> marks);

  signals:
    void runActivated(qint64 run);

  private:
    const RunMark* MarkAt(const QScatterSeries* series, const QPointF& point) const;

    QString valueTitle_;
    std::vector<RunMark> marks_;
};

}  // namespace mendrake::window
