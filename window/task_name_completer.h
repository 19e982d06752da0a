#pragma once

#include <QStringList>

class QCompleter;
class QObject;

namespace mendrake::window {

// Offers the catalogue's task names, in their declared spelling, for any part of a name typed
// in any letter case (the lookup by name ignores case too).
QCompleter* CreateTaskNameCompleter(const QStringList& taskNames, QObject* parent);

}  // namespace mendrake::window
