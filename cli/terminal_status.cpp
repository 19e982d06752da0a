#include "cli/terminal_status.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/display_text.h"
#include "platform/utf8.h"

namespace mendrake::cli {
namespace {

constexpr const char* kClearLine = "\r\x1b[K";

// Cut to fit the width without splitting a UTF-8 sequence; a line that wraps could not be
// redrawn in place.
std::string FitToWidth(const std::string& text, int columns) {
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 1;
    return text.substr(0, Utf8PrefixBytes(text, room));
}

std::string OneLine(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    }
    return text;
}

}  // namespace

TerminalStatus::TerminalStatus(std::ostream& out, std::function<int()> columns)
    : out_(out), columns_(std::move(columns)) {}

TerminalStatus::~TerminalStatus() {
    std::lock_guard lock(mutex_);
    ClearStatus();
    out_ << std::flush;
}

int TerminalStatus::StdoutColumns() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

void TerminalStatus::Line(const std::string& line) {
    std::lock_guard lock(mutex_);
    ClearStatus();
    out_ << line << '\n';
    DrawStatus();
    out_ << std::flush;
}

void TerminalStatus::Progress(const std::optional<StatementProgress>& progress) {
    std::lock_guard lock(mutex_);
    ClearStatus();
    // Another session's query text is shown here: C1 controls and broken UTF-8 escaped too.
    status_ = progress ? OneLine(EscapeForDisplay(ProgressStatusText(*progress))) : std::string();
    DrawStatus();
    out_ << std::flush;
}

void TerminalStatus::ClearStatus() {
    if (!status_.empty())
        out_ << kClearLine;
}

void TerminalStatus::DrawStatus() {
    if (!status_.empty())
        out_ << FitToWidth(status_, columns_ ? columns_() : 80);
}

}  // namespace mendrake::cli
