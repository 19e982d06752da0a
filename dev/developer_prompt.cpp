/*
 * Asks for a user and password in a modal dialog, compares the password with the one in the task
 * object's configuration, and opens the developer form only on a match. The form comes in as a
 * procedure, and each outcome after OK leaves a line in the run's log.
 */
#include "dev/developer_prompt.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <algorithm>

#include "db/db_engine.h"
#include "db/engine_config.h"
#include "dev/constant_time.h"
#include "tasks/catalogue/mendrake_tasks.h"

namespace mendrake::dev {

DeveloperPromptDialog::DeveloperPromptDialog(QWidget* parent)
    : QDialog(parent), edtUser_(new QLineEdit(this)), edtPassword_(new QLineEdit(this)) {
    setWindowTitle(QStringLiteral("Developer form"));
    setObjectName(QStringLiteral("dlgDeveloperPrompt"));
    edtUser_->setObjectName(QStringLiteral("edtUser"));
    edtPassword_->setObjectName(QStringLiteral("edtPassword"));
    edtPassword_->setEchoMode(QLineEdit::Password);
    auto* layout = new QFormLayout(this);
    layout->addRow(QStringLiteral("User"), edtUser_);
    layout->addRow(QStringLiteral("Password"), edtPassword_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept and reject end exec() with the result that AskDeveloperCredentials tests.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addRow(buttons);
}

DeveloperCredentials DeveloperPromptDialog::Credentials() const {
    return {edtUser_->text().toStdString(), edtPassword_->text().toStdString()};
}

std::optional<DeveloperCredentials> AskDeveloperCredentials(QWidget* parent) {
    DeveloperPromptDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Read before the dialog goes out of scope, as its line edits die with it.
    return dialog.Credentials();
}

void RunDeveloperPrompt(TMendrakeTasks& tasks, const ShowDevFormProc& showDevForm) {
    auto credentials = AskDeveloperCredentials(QApplication::activeWindow());
    if (!credentials)
        return;
    const std::string& secret = tasks.Engine().Config().Password();
    // Two empty texts compare equal, so without the emptiness check a configuration with no
    // password would accept a blank one. The user name must be given but serves only the log line.
    const bool accepted = !credentials->user.empty() && !credentials->password.empty() &&
                          ConstantTimeEquals(credentials->password, secret);
    // The typed password goes no further than this comparison.
    std::fill(credentials->password.begin(), credentials->password.end(), '\0');
    if (!accepted) {
        tasks.DoLog("Incorrect user or password");
        return;
    }
    tasks.DoLog("Developer = " + credentials->user);
    // An empty procedure is skipped, as calling it would throw.
    if (showDevForm)
        showDevForm(tasks);
}

}  // namespace mendrake::dev
