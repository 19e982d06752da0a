/*
 * Blocks the caller in a nested event loop until the box is dismissed, so a QApplication must
 * already exist.
 */
#include "window/fatal_error.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace mendrake::window {

void ShowFatalError(const std::string& message) {
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(),
                    QString::fromStdString(message), QMessageBox::Ok);
    box.setObjectName("dlgFatalError");
    box.exec();
}

}  // namespace mendrake::window
