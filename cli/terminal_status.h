#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "db/statement_progress.h"

namespace mendrake::cli {

// The window lines of a run with one status line below them that updates in place, for output
// that is a terminal. Lines and progress come from different threads (the run's and the
// progress watcher's); each write leaves the terminal whole: a log line first clears the status
// line, then the status line is drawn again below it.
class TerminalStatus {
  public:
    // `columns` tells the terminal's width when a status line is drawn (it may change).
    TerminalStatus(std::ostream& out, std::function<int()> columns);
    ~TerminalStatus();  // clears a status line left standing
    TerminalStatus(const TerminalStatus&) = delete;
    TerminalStatus& operator=(const TerminalStatus&) = delete;

    void Line(const std::string& line);
    void Progress(const std::optional<StatementProgress>& progress);

    // The width of the terminal on standard output, 80 when it cannot be told.
    static int StdoutColumns();

  private:
    void ClearStatus();
    void DrawStatus();

    std::ostream& out_;
    std::function<int()> columns_;
    std::mutex mutex_;
    std::string status_;  // the text of the status line, empty when none is shown
};

}  // namespace mendrake::cli
