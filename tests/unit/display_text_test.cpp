// What a terminal or the window's log is given: nothing it could take for a command. Which bytes
// form valid UTF-8 is platform/utf8's decision (its boundary table is in utf8_test); here, how
// each kind of byte is shown.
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
        {"cut short \xe6\x9d", "cut short \\xE6\\x9D"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeForDisplay(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace mendrake
