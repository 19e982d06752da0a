#pragma once

#include <functional>
#include <memory>
#include <string>

#include "db/statement_progress.h"

namespace mendrake::window {

// What the window hands to the run machinery: where the lines go and how a run reports its end.
struct RunHooks {
    // Every window-format line ("[date time] text"), in the order produced, on the thread that
    // logged it.
    std::function<void(const std::string& line)> showLine;
    // Called once after "[END]", on the run's thread.
    std::function<void()> runFinished;
    // What the running statement is doing, from the progress watcher's thread (see ProgressProc).
    ProgressProc showProgress;
    // Runs `work` on the window thread and returns when it is done (for the developer prompt).
    std::function<void(const std::function<void()>& work)> runOnWindowThreadAndWait;
};

// The run machinery the window drives: the log procedure and the body of one run.
class RunBackend {
  public:
    virtual ~RunBackend() = default;
    // The window's log procedure: the diagnostic log at once, then a window line. Any thread.
    virtual void DoLog(const std::string& text) = 0;
    // The whole body of one run, on the calling thread; ends with "[END]" and runFinished.
    virtual void RunTaskInThread(const std::string& taskName) = 0;
    // Stops the run under way (any thread): it ends with its ERROR line and "[END]".
    virtual void Cancel() {}
    // True from the database's stop until its start is over (any thread).
    virtual bool DatabaseServiceDown() const { return false; }
};

using RunBackendFactory = std::function<std::unique_ptr<RunBackend>(RunHooks hooks)>;

}  // namespace mendrake::window
