#include "window/history_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <exception>

#include "app/run_history_text.h"

namespace mendrake::window {
namespace {

QString Text(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

HistoryDialog::HistoryDialog(HistoryReader read, QWidget* parent)
    : QDialog(parent), read_(std::move(read)) {
    setObjectName("dlgHistory");
    setWindowTitle("History");
    resize(820, 420);

    table_ = new QTableWidget(this);
    table_->setObjectName("tblHistory");
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setWordWrap(false);

    status_ = new QLabel(this);
    status_->setObjectName("lblHistoryStatus");
    status_->setTextFormat(Qt::PlainText);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* refresh = buttons->addButton("Refresh", QDialogButtonBox::ActionRole);
    refresh->setObjectName("btnHistoryRefresh");
    connect(refresh, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addWidget(status_);
    layout->addWidget(buttons);
}

void HistoryDialog::Refresh() {
    std::vector<RunEntry> entries;
    try {
        entries = read_();
        status_->setText(entries.empty() ? "No run is recorded yet."
                                         : QString("The newest %1 runs.").arg(entries.size()));
    } catch (const std::exception& e) {
        status_->setText(Text(e.what()));
    }
    const std::vector<std::string> columns = HistoryColumns();
    table_->clear();
    table_->setColumnCount(static_cast<int>(columns.size()));
    QStringList headings;
    for (const std::string& column : columns)
        headings << Text(column);
    table_->setHorizontalHeaderLabels(headings);
    table_->setRowCount(static_cast<int>(entries.size()));
    for (int row = 0; row < static_cast<int>(entries.size()); ++row) {
        const std::vector<std::string> cells = HistoryCells(entries[static_cast<std::size_t>(row)]);
        for (int column = 0; column < static_cast<int>(cells.size()); ++column) {
            auto* item = new QTableWidgetItem(Text(cells[static_cast<std::size_t>(column)]));
            item->setToolTip(item->text());
            table_->setItem(row, column, item);
        }
    }
    table_->resizeColumnsToContents();
}

}  // namespace mendrake::window
