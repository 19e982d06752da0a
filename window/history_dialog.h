#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <vector>

#include "history/run_history.h"

class QComboBox;
class QLabel;
class QTableWidget;

namespace mendrake::window {

class RunMarksChart;

// The newest runs the History dialog shows.
inline constexpr std::size_t kHistoryDialogRuns = 200;

using HistoryReader = std::function<std::vector<RunEntry>()>;
// One run with its statements; none when the history no longer has it.
using RunReader = std::function<std::optional<RunEntry>(std::int64_t id)>;

// "History": the newest runs of this installation, newest first, in the columns of
// "mendrake-cli -History", under two charts: the database's size over time with each run marked
// in the colour of its outcome, and the durations of the runs of a task chosen above it.
// Hovering a mark shows its run; double-clicking a mark or a row opens the run whole (read with
// `readRun`, else as listed). Not modal: the window stays usable, and "Refresh" reads again.
class HistoryDialog : public QDialog {
    Q_OBJECT
  public:
    HistoryDialog(HistoryReader read, QWidget* parent, RunReader readRun = {});
    // Reads the history again; a store that cannot be read is said under the table.
    void Refresh();
    // Opens the details of a run shown; returns the dialog (null for a run not shown).
    QDialog* ShowRun(std::int64_t id);

  private:
    void ShowDurations();

    HistoryReader read_;
    RunReader readRun_;
    std::vector<RunEntry> entries_;
    RunMarksChart* sizeChart_ = nullptr;
    RunMarksChart* durationChart_ = nullptr;
    QComboBox* task_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace mendrake::window
