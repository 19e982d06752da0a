/*
 * Decodes, checks, measures and encodes UTF-8, and converts supplementary code points to and from
 * UTF-16 pairs. The validity check relies on the strict decoder, while the two length functions
 * look only at continuation bits and so accept ill-formed text too. The functions keep no state.
 */
#include "platform/utf8.h"

namespace mendrake {
namespace {

bool IsContinuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

// Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 0x82, then 0x20AC, with
// length 3.
Utf8Char DecodeUtf8(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {lead, 1, true};
    // The Unicode standard's table of well-formed sequences: the lead byte gives the length,
    // and the range of the second byte excludes overlong forms (E0, F0), surrogates (ED) and
    // values beyond U+10FFFF (F4).
    std::size_t length = 0;
    // The narrowed limits hold for the second byte only; the loop's step sets them back to 80..BF
    // for later bytes.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t codePoint = 0;
    // C0 and C1 are left out because they could only start overlong forms of values below 0x80.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return {kReplacementCharacter, 1, false};
    }
    for (std::size_t taken = 1; taken < length; ++taken, low = 0x80, high = 0xBF) {
        // The offending byte is not consumed: E2 82 41 reports length 2, and the next call reads
        // 41 as "A".
        if (at + taken >= text.size() || byte(taken) < low || byte(taken) > high)
            return {kReplacementCharacter, taken, false};
        codePoint = (codePoint << 6) | (byte(taken) & 0x3F);
    }
    return {codePoint, length, true};
}

std::size_t FindInvalidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Stored documents are nearly all ASCII: eight bytes at a time while no byte has its top
        // bit set.
        std::uint64_t word;
        if (text.size() - i >= sizeof word) {
            std::memcpy(&word, text.data() + i, sizeof word);
            // A set top bit in any byte sends just one character to the decoder; the fast path is
            // tried again after it.
            if ((word & 0x8080808080808080ULL) == 0) {
                i += sizeof word;
                continue;
            }
        }
        const Utf8Char c = DecodeUtf8(text, i);
        if (!c.valid)
            return i;
        i += c.length;
    }
    return std::string_view::npos;
}

// A stray continuation byte at the start counts as a character. For C3 A9 61 and one character the
// result is 2.
std::size_t Utf8PrefixBytes(std::string_view text, std::size_t characters) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < text.size() && count < characters; ++count) {
        ++i;
        while (i < text.size() && IsContinuation(text[i]))
            ++i;
    }
    return i;
}

std::size_t Utf8CutBytes(std::string_view text, std::size_t maxBytes) {
    if (maxBytes >= text.size())
        return text.size();
    std::size_t cut = maxBytes;
    // text[cut] is the first byte left out; if it continues a sequence, the cut moves back to that
    // sequence's start. 61 C3 A9 cut to 2 bytes gives 1.
    while (cut > 0 && IsContinuation(text[cut]))
        --cut;
    return cut;
}

void AppendUtf8(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00. A value below 0x10000
// would wrap around.
SurrogatePair ToSurrogatePair(char32_t codePoint) {
    const char32_t v = codePoint - 0x10000;
    return {static_cast<char16_t>(0xD800 + (v >> 10)), static_cast<char16_t>(0xDC00 + (v & 0x3FF))};
}

// Nothing is checked here: the caller must pass a high and then a low surrogate.
char32_t FromSurrogatePair(char32_t high, char32_t low) {
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

void AppendUtf16(std::u16string& out, char32_t codePoint) {
    if (codePoint < 0x10000) {
        out.push_back(static_cast<char16_t>(codePoint));
        return;
    }
    const SurrogatePair pair = ToSurrogatePair(codePoint);
    out.push_back(pair.high);
    out.push_back(pair.low);
}

}  // namespace mendrake
