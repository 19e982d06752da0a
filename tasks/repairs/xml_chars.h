#pragma once

#include <string>
#include <string_view>

namespace mendrake {

// The text without the characters that XML 1.0 does not allow, read as UTF-16 code units: tab,
// line feed, carriage return, U+0020..U+D7FF, U+E000..U+FFFD and the supplementary planes (as a
// valid surrogate pair) stay; the other control characters, U+FFFE, U+FFFF and every surrogate
// unit that is not part of a valid pair go. A lone surrogate takes only itself away, never the
// character after it. The kept units keep their order.
std::u16string RemoveInvalidXmlChars(std::u16string_view text);

// The same for UTF-8 text, as the database hands it over. A byte sequence that is not UTF-8 is
// read as U+FFFD (one per maximal ill-formed part), so the result is always valid UTF-8.
std::string RemoveInvalidXmlChars(std::string_view utf8);

// The conversions behind it, exposed for the tests.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace mendrake
