#pragma once

// UTF-8 encoding of one Unicode code point, for the readers that decode escapes (JSON's \u,
// XML's character references, UTF-16 text) into UTF-8; and the count of characters of UTF-8
// text.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace mendrake {

// Appends the code point's UTF-8 bytes. The caller passes a scalar value (no surrogate, at most
// U+10FFFF).
inline void AppendUtf8(std::string& out, char32_t codePoint) {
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

// Unicode characters of UTF-8 text: every byte that does not continue a sequence (10xxxxxx),
// counted eight bytes at a time (the sessions pass counts the long Values of every user).
inline std::int64_t Utf8CharCount(std::string_view text) {
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    std::int64_t continuations = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        // One bit per continuation byte, at the top of its byte; the product adds them up in
        // the top byte (without a population-count instruction on the baseline target).
        const std::uint64_t marks = (word & ~(word << 1) & kHighs) >> 7;
        continuations += static_cast<std::int64_t>((marks * 0x0101010101010101ULL) >> 56);
    }
    for (; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++continuations;
    }
    return static_cast<std::int64_t>(text.size()) - continuations;
}

}  // namespace mendrake
