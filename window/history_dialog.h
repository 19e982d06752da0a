#pragma once

#include <QDialog>
#include <functional>
#include <vector>

#include "history/run_history.h"

class QLabel;
class QTableWidget;

namespace mendrake::window {

// The newest runs the History dialog shows.
inline constexpr std::size_t kHistoryDialogRuns = 200;

using HistoryReader = std::function<std::vector<RunEntry>()>;

// "History": the newest runs of this installation, newest first, in the columns of
// "mendrake-cli -History". Not modal: the window stays usable, and "Refresh" reads again.
class HistoryDialog : public QDialog {
    Q_OBJECT
  public:
    HistoryDialog(HistoryReader read, QWidget* parent);
    // Reads the history again; a store that cannot be read is said under the table.
    void Refresh();

  private:
    HistoryReader read_;
    QTableWidget* table_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace mendrake::window
