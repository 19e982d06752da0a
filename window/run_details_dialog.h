#pragma once

#include <QDialog>

#include "history/run_history.h"

namespace mendrake::window {

// One run whole, as "mendrake-cli -History -Id=ID" prints it: what it was and how it ended, its
// error in full, what it freed in the database and in each table it named, and its statements
// with their rows and durations.
class RunDetailsDialog : public QDialog {
    Q_OBJECT
  public:
    RunDetailsDialog(const RunEntry& entry, QWidget* parent);
};

}  // namespace mendrake::window
