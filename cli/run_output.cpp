#include "cli/run_output.h"

#include <ostream>

#include "app/json_log_line.h"
#include "app/task_runner.h"

namespace mendrake::cli {

// Each line is flushed as it comes: whoever reads the pipe sees a long statement start before
// it ends.

void TextOutput::Line(std::chrono::system_clock::time_point when, const LogEntry& entry) {
    out_ << WindowLogLine(entry.text, when) << '\n' << std::flush;
}

void JsonOutput::Line(std::chrono::system_clock::time_point when, const LogEntry& entry) {
    out_ << JsonLogLine(when, entry) << '\n' << std::flush;
}

}  // namespace mendrake::cli
