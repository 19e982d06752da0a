#pragma once

#include <QApplication>

namespace mendrake::window {

// The application object with a guard around event delivery: an exception that escapes an
// event handler is written to the crash report, shown in an error dialog, and the program goes
// on with the next event.
class GuardedApplication : public QApplication {
    Q_OBJECT
  public:
    GuardedApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

  private:
    void ShowErrorDialog(const QString& message);

    bool dialogOpen_ = false;  // one dialog at a time: a failing paint must not pile them up
};

}  // namespace mendrake::window
