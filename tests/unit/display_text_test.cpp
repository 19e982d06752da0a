// What a terminal or the window's log is given: nothing it could take for a command. Which bytes
// form valid UTF-8 follows the Unicode standard's table of well-formed byte sequences (RFC 3629).
#include "platform/display_text.h"

#include <gtest/gtest.h>

namespace mendrake {
namespace {

TEST(EscapeForDisplay, ControlsAndBrokenUtf8AreShownAsEscapesAndTheRestStaysAsItIs) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"Affected rows: 3", "Affected rows: 3"},
        {"SQL: \r\nSELECT 1\r\nFROM t", "SQL: \r\nSELECT 1\r\nFROM t"},  // multi-line statements
        {"a\tb\nc", "a\tb\nc"},
        {"DOMAIN\\svc 'x' \"y\"", "DOMAIN\\svc 'x' \"y\""},
        {"Zürich, 東京, 🙂", "Zürich, 東京, 🙂"},
        {"\x1b]0;pwned\x07\x1b[2J", "\\x1B]0;pwned\\x07\\x1B[2J"},
        {"cut\rover", "cut\\x0Dover"},  // a lone carriage return would overwrite the line
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x7f", "\\x7F"},
        {"csi \xc2\x9b"
         "2J",
         "csi \\u009B2J"},                 // U+009B, a one-character CSI
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},  // U+00A0 is no control
        {"bad \xff\xfe end", "bad \\xFF\\xFE end"},
        {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
        {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80"},
        {"too big \xf4\x90\x80\x80", "too big \\xF4\\x90\\x80\\x80"},
        {"cut short \xe6\x9d", "cut short \\xE6\\x9D"},
        {"lone continuation \x80", "lone continuation \\x80"},
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},  // U+10FFFF, the last code point
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeForDisplay(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace mendrake
