#include "tasks/repairs/xml_chars.h"

#include <cstdint>

#include "platform/utf8.h"

namespace mendrake {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

bool IsXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the UTF-8 sequence that starts with `lead`, and the bounds of its second byte
// (the Unicode table of well-formed sequences), or 0 for a byte that starts none.
struct Utf8Lead {
    int length;
    unsigned char low;
    unsigned char high;
};

Utf8Lead LeadOf(unsigned char lead) {
    if (lead < 0x80)
        return {1, 0, 0};
    if (lead >= 0xC2 && lead <= 0xDF)
        return {2, 0x80, 0xBF};
    if (lead == 0xE0)
        return {3, 0xA0, 0xBF};
    if (lead == 0xED)
        return {3, 0x80, 0x9F};  // no encoded surrogates
    if (lead >= 0xE1 && lead <= 0xEF)
        return {3, 0x80, 0xBF};
    if (lead == 0xF0)
        return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3)
        return {4, 0x80, 0xBF};
    if (lead == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

}  // namespace

std::u16string RemoveInvalidXmlChars(std::u16string_view text) {
    std::u16string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            // A pair is always a supplementary code point, which XML allows.
            kept.push_back(unit);
            kept.push_back(text[++i]);
        } else if (!IsHighSurrogate(unit) && !IsLowSurrogate(unit) && IsXmlChar(unit)) {
            kept.push_back(unit);
        }
        // Anything else, a lone surrogate included, goes alone: the unit after a lone surrogate
        // is read on its own merits.
    }
    return kept;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const Utf8Lead info = LeadOf(lead);
        if (info.length == 1) {
            out.push_back(lead);
            ++i;
            continue;
        }
        if (info.length == 0) {
            AppendUtf16(out, kReplacement);
            ++i;
            continue;
        }
        char32_t c = lead & (0xFF >> (info.length + 1));
        std::size_t next = i + 1;
        bool complete = true;
        for (int k = 1; k < info.length; ++k, ++next) {
            if (next >= utf8.size()) {
                complete = false;
                break;
            }
            const auto byte = static_cast<unsigned char>(utf8[next]);
            const unsigned char low = k == 1 ? info.low : 0x80;
            const unsigned char high = k == 1 ? info.high : 0xBF;
            if (byte < low || byte > high) {
                complete = false;
                break;
            }
            c = (c << 6) | (byte & 0x3F);
        }
        // A broken sequence is one replacement for the bytes read so far (its maximal part).
        AppendUtf16(out, complete ? c : kReplacement);
        i = next;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char16_t unit = utf16[i];
        if (IsHighSurrogate(unit) && i + 1 < utf16.size() && IsLowSurrogate(utf16[i + 1])) {
            const char32_t c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                               (static_cast<char32_t>(utf16[++i]) - 0xDC00);
            AppendUtf8(out, c);
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::string RemoveInvalidXmlChars(std::string_view utf8) {
    return Utf16ToUtf8(RemoveInvalidXmlChars(Utf8ToUtf16(utf8)));
}

}  // namespace mendrake
