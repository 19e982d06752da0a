/*
 * Builds a popup completer that matches typed text anywhere in a task name, ignoring case.
 */
#include "window/task_name_completer.h"

#include <QCompleter>
#include <QStringListModel>

namespace mendrake::window {

QCompleter* CreateTaskNameCompleter(const QStringList& taskNames, QObject* parent) {
    auto* completer = new QCompleter(parent);
    // The model is the completer's child, so it is freed along with it.
    completer->setModel(new QStringListModel(taskNames, completer));
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    completer->setMaxVisibleItems(12);
    return completer;
}

}  // namespace mendrake::window
