#pragma once

// The developer's text editor: a memo with word wrap, export, Save and Cancel, and a JSON mode.

#include <QDialog>
#include <string>

#include "dev/edit_format.h"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

namespace mendrake::dev {

class TfrmDevEdit : public QDialog {
    Q_OBJECT
  public:
    explicit TfrmDevEdit(QWidget* owner);

    QPlainTextEdit* Memo() const { return mData_; }
    // The memo's lines, UTF-8, each ended with CR LF. Throws Error naming the file on failure.
    void ExportTo(const std::string& fileName) const;

  private:
    void chkWordWrapClick();
    void ExportClick();

    QPlainTextEdit* mData_;
    QCheckBox* chkWordWrap_;
    QPushButton* export_;
    QPushButton* btnSave_;
    QPushButton* btnCancel_;
};

// The warning "JSON type has changed (from %s to %s)! Do you really want to update?", Yes and
// No, No the default.
bool AskJsonTypeChange(const std::string& from, const std::string& to);

// Shows the editor modally with the text (indented in JSON mode). True when the user saved; the
// text then holds the result. False leaves the text as it was (Cancel, or a refused change of
// the JSON kind).
bool EditText(TEditFormat format, std::string& text, const std::string& caption,
              const ConfirmTypeChange& confirm = AskJsonTypeChange);

// The documented font where the machine has it, the system font otherwise.
void ApplyFormFont(QWidget& widget, const char* family, int pixelHeight);

}  // namespace mendrake::dev
