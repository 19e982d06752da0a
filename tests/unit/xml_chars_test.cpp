/*
 * Pins down which characters RemoveInvalidXmlChars drops, how ill-formed UTF-8 is converted, and
 * when the password prefix setting falls back to its default. The UTF-16 table exercises the
 * filter code unit by code unit; the UTF-8 tests then cover the byte overload and the two
 * converters separately. Inputs are literals, with the ini text parsed from strings, so the tests
 * do not depend on one another.
 */
#include "tasks/repairs/xml_chars.h"

#include <gtest/gtest.h>

#include "platform/ini_file.h"
#include "tasks/repairs/skyfold_view_role.h"

namespace mendrake {
namespace {

// XML 1.0 allows tab, line feed, carriage return, U+0020..U+D7FF, U+E000..U+FFFD and
// U+10000..U+10FFFF; a lone surrogate is no character at all and goes on its own.
TEST(RemoveInvalidXmlChars, Utf16Cases) {
    const struct {
        const char* what;
        std::u16string in;
        std::u16string out;
    } cases[] = {
        {"empty", u"", u""},
        {"tab, line feed, carriage return", u"a\tb\nc\rd", u"a\tb\nc\rd"},
        {"other controls", u"a\u0001b\u001Fc\u0008d\u000Be", u"abcde"},
        {"NUL", std::u16string(u"a\0b", 3), u"ab"},
        {"DEL and C1 controls are characters", u"a\u007F\u0085b", u"a\u007F\u0085b"},
        {"edges of the ranges", u"\u0020\uD7FF\uE000\uFFFD", u"\u0020\uD7FF\uE000\uFFFD"},
        {"U+FFFE and U+FFFF", u"a\uFFFEb\uFFFFc", u"abc"},
        {"surrogate pair", u"x\U0001F600y", u"x\U0001F600y"},
        {"highest code point", u"\U0010FFFF", u"\U0010FFFF"},
        {"lone high surrogate before a letter", {u'a', 0xD800, u'b'}, u"ab"},
        {"lone high surrogate before a tab", {0xD83D, u'\t', u'z'}, u"\tz"},
        {"lone high surrogate at the end", {u'a', u'b', 0xDBFF}, u"ab"},
        {"lone low surrogate", {0xDC00, u'x'}, u"x"},
        {"low before high", {0xDC00, 0xD800}, u""},
        {"high, then a valid pair", {0xD800, 0xD83D, 0xDE00, u'!'}, u"\U0001F600!"},
        {"two lone highs before a control", {0xD800, 0xD801, 0x0001, u'k'}, u"k"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RemoveInvalidXmlChars(std::u16string_view(c.in)), c.out);
    }
}

TEST(RemoveInvalidXmlChars, Utf8TextIsCleanedAsItsUtf16Form) {
    // Some literals are split because a hex escape takes every hex digit that follows: "\x01"
    // joined to "01" would be read as one escape.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"Server\x01"
         "01",
         "Server01"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},  // é and an emoji
        {"a\xEF\xBF\xBE"
         "b\xEF\xBF\xBF",
         "ab"},  // U+FFFE, U+FFFF
        {"\x1B[0m", "[0m"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoveInvalidXmlChars(std::string_view(c.in)), c.out) << c.in;
}

TEST(RemoveInvalidXmlChars, IllFormedUtf8BecomesOneReplacementPerMaximalPart) {
    // The Unicode practice: "\xF0\x9F\x98" is one truncated sequence, "\xC0" and "\xFF" start none.
    EXPECT_EQ(Utf8ToUtf16("a\xF0\x9F\x98"
                          "b"),
              u"a\uFFFDb");
    // After 0xED only 0x80..0x9F may follow, so 0xA0 ends the sequence at once and each of the
    // three bytes yields its own U+FFFD.
    EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // an encoded surrogate
    EXPECT_EQ(Utf16ToUtf8(u"\U0001F600\u00E9"), "\xF0\x9F\x98\x80\xC3\xA9");
}

TEST(SkyfoldViewPasswordPrefix, TakenFromMendrakeIniWhenSet) {
    // Section and key are matched without regard to case, and the blanks around the value are
    // dropped.
    EXPECT_EQ(
        SkyfoldViewPasswordPrefix(IniFile::Parse("[tasks]\nskyfoldviewpasswordprefix = Zq7%\n")),
        "Zq7%");
    // A key that is present but empty counts as not set.
    EXPECT_EQ(SkyfoldViewPasswordPrefix(IniFile::Parse("[Tasks]\nSkyfoldViewPasswordPrefix=\n")),
              kDefaultSkyfoldViewPasswordPrefix);
    EXPECT_EQ(SkyfoldViewPasswordPrefix(IniFile{}), kDefaultSkyfoldViewPasswordPrefix);
    EXPECT_EQ(kDefaultSkyfoldViewPasswordPrefix.size(), 4u);
}

}  // namespace
}  // namespace mendrake
