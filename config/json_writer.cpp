/*
 * Turns a Json tree into pure ASCII text, appending to a string that the caller owns. TextWriter
 * walks the tree in a loop over a stack of open containers and hands each child to Open, which
 * writes a scalar at once or pushes a container for the loop to continue. Member names and string
 * values both go through AppendJsonString, which copies plain runs and escapes the rest. Compact
 * and indented output share this path and differ only in the indent: 0 means no line breaks or
 * blanks.
 */
#include "config/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/utf8.h"

namespace mendrake {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Bytes that a string can carry as they are: printable ASCII up to 127 but the three escaped.
constexpr std::array<bool, 256> MakePlainBytes() {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c <= 0x7F; ++c)
        plain[c] = true;
    plain['"'] = plain['\\'] = plain['/'] = false;
    return plain;
}
constexpr std::array<bool, 256> kPlainByte = MakePlainBytes();

void AppendUnit(std::string& out, unsigned unit) {
    char escape[6] = {'\\',
                      'u',
                      kHexDigits[(unit >> 12) & 0xF],
                      kHexDigits[(unit >> 8) & 0xF],
                      kHexDigits[(unit >> 4) & 0xF],
                      kHexDigits[unit & 0xF]};
    // The array has no terminating zero, so the length has to be passed.
    out.append(escape, sizeof escape);
}

void AppendCodePoint(std::string& out, char32_t codePoint) {
    if (codePoint <= 0xFFFF) {
        AppendUnit(out, codePoint);
        return;
    }
    const SurrogatePair pair = ToSurrogatePair(codePoint);
    AppendUnit(out, pair.high);
    AppendUnit(out, pair.low);
}

// Plain to_chars gives the shortest text that reads back to the same double, which can look like
// an integer: 100.0 gives "100" and is completed to "100.0", while 1e+20 already has its exponent
// and stays.
void AppendDouble(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view text(buffer, result.ptr - buffer);
    out += text;
    if (text.find_first_of(".e") == std::string_view::npos)
        out += ".0";
}

template <class Integer>
void AppendInteger(std::string& out, Integer value) {
    // The longest 64-bit values take 20 characters, sign included, so to_chars cannot run out of
    // room here.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Writes a tree without recursion: one frame per open object or array.
class TextWriter {
  public:
    TextWriter(std::string& out, int indent) : out_(out), indent_(indent) {}

    // A scalar or empty root is finished by the first Open and the loop never runs. The stack
    // holds pointers into the tree, so the tree must not change during the walk.
    void Write(const Json& root) {
        Open(root);
        while (!stack_.empty()) {
            // Refers to the tree node, not to the frame: Open may push and reallocate the stack.
            // For the same reason Next is advanced before the child is opened.
            const Json& container = *stack_.back().Container;
            const std::size_t next = stack_.back().Next++;
            if (next == container.size()) {
                // Popping before NewLine puts the closing bracket at its parent's depth. With
                // indent 2, {"a":[1]} has "a" after 2 blanks, 1 after 4, and the ] after 2 again.
                stack_.pop_back();
                NewLine();
                out_ += container.is_object() ? '}' : ']';
                continue;
            }
            if (next > 0)
                out_ += ',';
            NewLine();
            if (container.is_object()) {
                // ordered_map hides the index operator of the vector it is made of.
                const auto& member = *(container.get_ref<const Json::object_t&>().begin() + next);
                AppendJsonString(out_, member.first);
                out_ += indent_ > 0 ? ": " : ":";
                Open(member.second);
            } else {
                Open(container.get_ref<const Json::array_t&>()[next]);
            }
        }
    }

  private:
    struct Frame {
        const Json* Container;
        std::size_t Next;
    };

    // Writes a scalar or an empty container whole; opens any other container.
    void Open(const Json& value) {
        switch (value.type()) {
            case Json::value_t::object:
            case Json::value_t::array:
                // Empty containers never reach the stack, so they stay on one line even in
                // indented text.
                if (value.empty()) {
                    out_ += value.is_object() ? "{}" : "[]";
                } else {
                    out_ += value.is_object() ? '{' : '[';
                    stack_.push_back({&value, 0});
                }
                return;
            case Json::value_t::string:
                AppendJsonString(out_, value.get_ref<const std::string&>());
                return;
            case Json::value_t::boolean:
                out_ += value.get<bool>() ? "true" : "false";
                return;
            case Json::value_t::number_integer:
                AppendInteger(out_, value.get<std::int64_t>());
                return;
            case Json::value_t::number_unsigned:
                AppendInteger(out_, value.get<std::uint64_t>());
                return;
            case Json::value_t::number_float:
                AppendDouble(out_, value.get<double>());
                return;
            case Json::value_t::null:
            case Json::value_t::binary:
            case Json::value_t::discarded:
                out_ += "null";
                return;
        }
    }

    void NewLine() {
        if (indent_ <= 0)
            return;
        out_ += '\n';
        out_.append(stack_.size() * static_cast<std::size_t>(indent_), ' ');
    }

    std::string& out_;
    const int indent_;
    std::vector<Frame> stack_;
};

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t run = at;
        // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
        while (at < text.size() && kPlainByte[static_cast<unsigned char>(text[at])])
            ++at;
        out.append(text.substr(run, at - run));
        if (at == text.size())
            break;
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            // An ill-formed sequence is written as U+FFFD, one per maximal part.
            const Utf8Char decoded = DecodeUtf8(text, at);
            // Moves past the whole decoded sequence, so its continuation bytes are not read again
            // as characters of their own.
            at += decoded.length;
            AppendCodePoint(out, decoded.codePoint);
            continue;
        }
        ++at;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '/':
                out += "\\/";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                // What is left here are the control characters below 0x20 without a short escape.
                AppendUnit(out, c);
                break;
        }
    }
    out += '"';
}

void AppendJsonText(std::string& out, const Json& value) {
    TextWriter(out, 0).Write(value);
}

std::string JsonToText(const Json& value) {
    std::string text;
    AppendJsonText(text, value);
    return text;
}

std::string JsonToIndentedText(const Json& value, int indent) {
    std::string text;
    // An indent of 0 or less would select the compact layout, so it is raised to 1.
    TextWriter(text, indent < 1 ? 1 : indent).Write(value);
    return text;
}

}  // namespace mendrake
