/*
 * Shows recorded runs as a table and two charts, all drawn from one list, entries_. Refresh reads
 * that list, sorts it and rebuilds the table, the size chart and the task box, then calls
 * ShowDurations, which also runs by itself when another task is picked. A double click on a mark
 * or a row leads to ShowRun, which looks the id up in the same list before opening the details.
 * The constructor reads nothing, so the dialog is empty until Refresh is called.
 */
#include "window/history_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <set>

#include "app/history_chart.h"
#include "app/run_history_text.h"
#include "window/run_details_dialog.h"
#include "window/run_marks_chart.h"

namespace mendrake::window {
namespace {

QString Text(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Qt counts from 1970-01-01 UTC, so the result is right only if HistoryClock has the same epoch.
// Fractions of a millisecond are cut off.
QDateTime DateTimeOf(HistoryClock::time_point when) {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count());
}

// Bytes per MiB, as a double so that the division keeps fractions: 1,572,864 bytes plot as 1.5.
constexpr double kMiB = 1024.0 * 1024.0;

}  // namespace

HistoryDialog::HistoryDialog(HistoryReader read, QWidget* parent, RunReader readRun)
    : QDialog(parent), read_(std::move(read)), readRun_(std::move(readRun)) {
    setObjectName("dlgHistory");
    setWindowTitle("History");
    resize(1000, 720);

    sizeChart_ = new RunMarksChart("Database size", "MiB", this);
    sizeChart_->setObjectName("chartHistorySize");
    durationChart_ = new RunMarksChart("Run durations", "seconds", this);
    durationChart_->setObjectName("chartHistoryDurations");
    task_ = new QComboBox(this);
    task_->setObjectName("cmbHistoryTask");
    connect(task_, &QComboBox::currentTextChanged, this, [this] { ShowDurations(); });
    for (RunMarksChart* chart : {sizeChart_, durationChart_})
        connect(chart, &RunMarksChart::runActivated, this, [this](qint64 id) { ShowRun(id); });

    auto* durations = new QWidget(this);
    auto* durationsLayout = new QVBoxLayout(durations);
    durationsLayout->setContentsMargins(0, 0, 0, 0);
    auto* taskRow = new QHBoxLayout();
    taskRow->addWidget(new QLabel("Task:", durations));
    taskRow->addWidget(task_, 1);
    durationsLayout->addLayout(taskRow);
    durationsLayout->addWidget(durationChart_);
    auto* charts = new QSplitter(Qt::Horizontal, this);
    charts->addWidget(sizeChart_);
    charts->addWidget(durations);

    table_ = new QTableWidget(this);
    table_->setObjectName("tblHistory");
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setWordWrap(false);
    // A row number doubles as an index into entries_. That holds because Refresh fills the table
    // in list order and the table's own sorting is not turned on; sorting by column would open the
    // wrong run.
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        if (row >= 0 && row < static_cast<int>(entries_.size()))
            ShowRun(entries_[static_cast<std::size_t>(row)].id);
    });

    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(charts);
    split->addWidget(table_);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);

    status_ = new QLabel(this);
    status_->setObjectName("lblHistoryStatus");
    status_->setTextFormat(Qt::PlainText);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* refresh = buttons->addButton("Refresh", QDialogButtonBox::ActionRole);
    refresh->setObjectName("btnHistoryRefresh");
    connect(refresh, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(split, 1);
    layout->addWidget(status_);
    layout->addWidget(buttons);
}

