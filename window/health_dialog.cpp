/*
 * Runs a database survey on a worker thread and lists the result in a table from which a task can
 * be picked. Refresh starts the worker, which posts either Show or Failed back to the window
 * thread; both end the survey and enable the button again. Widgets and surveying_ are touched only
 * on the window thread, so they need no lock. The constructor only builds the window: the table
 * stays empty until Refresh is called.
 */
#include "window/health_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <exception>

#include "app/health_report_text.h"

namespace mendrake::window {
namespace {

// Takes UTF-8; passing the length keeps text beyond an embedded NUL.
QString Text(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Must match the position of the task name in the cells that Show fills in, since ChooseRow reads
// the name back from the table.
constexpr int kTaskColumn = 1;

}  // namespace

HealthDialog::HealthDialog(HealthSurveyor survey, std::function<void(const QString&)> chooseTask,
                           QWidget* parent)
    : QDialog(parent), survey_(std::move(survey)), chooseTask_(std::move(chooseTask)) {
    setObjectName("dlgHealth");
    setWindowTitle("Health");
    resize(900, 460);

    table_ = new QTableWidget(this);
    table_->setObjectName("tblHealth");
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setWordWrap(false);
    table_->setColumnCount(3);
    table_->setHorizontalHeaderLabels({"Rank", "Task", "What it would do"});
    connect(table_, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { ChooseRow(row); });

    status_ = new QLabel(this);
    status_->setObjectName("lblHealthStatus");
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    use_ = buttons->addButton("Use task", QDialogButtonBox::ActionRole);
    use_->setObjectName("btnHealthUseTask");
    use_->setToolTip("Puts the chosen task's name in the task box; nothing is run");
    connect(use_, &QPushButton::clicked, this, [this] { ChooseRow(table_->currentRow()); });
    refresh_ = buttons->addButton("Survey again", QDialogButtonBox::ActionRole);
    refresh_->setObjectName("btnHealthRefresh");
    connect(refresh_, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addWidget(status_);
    layout->addWidget(buttons);
}

// The join is required: destroying a std::thread that is still joinable terminates the program,
// and the worker uses this object to post its result.
HealthDialog::~HealthDialog() {
    // The survey is bounded by its statement and lock timeouts; its result is dropped with us.
    if (worker_.joinable())
        worker_.join();
}

void HealthDialog::Refresh() {
    if (surveying_)
        return;
    // A finished thread stays joinable until joined, and assigning over it would terminate the
    // program. The wait is short, because surveying_ is cleared only after the worker has posted
    // its outcome.
    if (worker_.joinable())
        worker_.join();
    surveying_ = true;
    refresh_->setEnabled(false);
    status_->setText("Surveying the database, read only...");
    // The worker calls its own copy of the surveyor. An exception must not leave the thread
    // function, so a failure travels back as text.
    worker_ = std::thread([this, survey = survey_] {
        try {
            HealthReport report = survey();
            QMetaObject::invokeMethod(
                this, [this, report = std::move(report)] { Show(report); }, Qt::QueuedConnection);
        } catch (const std::exception& e) {
            QMetaObject::invokeMethod(
                this, [this, why = Text(e.what())] { Failed(why); }, Qt::QueuedConnection);
        }
    });
}

void HealthDialog::Show(const HealthReport& report) {
    surveying_ = false;
    refresh_->setEnabled(true);
    table_->setRowCount(static_cast<int>(report.lines.size()));
    // Only recommended lines take a number: recommended, not recommended, recommended gives 1, -,
    // 2. After the loop rank is therefore also the number of recommended tasks, which the status
    // line uses.
    int rank = 0;
    for (int row = 0; row < static_cast<int>(report.lines.size()); ++row) {
        const HealthLine& line = report.lines[static_cast<std::size_t>(row)];
        const QString cells[] = {line.recommended ? QString::number(++rank) : QString("-"),
                                 Text(line.task), Text(HealthLineText(line))};
        for (int column = 0; column < 3; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            item->setToolTip(item->text());
            table_->setItem(row, column, item);
        }
    }
    table_->resizeColumnsToContents();
    // The search starts at size - 2 to step over a closing line feed. For "a\nb\n" it starts at
    // index 2, finds the line feed at index 1 and leaves "b" once trimmed.
    const std::string text = HealthReportText(report);
    // The report's last line: the survey's own cost.
    const auto last = text.rfind('\n', text.size() - 2);
    status_->setText((rank == 0 ? QString("Nothing recommended. ")
                                : QString("%1 tasks recommended. ").arg(rank)) +
                     Text(text.substr(last == std::string::npos ? 0 : last + 1)).trimmed());
}

void HealthDialog::Failed(const QString& why) {
    surveying_ = false;
    refresh_->setEnabled(true);
    table_->setRowCount(0);
    status_->setText("The health survey failed: " + why);
}

void HealthDialog::ChooseRow(int row) {
    // currentRow() is -1 when no row is current, so "Use task" on an empty table ends here.
    if (row < 0 || row >= table_->rowCount() || table_->item(row, kTaskColumn) == nullptr)
        return;
    chooseTask_(table_->item(row, kTaskColumn)->text());
}

}  // namespace mendrake::window
