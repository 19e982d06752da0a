#pragma once

#include <string>
#include <string_view>

namespace mendrake {

// Text for a screen: a terminal or the window's log. Log lines carry values read from the
// database, and some of those come from the network (an SNMP description, a host name): an
// escape sequence among them would be executed by the engineer's terminal (retitle it, rewrite
// what is shown, answer back). Every control character but tab and line feed (and a carriage
// return directly before a line feed, which multi-line statements carry), DEL, the C1 controls
// (U+0080 to U+009F; some terminals take U+009B as the start of a sequence) and every byte that
// is not part of valid UTF-8 are shown as "\xNN" (C1 controls as "\u00NN"). Everything else,
// backslashes included, stays as it is, so ordinary lines look exactly as logged; the diagnostic
// log keeps the unchanged text for anyone who needs the exact bytes.
std::string EscapeForDisplay(std::string_view text);

// How a text with line breaks (a statement) is put on one line. Blanks are spaces and tabs; a
// line break is a line feed or carriage return.
enum class OneLineBlanks {
    // Each line break, with the blanks around it and the empty lines after it, becomes one blank;
    // blanks within a line stay as they are (a statement shown as it is sent, -Plan). Breaks at
    // the start or the end leave no blank.
    AtLineBreaks,
    // Every run of blanks and line breaks becomes one blank, none at the start or the end (a
    // statement named in a message or a lock wait).
    Everywhere,
};

// "UPDATE t\n   SET x = 1" -> "UPDATE t SET x = 1"
std::string OneLine(std::string_view text, OneLineBlanks blanks);

}  // namespace mendrake
