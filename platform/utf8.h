#pragma once

// UTF-8 and UTF-16 as the Unicode standard defines them (RFC 3629 for UTF-8): one place that
// decides which byte sequences are characters, so the JSON writer and reader, the text shown on
// a screen and the XML cleaner agree on every boundary (overlong forms, encoded surrogates,
// values beyond U+10FFFF and cut sequences are never characters).

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace mendrake {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// One character read from UTF-8 text.
struct Utf8Char {
    // The code point; U+FFFD when the bytes are not a character.
    char32_t codePoint;
    // The bytes taken: the whole sequence, or, when ill-formed, its maximal well-formed start
    // (at least one byte), so that a reader replacing each with U+FFFD follows the standard's
    // "maximal subpart" practice.
    std::size_t length;
    bool valid;
};

// The character that starts at byte `at` (which is below text.size()).
Utf8Char DecodeUtf8(std::string_view text, std::size_t at);

// The offset of the first byte that does not start a valid character, or npos when the whole
// text is UTF-8.
std::size_t FindInvalidUtf8(std::string_view text);

// The byte length of the first `characters` characters. A character is a byte that does not
// continue a sequence (10xxxxxx) with the continuation bytes after it; the text need not be
// valid, and a sequence is never split.
std::size_t Utf8PrefixBytes(std::string_view text, std::size_t characters);

// The longest length of at most `maxBytes` that does not split a sequence (for limits counted in
// bytes: a kernel's thread name, a stored text's size).
std::size_t Utf8CutBytes(std::string_view text, std::size_t maxBytes);

// Appends the code point's UTF-8 bytes. The caller passes a scalar value (no surrogate, at most
// U+10FFFF).
void AppendUtf8(std::string& out, char32_t codePoint);

inline bool IsHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
inline bool IsLowSurrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The UTF-16 pair of a supplementary code point (U+10000 to U+10FFFF), and back.
struct SurrogatePair {
    char16_t high;
    char16_t low;
};
SurrogatePair ToSurrogatePair(char32_t codePoint);
char32_t FromSurrogatePair(char32_t high, char32_t low);

// Appends the code point's UTF-16 units (a pair above U+FFFF).
void AppendUtf16(std::u16string& out, char32_t codePoint);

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
