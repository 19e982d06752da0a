// Which bytes are UTF-8 characters, as RFC 3629 and the Unicode standard's table of well-formed
// byte sequences (Table 3-7) define them, and the replacement of an ill-formed part by U+FFFD
// one maximal subpart at a time (Unicode, "U+FFFD Substitution of Maximal Subparts"). The JSON
// writer and reader, the text shown on a screen and the XML cleaner all read UTF-8 through
// this one decoder.
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace mendrake {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// The text read character by character: "U+XXXX" for a character, "badN" for an ill-formed
// part of N bytes.
std::string Decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = DecodeUtf8(text, i);
        char piece[16];
        if (c.valid)
            std::snprintf(piece, sizeof piece, "U+%04X", static_cast<unsigned>(c.codePoint));
        else
            std::snprintf(piece, sizeof piece, "bad%zu", c.length);
        if (!c.valid) {
            EXPECT_EQ(static_cast<unsigned>(c.codePoint), 0xFFFDu) << piece;
        }
        out += out.empty() ? "" : " ";
        out += piece;
        i += c.length;
    }
    return out;
}

struct BoundaryCase {
    const char* name;
    std::string bytes;
    const char* decoded;
    std::size_t firstInvalid;  // FindInvalidUtf8
};

const BoundaryCase kBoundaries[] = {
    {"empty", "", "", kNone},
    {"ASCII", "A\x7f", "U+0041 U+007F", kNone},
    {"first of two bytes", "\xc2\x80", "U+0080", kNone},
    {"a C1 control", "\xc2\x9b", "U+009B", kNone},
    {"latin", "caf\xc3\xa9", "U+0063 U+0061 U+0066 U+00E9", kNone},
    {"last of two bytes", "\xdf\xbf", "U+07FF", kNone},
    {"first of three bytes", "\xe0\xa0\x80", "U+0800", kNone},
    {"euro", "\xe2\x82\xac", "U+20AC", kNone},
    {"last before the surrogates", "\xed\x9f\xbf", "U+D7FF", kNone},
    {"first after the surrogates", "\xee\x80\x80", "U+E000", kNone},
    {"last of the basic plane", "\xef\xbf\xbf", "U+FFFF", kNone},
    {"first of four bytes", "\xf0\x90\x80\x80", "U+10000", kNone},
    {"emoji", "\xf0\x9f\x98\x80", "U+1F600", kNone},
    {"last code point", "\xf4\x8f\xbf\xbf", "U+10FFFF", kNone},
    {"lone continuation", "\x80", "bad1", 0},
    {"stray continuation", "a\x80z", "U+0061 bad1 U+007A", 1},
    {"bytes that start nothing", "\xff\xfe", "bad1 bad1", 0},
    {"Latin-1", "caf\xe9", "U+0063 U+0061 U+0066 bad1", 3},
    {"overlong slash", "\xc0\xaf", "bad1 bad1", 0},
    {"overlong of two bytes", "\xc1\xbf", "bad1 bad1", 0},
    {"overlong of three bytes", "\xe0\x9f\xbf", "bad1 bad1 bad1", 0},
    {"overlong of four bytes", "\xf0\x8f\xbf\xbf", "bad1 bad1 bad1 bad1", 0},
    {"first surrogate", "\xed\xa0\x80", "bad1 bad1 bad1", 0},
    {"last surrogate", "x\xed\xbf\xbf", "U+0078 bad1 bad1 bad1", 1},
    {"past U+10FFFF", "\xf4\x90\x80\x80", "bad1 bad1 bad1 bad1", 0},
    {"lead past U+10FFFF", "\xf5\x80\x80\x80", "bad1 bad1 bad1 bad1", 0},
    {"cut short at the end", "a\xe2\x82", "U+0061 bad2", 1},
    {"cut short before ASCII", "\xe2\x82z", "bad2 U+007A", 0},
    {"four bytes cut short",
     "a\xf0\x9f\x98"
     "b",
     "U+0061 bad3 U+0062", 1},
    {"two bytes cut short",
     "\xc3"
     "A",
     "bad1 U+0041", 0},
    {"invalid after eight ASCII bytes", "abcdefgh\xc0",
     "U+0061 U+0062 U+0063 U+0064 U+0065 "
     "U+0066 U+0067 U+0068 bad1",
     8},
};

