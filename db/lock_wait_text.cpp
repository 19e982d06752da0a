#include "db/lock_wait_text.h"

namespace mendrake {
namespace {

constexpr std::string_view kHiddenLiteral = "'\u2026'";

bool IsIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// The length of a dollar-quote tag ("$$", "$tag$") starting at `at`, 0 when there is none. A
// "$" inside a name or after a digit ($1) opens nothing.
std::size_t DollarTagLength(std::string_view text, std::size_t at) {
    if (at > 0 && IsIdentifierChar(text[at - 1]))
        return 0;
    std::size_t end = at + 1;
    if (end < text.size() && text[end] >= '0' && text[end] <= '9')
        return 0;
    while (end < text.size() && text[end] != '$' && IsIdentifierChar(text[end]))
        ++end;
    return end < text.size() && text[end] == '$' ? end - at + 1 : 0;
}

// Where the quoted literal opened at `at` ends (one past its closing quote, or the text's end).
std::size_t QuotedLiteralEnd(std::string_view text, std::size_t at, bool backslashEscapes) {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (backslashEscapes && text[i] == '\\') {
            ++i;
        } else if (text[i] == '\'') {
            if (i + 1 < text.size() && text[i + 1] == '\'')
                ++i;
            else
                return i + 1;
        }
    }
    return text.size();
}

void AppendBlank(std::string& out) {
    if (!out.empty() && out.back() != ' ')
        out += ' ';
}

}  // namespace

std::string QueryShownInLockWait(std::string_view query) {
    std::string out;
    std::size_t i = 0;
    while (i < query.size()) {
        const char c = query[i];
        if (c == '\'') {
            // E'…' lets a backslash escape the quote; the E itself is part of the literal.
            const bool escapes = !out.empty() && (out.back() == 'E' || out.back() == 'e') &&
                                 (out.size() == 1 || !IsIdentifierChar(out[out.size() - 2]));
            if (escapes)
                out.pop_back();
            out += kHiddenLiteral;
            i = QuotedLiteralEnd(query, i, escapes);
        } else if (c == '"') {
            // A quoted name is an object and is shown; a quote inside it opens no literal.
            std::size_t close = query.find('"', i + 1);
            while (close != std::string_view::npos && close + 1 < query.size() &&
                   query[close + 1] == '"')
                close = query.find('"', close + 2);
            const std::size_t stop = close == std::string_view::npos ? query.size() : close + 1;
            out.append(query.substr(i, stop - i));
            i = stop;
        } else if (c == '$' && DollarTagLength(query, i) > 0) {
            const std::size_t tag = DollarTagLength(query, i);
            const std::size_t close = query.find(query.substr(i, tag), i + tag);
            out += kHiddenLiteral;
            i = close == std::string_view::npos ? query.size() : close + tag;
        } else if (c == '-' && i + 1 < query.size() && query[i + 1] == '-') {
            const std::size_t end = query.find_first_of("\r\n", i);
            AppendBlank(out);
            i = end == std::string_view::npos ? query.size() : end;
        } else if (c == '/' && i + 1 < query.size() && query[i + 1] == '*') {
            int depth = 0;
            do {
                if (query.compare(i, 2, "/*") == 0) {
                    ++depth;
                    i += 2;
                } else if (query.compare(i, 2, "*/") == 0) {
                    --depth;
                    i += 2;
                } else {
                    ++i;
                }
            } while (depth > 0 && i < query.size());
            AppendBlank(out);
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            AppendBlank(out);
            ++i;
        } else {
            out += c;
            ++i;
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string LockBlockerText(const LockBlocker& blocker) {
    std::string text = "PID " + std::to_string(blocker.pid);
    if (!blocker.applicationName.empty())
        text += " (" + blocker.applicationName + ")";
    const std::string query = QueryShownInLockWait(blocker.queryStart);
    if (!query.empty())
        text += ": " + query;
    return text;
}

std::string LockWaitBeganLine(int waitingPid, const LockBlocker& blocker) {
    return "Lock wait began: PID " + std::to_string(waitingPid) + " waits for a lock held by " +
           LockBlockerText(blocker);
}

std::string LockWaitEndedLine(int waitingPid, std::chrono::seconds waited) {
    return "Lock wait ended: PID " + std::to_string(waitingPid) + " waited " +
           std::to_string(waited.count()) + " s for the lock";
}

std::string LockTimeoutMessage(std::chrono::seconds timeout,
                               const std::optional<LockBlocker>& blocker) {
    const std::string waited =
        "The statement waited more than " + std::to_string(timeout.count()) + " s for a lock";
    if (!blocker)
        return waited + "; the session holding it could not be determined";
    return waited + " held by " + LockBlockerText(*blocker);
}

}  // namespace mendrake
