#pragma once

#include <chrono>
#include <iosfwd>
#include <memory>
#include <optional>

#include "db/statement_progress.h"
#include "runtime/log_entry.h"

namespace mendrake::cli {

// Where mendrake-cli puts a run on standard output. Line is called for every window line in
// order, on the thread that runs the task; Progress on the progress watcher's thread, so an
// output that shows progress guards what the two share.
class RunOutput {
  public:
    virtual ~RunOutput() = default;
    virtual void Line(std::chrono::system_clock::time_point when, const LogEntry& entry) = 0;
    // What the running statement does; nothing (nullopt) when it ended. Shown by nobody yet.
    virtual void Progress(const std::optional<StatementProgress>& progress) { (void)progress; }
};

// The window lines, "[date time] text", as people read them.
class TextOutput : public RunOutput {
  public:
    explicit TextOutput(std::ostream& out) : out_(out) {}
    void Line(std::chrono::system_clock::time_point when, const LogEntry& entry) override;

  private:
    std::ostream& out_;
};

// "-Json": one JSON object per window line (app/json_log_line.h) and nothing else.
class JsonOutput : public RunOutput {
  public:
    explicit JsonOutput(std::ostream& out) : out_(out) {}
    void Line(std::chrono::system_clock::time_point when, const LogEntry& entry) override;

  private:
    std::ostream& out_;
};

}  // namespace mendrake::cli
