/*
 * Shows one recorded run as a read-only dialog: its facts as labelled lines, then the error text,
 * the sizes before and after, and the statements. The constructor does all the work, copying what
 * it shows out of the entry, so a later change to the entry does not appear. Small helpers turn
 * the record's strings and optional sizes into table cells.
 */
#include "window/run_details_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/run_history_text.h"

namespace mendrake::window {
namespace {

QString Text(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A missing size becomes "not read", which keeps it apart from a measured 0.
QString Bytes(std::optional<std::int64_t> bytes) {
    return bytes ? QString::number(*bytes) : QString("not read");
}

QTableWidget* Table(const QString& name, const QStringList& headings, QWidget* parent) {
    auto* table = new QTableWidget(parent);
    table->setObjectName(name);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->hide();
    table->setColumnCount(static_cast<int>(headings.size()));
    table->setHorizontalHeaderLabels(headings);
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

// The row must already exist, so callers set the row count first; the table then owns the items.
void SetRow(QTableWidget* table, int row, const QStringList& cells) {
    for (int column = 0; column < cells.size(); ++column) {
        auto* item = new QTableWidgetItem(cells[column]);
        // The tooltip carries the whole text when the column is too narrow for it.
        item->setToolTip(cells[column]);
        table->setItem(row, column, item);
    }
}

}  // namespace

RunDetailsDialog::RunDetailsDialog(const RunEntry& entry, QWidget* parent) : QDialog(parent) {
    setObjectName("dlgRunDetails");
    setWindowTitle(QString("Run %1").arg(entry.id));
    resize(760, 560);

    auto* facts = new QFormLayout();
    const std::vector<std::string> columns = HistoryColumns();
    const std::vector<std::string> cells = HistoryCells(entry);
    for (std::size_t i = 0; i + 1 < columns.size(); ++i) {
        auto* value = new QLabel(Text(cells[i]), this);
        // Recorded values are shown as they are, never interpreted as markup.
        value->setTextFormat(Qt::PlainText);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        facts->addRow(Text(columns[i]) + ":", value);
    }

    auto* error = new QPlainTextEdit(Text(entry.error), this);
    error->setObjectName("txtRunError");
    error->setReadOnly(true);
    error->setMaximumHeight(entry.error.empty() ? 32 : 110);

    auto* space = Table("tblRunSpace", {"Where", "Before (bytes)", "After (bytes)", "Freed"}, this);
    // One row more than there are tables: row 0 is the whole database and table i goes to row i +
    // 1, so three tables need four rows.
    space->setRowCount(static_cast<int>(entry.space.tables.size()) + 1);
    const auto sizeRow = [&](int row, const QString& where, const SpaceBeforeAfter& size) {
        SetRow(space, row,
               {where, Bytes(size.before), Bytes(size.after), Text(BytesText(size.Freed()))});
    };
    sizeRow(0, "Database", entry.space.database);
    for (std::size_t i = 0; i < entry.space.tables.size(); ++i)
        sizeRow(static_cast<int>(i) + 1, Text(entry.space.tables[i].table),
                entry.space.tables[i].size);
    // Runs after the rows are filled, since the widths are measured from the cells.
    space->resizeColumnsToContents();
    space->setMaximumHeight(140);

    auto* statements = Table("tblRunStatements", {"Rows", "Duration (ms)", "Statement"}, this);
    statements->setRowCount(static_cast<int>(entry.statements.size()));
    for (std::size_t i = 0; i < entry.statements.size(); ++i) {
        const StatementRecord& statement = entry.statements[i];
        SetRow(statements, static_cast<int>(i),
               {QString::number(statement.rows), QString::number(statement.durationMs, 'f', 1),
                Text(statement.sql)});
    }
    statements->resizeColumnsToContents();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role, so the box emits rejected for it.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(facts);
    layout->addWidget(new QLabel("Error:", this));
    layout->addWidget(error);
    layout->addWidget(new QLabel("Space:", this));
    layout->addWidget(space);
    // The heading takes the record's own count, not the number of rows listed below.
    layout->addWidget(new QLabel(QString("Statements (%1):").arg(entry.statementCount), this));
    // The stretch of 1 gives spare height to the statements.
    layout->addWidget(statements, 1);
    layout->addWidget(buttons);
}

}  // namespace mendrake::window