TEST(Utf8, DecodesEveryBoundaryAsTheStandardDoes) {
    for (const BoundaryCase& c : kBoundaries) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Decoded(c.bytes), c.decoded);
        EXPECT_EQ(FindInvalidUtf8(c.bytes), c.firstInvalid);
    }
}

// Every character of the table written back gives its bytes again.
TEST(Utf8, EncodesTheCharactersOfTheTableToTheirBytes) {
    for (const BoundaryCase& c : kBoundaries) {
        if (c.firstInvalid != kNone)
            continue;
        SCOPED_TRACE(c.name);
        std::string encoded;
        for (std::size_t i = 0; i < c.bytes.size();) {
            const Utf8Char decoded = DecodeUtf8(c.bytes, i);
            AppendUtf8(encoded, decoded.codePoint);
            i += decoded.length;
        }
        EXPECT_EQ(encoded, c.bytes);
    }
}

// RFC 2781's encoding of supplementary code points as UTF-16 pairs, both ways.
TEST(Utf8, SurrogatePairsFollowUtf16) {
    const struct {
        char32_t codePoint;
        char16_t high;
        char16_t low;
    } cases[] = {
        {0x10000, 0xD800, 0xDC00}, {0x10437, 0xD801, 0xDC37},  {0x1F600, 0xD83D, 0xDE00},
        {0x24B62, 0xD852, 0xDF62}, {0x10FFFF, 0xDBFF, 0xDFFF},
    };
    for (const auto& c : cases) {
        const SurrogatePair pair = ToSurrogatePair(c.codePoint);
        SCOPED_TRACE(static_cast<unsigned>(c.codePoint));
        EXPECT_EQ(pair.high, c.high);
        EXPECT_EQ(pair.low, c.low);
        EXPECT_TRUE(IsHighSurrogate(c.high));
        EXPECT_TRUE(IsLowSurrogate(c.low));
        EXPECT_FALSE(IsHighSurrogate(c.low));
        EXPECT_EQ(static_cast<unsigned>(FromSurrogatePair(c.high, c.low)),
                  static_cast<unsigned>(c.codePoint));
        std::u16string units;
        AppendUtf16(units, c.codePoint);
        EXPECT_EQ(units, (std::u16string{c.high, c.low}));
    }
    std::u16string bmp;
    AppendUtf16(bmp, 0xFFFF);
    EXPECT_EQ(bmp, u"\uFFFF");
    EXPECT_FALSE(IsHighSurrogate(0xD7FF));
    EXPECT_FALSE(IsLowSurrogate(0xE000));
}

// "a", "é", "東" and "🙂": one, two, three and four bytes.
TEST(Utf8, PrefixesAndCutsNeverSplitACharacter) {
    const std::string text = "a\xc3\xa9\xe6\x9d\xb1\xf0\x9f\x99\x82";
    const std::size_t prefixes[][2] = {{0, 0}, {1, 1}, {2, 3}, {3, 6}, {4, 10}, {5, 10}};
    for (const auto& [characters, bytes] : prefixes)
        EXPECT_EQ(Utf8PrefixBytes(text, characters), bytes) << characters << " characters";
    const std::size_t cuts[][2] = {{0, 0}, {1, 1}, {2, 1},   {3, 3},  {5, 3},
                                   {6, 6}, {9, 6}, {10, 10}, {99, 10}};
    for (const auto& [limit, bytes] : cuts)
        EXPECT_EQ(Utf8CutBytes(text, limit), bytes) << "at most " << limit << " bytes";
    EXPECT_EQ(Utf8CharCount(text + text + text), 12);
}

}  // namespace
}  // namespace mendrake
