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

void AppendUnit(std::string& AOut, unsigned AUnit) {
    char escape[6] = {'\\',
                      'u',
                      kHexDigits[(AUnit >> 12) & 0xF],
                      kHexDigits[(AUnit >> 8) & 0xF],
                      kHexDigits[(AUnit >> 4) & 0xF],
                      kHexDigits[AUnit & 0xF]};
    AOut.append(escape, sizeof escape);
}

void AppendCodePoint(std::string& AOut, char32_t ACodePoint) {
    if (ACodePoint <= 0xFFFF) {
        AppendUnit(AOut, ACodePoint);
        return;
    }
    const char32_t v = ACodePoint - 0x10000;
    AppendUnit(AOut, 0xD800 + (v >> 10));
    AppendUnit(AOut, 0xDC00 + (v & 0x3FF));
}

// Decodes the UTF-8 sequence at AAt (a byte of 0x80 or more). Returns the number of bytes taken;
// ACodePoint is U+FFFD for an ill-formed sequence, which then takes its maximal well-formed
// start (at least one byte), as Unicode recommends.
std::size_t DecodeUtf8(const unsigned char* AAt, const unsigned char* AEnd, char32_t& ACodePoint) {
    const unsigned char lead = *AAt;
    int continuation = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
        ACodePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation = 2;
        ACodePoint = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation = 3;
        ACodePoint = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;  // no overlong forms
        if (lead == 0xF4)
            high = 0x8F;  // nothing beyond U+10FFFF
    } else {
        ACodePoint = 0xFFFD;
        return 1;
    }
    std::size_t taken = 1;
    for (int i = 0; i < continuation; ++i, low = 0x80, high = 0xBF) {
        if (AAt + taken == AEnd || AAt[taken] < low || AAt[taken] > high) {
            ACodePoint = 0xFFFD;
            return taken;
        }
        ACodePoint = (ACodePoint << 6) | (AAt[taken] & 0x3F);
        ++taken;
    }
    return taken;
}

void AppendDouble(std::string& AOut, double AValue) {
    if (!std::isfinite(AValue)) {
        AOut += "null";
        return;
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, AValue);
    const std::string_view text(buffer, result.ptr - buffer);
    AOut += text;
    if (text.find_first_of(".e") == std::string_view::npos)
        AOut += ".0";
}

template <class Integer>
void AppendInteger(std::string& AOut, Integer AValue) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, AValue);
    AOut.append(buffer, result.ptr);
}

// Writes a tree without recursion: one frame per open object or array.
class TextWriter {
  public:
    TextWriter(std::string& AOut, int AIndent) : FOut(AOut), FIndent(AIndent) {}

    void Write(const Json& ARoot) {
        Open(ARoot);
        while (!FStack.empty()) {
            const Json& container = *FStack.back().Container;
            const std::size_t next = FStack.back().Next++;
            if (next == container.size()) {
                FStack.pop_back();
                NewLine();
                FOut += container.is_object() ? '}' : ']';
                continue;
            }
            if (next > 0)
                FOut += ',';
            NewLine();
            if (container.is_object()) {
                // ordered_map hides the index operator of the vector it is made of.
                const auto& member = *(container.get_ref<const Json::object_t&>().begin() + next);
                AppendJsonString(FOut, member.first);
                FOut += FIndent > 0 ? ": " : ":";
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
    void Open(const Json& AValue) {
        switch (AValue.type()) {
            case Json::value_t::object:
            case Json::value_t::array:
                if (AValue.empty()) {
                    FOut += AValue.is_object() ? "{}" : "[]";
                } else {
                    FOut += AValue.is_object() ? '{' : '[';
                    FStack.push_back({&AValue, 0});
                }
                return;
            case Json::value_t::string:
                AppendJsonString(FOut, AValue.get_ref<const std::string&>());
                return;
            case Json::value_t::boolean:
                FOut += AValue.get<bool>() ? "true" : "false";
                return;
            case Json::value_t::number_integer:
                AppendInteger(FOut, AValue.get<std::int64_t>());
                return;
            case Json::value_t::number_unsigned:
                AppendInteger(FOut, AValue.get<std::uint64_t>());
                return;
            case Json::value_t::number_float:
                AppendDouble(FOut, AValue.get<double>());
                return;
            case Json::value_t::null:
            case Json::value_t::binary:
            case Json::value_t::discarded:
                FOut += "null";
                return;
        }
    }

    void NewLine() {
        if (FIndent <= 0)
            return;
        FOut += '\n';
        FOut.append(FStack.size() * static_cast<std::size_t>(FIndent), ' ');
    }

    std::string& FOut;
    const int FIndent;
    std::vector<Frame> FStack;
};

}  // namespace

void AppendJsonString(std::string& AOut, std::string_view AText) {
    const auto* at = reinterpret_cast<const unsigned char*>(AText.data());
    const auto* end = at + AText.size();
    AOut += '"';
    while (at < end) {
        const auto* run = at;
        while (at < end && kPlainByte[*at])
            ++at;
        AOut.append(reinterpret_cast<const char*>(run), at - run);
        if (at == end)
            break;
        const unsigned char c = *at;
        if (c >= 0x80) {
            char32_t codePoint;
            at += DecodeUtf8(at, end, codePoint);
            AppendCodePoint(AOut, codePoint);
            continue;
        }
        ++at;
        switch (c) {
            case '"':
                AOut += "\\\"";
                break;
            case '\\':
                AOut += "\\\\";
                break;
            case '/':
                AOut += "\\/";
                break;
            case '\b':
                AOut += "\\b";
                break;
            case '\t':
                AOut += "\\t";
                break;
            case '\n':
                AOut += "\\n";
                break;
            case '\f':
                AOut += "\\f";
                break;
            case '\r':
                AOut += "\\r";
                break;
            default:
                AppendUnit(AOut, c);
                break;
        }
    }
    AOut += '"';
}

void AppendJsonText(std::string& AOut, const Json& AValue) {
    TextWriter(AOut, 0).Write(AValue);
}

std::string JsonToText(const Json& AValue) {
    std::string text;
    AppendJsonText(text, AValue);
    return text;
}

std::string JsonToIndentedText(const Json& AValue, int AIndent) {
    std::string text;
    TextWriter(text, AIndent < 1 ? 1 : AIndent).Write(AValue);
    return text;
}

}  // namespace mendrake