void HistoryDialog::Refresh() {
    // Emptied first, so that a read that throws leaves no old runs behind. The rest of the method
    // then runs on an empty list and clears the table and charts, while the status line keeps the
    // error text.
    entries_.clear();
    try {
        entries_ = read_();
        status_->setText(entries_.empty()
                             ? "No run is recorded yet."
                             : QString("The newest %1 runs; double-click one for all of it.")
                                   .arg(entries_.size()));
    } catch (const std::exception& e) {
        status_->setText(Text(e.what()));
    }
    // One order everywhere: newest first, as the reader and mendrake-cli give it.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const RunEntry& a, const RunEntry& b) { return a.id > b.id; });
    const std::vector<std::string> columns = HistoryColumns();
    // This drops the headings together with the cells, so they are set again below.
    table_->clear();
    table_->setColumnCount(static_cast<int>(columns.size()));
    QStringList headings;
    for (const std::string& column : columns)
        headings << Text(column);
    table_->setHorizontalHeaderLabels(headings);
    table_->setRowCount(static_cast<int>(entries_.size()));
    for (int row = 0; row < static_cast<int>(entries_.size()); ++row) {
        const std::vector<std::string> cells =
            HistoryCells(entries_[static_cast<std::size_t>(row)]);
        for (int column = 0; column < static_cast<int>(cells.size()); ++column) {
            auto* item = new QTableWidgetItem(Text(cells[static_cast<std::size_t>(column)]));
            item->setToolTip(item->text());
            table_->setItem(row, column, item);
        }
    }
    table_->resizeColumnsToContents();

    std::vector<RunMark> sizes;
    for (const SizeMark& mark : SizeMarks(entries_)) {
        sizes.push_back({.run = mark.run,
                         .when = DateTimeOf(mark.when),
                         .value = static_cast<double>(mark.bytes) / kMiB,
                         .outcome = mark.outcome,
                         .label = Text(mark.label)});
    }
    sizeChart_->SetMarks(std::move(sizes));

    // Read before the box is cleared, or the user's choice would be lost on each refresh.
    const QString chosen = task_->currentText();
    std::set<std::string> tasks;
    for (const RunEntry& entry : entries_)
        tasks.insert(entry.start.task);
    {
        // Without the blocker, clearing and refilling the box would emit currentTextChanged and
        // redraw the durations for passing selections. The single call after this block draws them
        // once instead.
        const QSignalBlocker quiet(task_);
        task_->clear();
        for (const std::string& task : tasks)
            task_->addItem(Text(task));
        // The task chosen before, else the newest run's.
        const QString keep = tasks.count(chosen.toStdString()) > 0 ? chosen
                             : entries_.empty()                    ? QString()
                                                : Text(entries_.front().start.task);
        // The first item added to an empty box becomes current by itself, so the wanted one must
        // be set explicitly. With no runs, findText gives -1, which means no selection.
        task_->setCurrentIndex(task_->findText(keep));
    }
    ShowDurations();
}

// Filters the list already in memory and does not read the history again.
void HistoryDialog::ShowDurations() {
    const std::string task = task_->currentText().toStdString();
    std::vector<RunMark> durations;
    for (const RunEntry& entry : entries_) {
        // A run without an end time has no duration, so it appears in the table but not in this
        // chart.
        if (entry.start.task != task || !entry.ended)
            continue;
        // Durations are seconds with a fraction: a run of 1 minute 30.5 seconds gives 90.5. The
        // mark sits at the start time, not at the end.
        durations.push_back(
            {.run = entry.id,
             .when = DateTimeOf(entry.start.started),
             .value = std::chrono::duration<double>(*entry.ended - entry.start.started).count(),
             .outcome = entry.outcome,
             .label = Text(RunMarkLabel(entry))});
    }
    durationChart_->SetMarks(std::move(durations));
}

QDialog* HistoryDialog::ShowRun(std::int64_t id) {
    const auto listed = std::find_if(entries_.begin(), entries_.end(),
                                     [id](const RunEntry& entry) { return entry.id == id; });
    if (listed == entries_.end())
        return nullptr;
    // Stays empty when there is no reader, when the reader finds nothing or when it throws. In
    // each case the details open with the listed entry; after a throw the status line also gives
    // the reason.
    std::optional<RunEntry> entry;
    if (readRun_) {
        try {
            entry = readRun_(id);
        } catch (const std::exception& e) {
            status_->setText(Text(e.what()));
        }
    }
    auto* details = new RunDetailsDialog(entry ? *entry : *listed, this);
    // The dialog deletes itself when closed, so a caller must not keep the returned pointer beyond
    // that.
    details->setAttribute(Qt::WA_DeleteOnClose);
    details->show();
    return details;
}

}  // namespace mendrake::window
