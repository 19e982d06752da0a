#pragma once

// The developer branch of a "DevForm" run: the password prompt on the window thread, then the
// developer form.

#include <functional>
#include <optional>
#include <string>

#include <QDialog>

class QLineEdit;

namespace mendrake {
class TMendrakeTasks;
}

namespace mendrake::dev {

struct DeveloperCredentials {
    std::string user;
    std::string password;
};

// The modal "Developer form" dialog: "User" and a masked "Password", both empty at first.
class DeveloperPromptDialog : public QDialog {
    Q_OBJECT
  public:
    explicit DeveloperPromptDialog(QWidget* parent = nullptr);
    DeveloperCredentials Credentials() const;

  private:
    QLineEdit* edtUser_;
    QLineEdit* edtPassword_;
};

// Shows the dialog modally; nothing when it is cancelled.
std::optional<DeveloperCredentials> AskDeveloperCredentials(QWidget* parent);

using ShowDevFormProc = std::function<void(TMendrakeTasks& tasks)>;

// On the window thread while the run's thread waits: asks for the user and password; with both
// given and the password that of the task object's connection, logs "Developer = <user>" and
// shows the form, otherwise logs "Incorrect user or password". A cancel does nothing more. The
// password is never logged.
void RunDeveloperPrompt(TMendrakeTasks& tasks, const ShowDevFormProc& showDevForm);

}  // namespace mendrake::dev
