#include "cli/run_output.h"

#include <ostream>

#include "app/json_log_line.h"
#include "app/task_runner.h"
#include "cli/terminal_status.h"
#include "platform/display_text.h"

namespace mendrake::cli {

// Each line is flushed as it comes: whoever reads the pipe sees a long statement start before
// it ends.

TextOutput::TextOutput(std::ostream& out, bool terminal) : out_(out) {
    if (terminal)
        status_ = std::make_unique<TerminalStatus>(out, &TerminalStatus::StdoutColumns);
}

TextOutput::~TextOutput() = default;

void TextOutput::Line(std::chrono::system_clock::time_point when, const LogEntry& entry) {
    // Values from the database (some from the network) must not reach the terminal as commands.
    // Escaped into a pipe or a file too: such output mostly ends on a screen all the same, and
    // the exact text is in the diagnostic log and in -Json.
    const std::string line = WindowLogLine(EscapeForDisplay(entry.text), when);
    if (status_) {
        status_->Line(line);
        return;
    }
    std::lock_guard lock(mutex_);
    out_ << line << '\n' << std::flush;
}

void TextOutput::Progress(const std::optional<StatementProgress>& progress) {
    if (status_)
        status_->Progress(progress);
}

void JsonOutput::Line(std::chrono::system_clock::time_point when, const LogEntry& entry) {
    const std::string line = JsonLogLine(when, entry);
    std::lock_guard lock(mutex_);
    out_ << line << '\n' << std::flush;
}

}  // namespace mendrake::cli
