#pragma once

#include <chrono>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>

#include "db/statement_progress.h"
#include "runtime/log_entry.h"

namespace mendrake::cli {

class TerminalStatus;

// Where mendrake-cli puts a run on standard output. Line is called for every window line in
// order, on the thread that logged it (the run's, or the progress watcher's for a lock wait);
// Progress on the watcher's thread. Each output writes a line whole, whatever thread calls.
class RunOutput {
  public:
    virtual ~RunOutput() = default;
    virtual void Line(std::chrono::system_clock::time_point when, const LogEntry& entry) = 0;
    // What the running statement does; nothing (nullopt) when it ended.
    virtual void Progress(const std::optional<StatementProgress>& progress) { (void)progress; }
};

// The window lines, "[date time] text", as people read them. On a terminal the progress of the
// running statement stands in one line below them, updated in place; into a pipe or a file only
// the lines go.
class TextOutput : public RunOutput {
  public:
    TextOutput(std::ostream& out, bool terminal);
    ~TextOutput() override;
    void Line(std::chrono::system_clock::time_point when, const LogEntry& entry) override;
    void Progress(const std::optional<StatementProgress>& progress) override;

  private:
    std::ostream& out_;
    std::unique_ptr<TerminalStatus> status_;  // on a terminal only
    std::mutex mutex_;                        // into a pipe or a file: one line at a time
};

// "-Json": one JSON object per window line (app/json_log_line.h) and nothing else.
class JsonOutput : public RunOutput {
  public:
    explicit JsonOutput(std::ostream& out) : out_(out) {}
    void Line(std::chrono::system_clock::time_point when, const LogEntry& entry) override;

  private:
    std::ostream& out_;
    std::mutex mutex_;  // one object a line
};

}  // namespace mendrake::cli
