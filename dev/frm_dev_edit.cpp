/*
 * Shows text in a modal memo and gives the edited result back to the caller. EditText is the way
 * in: it prepares the text for the chosen format, runs the dialog and, after Save, converts the
 * memo's content back before it touches the caller's string. Plain text gets its stored line ends
 * back, while JSON goes through ResolveJsonEdit, which may ask about a changed type. Export writes
 * the memo's current content to a file and is independent of saving.
 */
#include "dev/frm_dev_edit.h"

#include <fcntl.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWidget>

#include "dev/line_ends.h"
#include "platform/error.h"

namespace mendrake::dev {

// The size is set in pixels, not points, so the text height does not follow the screen's DPI
// setting, whichever font was found.
void ApplyFormFont(QWidget& widget, const char* family, int pixelHeight) {
    QFont font = QFontDatabase::families().contains(QString::fromLatin1(family))
                     ? QFont(QString::fromLatin1(family))
                     : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(pixelHeight);
    widget.setFont(font);
}

TfrmDevEdit::TfrmDevEdit(QWidget* owner)
    : QDialog(owner),
      mData_(new QPlainTextEdit(this)),
      chkWordWrap_(new QCheckBox(QStringLiteral("Word wrap"), this)),
      export_(new QPushButton(QStringLiteral("Export"), this)),
      btnSave_(new QPushButton(QStringLiteral("Save"), this)),
      btnCancel_(new QPushButton(QStringLiteral("Cancel"), this)) {
    setObjectName(QStringLiteral("frmDevEdit"));
    setWindowTitle(QStringLiteral("Edit"));
    ApplyFormFont(*this, "Tahoma", 11);
    resize(975, 442);
    mData_->setObjectName(QStringLiteral("mData"));
    chkWordWrap_->setObjectName(QStringLiteral("chkWordWrap"));
    export_->setObjectName(QStringLiteral("Export"));
    btnSave_->setObjectName(QStringLiteral("btnSave"));
    btnCancel_->setObjectName(QStringLiteral("btnCancel"));
    // Matches the unchecked word wrap box; chkWordWrapClick later changes the wrap mode and the
    // horizontal bar together.
    mData_->setLineWrapMode(QPlainTextEdit::NoWrap);
    mData_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mData_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Keeps Enter from picking Save or Cancel as the dialog's automatic default button.
    btnSave_->setAutoDefault(false);
    btnCancel_->setAutoDefault(false);

    auto* panBottom = new QWidget(this);
    panBottom->setObjectName(QStringLiteral("panBottom"));
    panBottom->setFixedHeight(39);
    auto* bottom = new QHBoxLayout(panBottom);
    bottom->addWidget(chkWordWrap_);
    bottom->addWidget(export_);
    bottom->addStretch();
    bottom->addWidget(btnSave_);
    bottom->addWidget(btnCancel_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(mData_);
    layout->addWidget(panBottom);

    // The clicked signal comes from the user's action only; a setChecked call in code would change
    // the box without changing the memo.
    connect(chkWordWrap_, &QCheckBox::clicked, this, &TfrmDevEdit::chkWordWrapClick);
    connect(export_, &QPushButton::clicked, this, &TfrmDevEdit::ExportClick);
    connect(btnSave_, &QPushButton::clicked, this, &QDialog::accept);
    // QDialog turns Esc into reject, which is what Cancel does.
    connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmDevEdit::chkWordWrapClick() {
    const bool wrap = chkWordWrap_->isChecked();
    mData_->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    // Wrapped lines fit the width, so the horizontal bar has nothing to scroll.
    mData_->setHorizontalScrollBarPolicy(wrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
}

// An empty name means the file dialog was cancelled. Errors of ExportTo are shown here because
// this runs inside a button's signal, and the editor stays open with its text.
void TfrmDevEdit::ExportClick() {
    const QString fileName = QFileDialog::getSaveFileName(
        this, QString(), QString(), QString(), nullptr, QFileDialog::DontUseNativeDialog);
    if (fileName.isEmpty())
        return;
    try {
        ExportTo(fileName.toStdString());
    } catch (const std::exception& e) {
        QMessageBox::critical(this, windowTitle(), QString::fromStdString(e.what()));
    }
}

void TfrmDevEdit::ExportTo(const std::string& fileName) const {
    std::string out;
    const QTextDocument* document = mData_->document();
    // A block is a line of the text, not a line on the screen, so word wrap adds no breaks to the
    // file. "a" and "b" on two lines give "a\r\nb\r\n", and an empty memo still has one block and
    // gives "\r\n".
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        out += block.text().toStdString();
        out += "\r\n";
    }
    // Binary mode writes the CR LF pairs exactly as built.
    std::FILE* file = std::fopen(fileName.c_str(), "wb");
    const bool written =
        file != nullptr && std::fwrite(out.data(), 1, out.size(), file) == out.size();
    // The file is closed after a short write too. The result counts because buffered data may
    // reach the disk only now, and a full disk can show up first in fclose.
    const bool closed = file != nullptr && std::fclose(file) == 0;
    if (!written || !closed)
        throw Error("Cannot write the export file " + fileName +
                    ": choose a folder you can write to");
}

bool AskJsonTypeChange(const std::string& from, const std::string& to) {
    const QString text =
        QStringLiteral("JSON type has changed (from %1 to %2)! Do you really want to update?")
            .arg(QString::fromStdString(from), QString::fromStdString(to));
    return QMessageBox::warning(QApplication::activeWindow(), QStringLiteral("Confirm"), text,
                                QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
}

// The caller's string is assigned only on the two paths that return true. An unknown format throws
// before the dialog is created.
bool EditText(TEditFormat format, std::string& text, const std::string& caption,
              const ConfirmTypeChange& confirm) {
    std::string shown;
    switch (format) {
        case TEditFormat::efPlain:
            shown = text;
            break;
        case TEditFormat::efJSON:
            shown = JsonEditorText(text);
            break;
        default:
            throw Error("Dev: TODO TEditFormat!");
    }
    TfrmDevEdit editor(QApplication::activeWindow());
    // An empty caption leaves the constructor's title, "Edit".
    if (!caption.empty())
        editor.setWindowTitle(QString::fromStdString(caption));
    editor.Memo()->setPlainText(QString::fromStdString(shown));
    if (editor.exec() != QDialog::Accepted)
        return false;
    if (format == TEditFormat::efPlain) {
        // The raw text keeps what the memo shows as it is (a no-break space stays one); only its
        // block breaks need the stored line ends back.
        QString raw = editor.Memo()->document()->toRawText();
        // The raw text separates blocks with U+2029, which would otherwise be stored in place of
        // line feeds.
        raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        // The old text is passed along as the source of the line ends, so it must still be
        // unchanged at this point.
        text = KeepStoredLineEnds(text, raw.toStdString());
        return true;
    }
    // Unlike the raw text above, toPlainText already gives line feeds, and it turns no-break
    // spaces into ordinary ones.
    const std::string edited = editor.Memo()->toPlainText().toStdString();
    // Gets the original text to compare with, and the callback to ask about a type change. No
    // result means the edit is dropped, and the caller sees the same false as after Cancel.
    auto result = ResolveJsonEdit(text, edited, confirm);
    if (!result)
        return false;
    text = std::move(*result);
    return true;
}

}  // namespace mendrake::dev
