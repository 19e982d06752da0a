/*
 * Catches whatever an event handler throws before it can unwind through Qt's event loop, which
 * does not support that. The failure is logged and reported first, then a dialog is scheduled, so
 * the record exists even when no dialog appears.
 */
#include "window/guarded_application.h"

#include <QMessageBox>
#include <QTimer>

#include "app/crash_reporter.h"
#include "runtime/diagnostic_log.h"

namespace mendrake::window {

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        const std::string message = DescribeCurrentException();
        LogWithStackToFile("Exception in event handler: " + message);
        ReportCaughtFailure("exception in event handler", message);
        ShowErrorDialog(QString::fromStdString(message));
        return false;
    }
}

void GuardedApplication::ShowErrorDialog(const QString& message) {
    if (dialogOpen_)
        return;
    // Set when the dialog is scheduled, not when it opens, and held while exec() runs its nested
    // loop. Failures in between are still logged but add no second dialog.
    dialogOpen_ = true;
    // Shown from the event loop, not from inside the handler that failed.
    QTimer::singleShot(0, this, [this, message] {
        QMessageBox box(QMessageBox::Critical, applicationName(), message, QMessageBox::Ok,
                        activeWindow());
        box.setObjectName("dlgError");
        box.setInformativeText(
            QString("The details were written to Logs/%1.").arg(kCrashReportFileName));
        box.exec();
        dialogOpen_ = false;
    });
}

}  // namespace mendrake::window
