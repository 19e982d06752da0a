/*
 * Draws runs as a time-ordered line with coloured marks on top, and turns a mouse event on a mark
 * back into its run. The constructor only sets up the empty chart; SetMarks stores the marks and
 * rebuilds series and axes from them. Each scatter series carries its outcome as a property, which
 * MarkAt uses with the point's coordinates to search the stored marks when the hover and
 * double-click handlers ask.
 */
#include "window/run_marks_chart.h"

#include <QChart>
#include <QCursor>
#include <QDateTimeAxis>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScatterSeries>
#include <QToolTip>
#include <QValueAxis>
#include <algorithm>

#include "app/history_chart.h"

namespace mendrake::window {
namespace {

// Series are created in this order, which is also their legend order. A run whose outcome is not
// listed here would lie on the line but get no mark.
constexpr RunOutcome kOutcomes[] = {
    RunOutcome::Success, RunOutcome::Error,       RunOutcome::Cancelled,  RunOutcome::LockTimeout,
    RunOutcome::Refused, RunOutcome::Interrupted, RunOutcome::Unrecorded, RunOutcome::Running};

// QDateTimeAxis takes x values as milliseconds since the epoch. MarkAt compares against this same
// conversion, so drawing and lookup must both go through it.
QPointF PointOf(const RunMark& mark) {
    return {static_cast<qreal>(mark.when.toMSecsSinceEpoch()), mark.value};
}

}  // namespace

RunMarksChart::RunMarksChart(const QString& title, const QString& valueTitle, QWidget* parent)
    : QChartView(parent), valueTitle_(valueTitle) {
    setRenderHint(QPainter::Antialiasing);
    auto* chart = new QChart();
    chart->setTitle(title);
    chart->legend()->setAlignment(Qt::AlignBottom);
    setChart(chart);
    setMinimumHeight(220);
}

// Returns a pointer into marks_, good only until the next SetMarks, or null when nothing matches.
// Of several marks with the same outcome, time and value, the first is returned.
const RunMark* RunMarksChart::MarkAt(const QScatterSeries* series, const QPointF& point) const {
    const RunOutcome outcome = static_cast<RunOutcome>(series->property("outcome").toInt());
    for (const RunMark& mark : marks_) {
        if (mark.outcome == outcome && PointOf(mark) == point)
            return &mark;
    }
    return nullptr;
}

void RunMarksChart::SetMarks(std::vector<RunMark> marks) {
    // The line joins points in the order they are appended, and the time range below takes the
    // first and last mark, so both need ascending times.
    std::sort(marks.begin(), marks.end(),
              [](const RunMark& a, const RunMark& b) { return a.when < b.when; });
    marks_ = std::move(marks);
    QChart* chart = this->chart();
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes())
        chart->removeAxis(axis);

    auto* timeAxis = new QDateTimeAxis();
    // Days fit under the marks; the hover text gives each run its minute.
    timeAxis->setFormat("MMM d");
    timeAxis->setTickCount(5);
    auto* valueAxis = new QValueAxis();
    valueAxis->setTitleText(valueTitle_);
    valueAxis->setLabelFormat("%.1f");
    chart->addAxis(timeAxis, Qt::AlignBottom);
    chart->addAxis(valueAxis, Qt::AlignLeft);

    auto* line = new QLineSeries();
    line->setName("Runs");
    line->setColor(QColor("#607d8b"));
    for (const RunMark& mark : marks_)
        line->append(PointOf(mark));
    // A series has to belong to the chart before it can be attached to the chart's axes.
    chart->addSeries(line);
    line->attachAxis(timeAxis);
    line->attachAxis(valueAxis);
    // The line is no mark of its own: the legend names the outcomes.
    chart->legend()->markers(line).front()->setVisible(false);

    for (const RunOutcome outcome : kOutcomes) {
        auto* series = new QScatterSeries();
        series->setName(QString::fromUtf8(std::string(OutcomeName(outcome)).c_str()));
        series->setProperty("outcome", static_cast<int>(outcome));
        series->setColor(QColor(QString::fromLatin1(std::string(OutcomeColour(outcome)).c_str())));
        series->setBorderColor(series->color());
        series->setMarkerSize(10);
        for (const RunMark& mark : marks_) {
            if (mark.outcome == outcome)
                series->append(PointOf(mark));
        }
        // An outcome without runs gets no legend entry. The chart does not own the series yet, so
        // it is deleted here.
        if (series->count() == 0) {
            delete series;
            continue;
        }
        chart->addSeries(series);
        series->attachAxis(timeAxis);
        series->attachAxis(valueAxis);
        connect(series, &QXYSeries::hovered, this,
                [this, series](const QPointF& point, bool entered) {
                    const RunMark* mark = entered ? MarkAt(series, point) : nullptr;
                    if (mark != nullptr)
                        QToolTip::showText(QCursor::pos(), mark->label, this);
                    else
                        QToolTip::hideText();
                });
        connect(series, &QXYSeries::doubleClicked, this, [this, series](const QPointF& point) {
            if (const RunMark* mark = MarkAt(series, point))
                emit runActivated(mark->run);
        });
    }

    // With no marks there is no minimum or maximum to dereference, nor a front or back.
    if (marks_.empty())
        return;
    // A single run or a flat line still gets a span to sit in.
    const auto [low, high] =
        std::minmax_element(marks_.begin(), marks_.end(),
                            [](const RunMark& a, const RunMark& b) { return a.value < b.value; });
    // A tenth of the spread, but at least 1% of the highest value and at least 0.5. Values from 10
    // to 30 give a pad of 2 and an axis from 8 to 32; a lone 0 gives 0 to 0.5, as the lower end is
    // held at zero.
    const double pad =
        std::max((high->value - low->value) * 0.1, std::max(high->value * 0.01, 0.5));
    valueAxis->setRange(std::max(0.0, low->value - pad), high->value + pad);
    const QDateTime first = marks_.front().when;
    const QDateTime last = marks_.back().when;
    // A twentieth of the covered time on each side, at least a minute: ten days get twelve hours,
    // a single run one minute.
    const qint64 span = std::max<qint64>(first.secsTo(last) / 20, 60);
    timeAxis->setRange(first.addSecs(-span), last.addSecs(span));
}

}  // namespace mendrake::window
