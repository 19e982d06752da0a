/*
 * Prepares text for display in two independent ways: EscapeForDisplay makes control characters and
 * broken UTF-8 visible, and OneLine folds line breaks into single blanks. Neither calls the other,
 * so folded text is not thereby escaped.
 */
#include "platform/display_text.h"

#include "platform/utf8.h"

namespace mendrake {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendHexByte(std::string& out, const char* prefix, unsigned char byte) {
    out += prefix;
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0F];
}

}  // namespace

std::string EscapeForDisplay(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            // "a\r\nb" passes unchanged, while the lone carriage return in "a\rb" is shown as
            // "a\x0Db".
            const bool crBeforeLf = c == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
            if ((c < 0x20 && c != '\t' && c != '\n' && !crBeforeLf) || c == 0x7F)
                AppendHexByte(out, "\\x", c);
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        const Utf8Char decoded = DecodeUtf8(text, i);
        if (!decoded.valid) {
            AppendHexByte(out, "\\x", c);
            // Only one byte is skipped, so decoding resumes at the very next one and a valid
            // character after a stray byte is still shown.
            ++i;
        } else if (decoded.codePoint <= 0x9F) {  // a C1 control
            AppendHexByte(out, "\\u00", static_cast<unsigned char>(decoded.codePoint));
            i += decoded.length;
        } else {
            out.append(text.substr(i, decoded.length));
            i += decoded.length;
        }
    }
    return out;
}

}  // namespace mendrake

namespace mendrake {
namespace {

bool IsLineBreak(char c) {
    return c == '\r' || c == '\n';
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

void DropTrailingBlanks(std::string& line) {
    while (!line.empty() && IsBlank(line.back()))
        line.pop_back();
}

}  // namespace

std::string OneLine(std::string_view text, OneLineBlanks blanks) {
    const bool everywhere = blanks == OneLineBlanks::Everywhere;
    std::string line;
    line.reserve(text.size());
    // A blank is owed here and written only when the next visible character arrives, which is why
    // a break at the end leaves none.
    bool pendingBlank = false;
    for (const char c : text) {
        if (IsLineBreak(c) || (everywhere && IsBlank(c))) {
            pendingBlank = true;
            // Removes blanks already copied before the break: with AtLineBreaks, "a  \n  b" first
            // shrinks to "a", then the blanks before "b" are skipped and the result is "a b".
            DropTrailingBlanks(line);
            continue;
        }
        if (pendingBlank) {
            if (IsBlank(c))
                continue;
            // Nothing has been written yet when the text starts with breaks, so no leading blank
            // is added.
            if (!line.empty())
                line += ' ';
            pendingBlank = false;
        }
        line += c;
    }
    return line;
}

}  // namespace mendrake
