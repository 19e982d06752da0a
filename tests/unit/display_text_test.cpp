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

// A statement on one line: -Plan keeps the blanks within a line as the statement is sent; a
// message or a lock wait names it with every run of blanks made one.
TEST(OneLine, LineBreaksAndTheirBlanksBecomeOneBlankAndEverywhereAlsoTheBlanksWithinALine) {
    const struct {
        std::string text;
        std::string atLineBreaks;
        std::string everywhere;
    } cases[] = {
        {"VACUUM FULL", "VACUUM FULL", "VACUUM FULL"},
        {"UPDATE t\n   SET x = 1\n WHERE y", "UPDATE t SET x = 1 WHERE y",
         "UPDATE t SET x = 1 WHERE y"},
        {"UPDATE t  \r\n\t SET x", "UPDATE t SET x", "UPDATE t SET x"},
        {"a\n\n\n  \n b", "a b", "a b"},                                  // empty lines between
        {"SELECT  'a  b',\tc", "SELECT  'a  b',\tc", "SELECT 'a b', c"},  // within a line
        {"\n  SELECT 1\n", "SELECT 1", "SELECT 1"},                       // breaks at the ends
        {"  SELECT 1  ", "  SELECT 1  ", "SELECT 1"},                     // blanks at the ends
        {"a\rb", "a b", "a b"},                                           // a lone carriage return
        {"x\f\vy", "x\f\vy", "x\f\vy"},                                   // no blank or break
        {" \t\r\n ", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OneLine(c.text, OneLineBlanks::AtLineBreaks), c.atLineBreaks) << c.text;
        EXPECT_EQ(OneLine(c.text, OneLineBlanks::Everywhere), c.everywhere) << c.text;
    }
}

}  // namespace
}  // namespace mendrake
