#include "config/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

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
    out.append(escape, sizeof escape);
}

void AppendCodePoint(std::string& out, char32_t codePoint) {
    if (codePoint <= 0xFFFF) {
        AppendUnit(out, codePoint);
        return;
    }
    const char32_t v = codePoint - 0x10000;
    AppendUnit(out, 0xD800 + (v >> 10));
    AppendUnit(out, 0xDC00 + (v & 0x3FF));
}

// Decodes the UTF-8 sequence that at points to (a byte of 0x80 or more). Returns the number of
// bytes taken; codePoint is U+FFFD for an ill-formed sequence, which then takes its maximal
// well-formed start (at least one byte), as Unicode recommends.
std::size_t DecodeUtf8(const unsigned char* at, const unsigned char* end, char32_t& codePoint) {
    const unsigned char lead = *at;
    int continuation = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation = 2;
        codePoint = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation = 3;
        codePoint = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;  // no overlong forms
        if (lead == 0xF4)
            high = 0x8F;  // nothing beyond U+10FFFF
    } else {
        codePoint = 0xFFFD;
        return 1;
    }
    std::size_t taken = 1;
    for (int i = 0; i < continuation; ++i, low = 0x80, high = 0xBF) {
        if (at + taken == end || at[taken] < low || at[taken] > high) {
            codePoint = 0xFFFD;
            return taken;
        }
        codePoint = (codePoint << 6) | (at[taken] & 0x3F);
        ++taken;
    }
    return taken;
}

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
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Writes a tree without recursion: one frame per open object or array.
class TextWriter {
  public:
    TextWriter(std::string& out, int indent) : out_(out), indent_(indent) {}

    void Write(const Json& root) {
        Open(root);
        while (!stack_.empty()) {
            const Json& container = *stack_.back().Container;
            const std::size_t next = stack_.back().Next++;
            if (next == container.size()) {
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
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = at + text.size();
    out += '"';
    while (at < end) {
        const auto* run = at;
        while (at < end && kPlainByte[*at])
            ++at;
        out.append(reinterpret_cast<const char*>(run), at - run);
        if (at == end)
            break;
        const unsigned char c = *at;
        if (c >= 0x80) {
            char32_t codePoint;
            at += DecodeUtf8(at, end, codePoint);
            AppendCodePoint(out, codePoint);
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
    TextWriter(text, indent < 1 ? 1 : indent).Write(value);
    return text;
}

}  // namespace mendrake
