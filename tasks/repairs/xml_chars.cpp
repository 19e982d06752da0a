#include "tasks/repairs/xml_chars.h"

#include "platform/utf8.h"

namespace mendrake {
namespace {

bool IsXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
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
    for (std::size_t i = 0; i < utf8.size();) {
        // A broken sequence is one replacement for its maximal part.
        const Utf8Char decoded = DecodeUtf8(utf8, i);
        AppendUtf16(out, decoded.codePoint);
        i += decoded.length;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char16_t unit = utf16[i];
        if (IsHighSurrogate(unit) && i + 1 < utf16.size() && IsLowSurrogate(utf16[i + 1])) {
            AppendUtf8(out, FromSurrogatePair(unit, utf16[i + 1]));
            ++i;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            AppendUtf8(out, kReplacementCharacter);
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
