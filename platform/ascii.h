#pragma once

#include <string>
#include <string_view>

// Letter case and hexadecimal digits of ASCII only: names of tasks, INI keys, services and SQL
// words compare this way whatever the user's locale, and bytes beyond ASCII stay as they are.
namespace mendrake::ascii {

constexpr char ToLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char ToUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string ToLower(std::string_view text);

// Equality ignoring the letter case of ASCII letters only.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// True when `text` begins with `prefix`, ignoring the letter case of ASCII letters.
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);

// The value of a hexadecimal digit in either case, or -1.
constexpr int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The blanks of the C locale: space, tab, line feed, vertical tab, form feed and carriage return.
// INI lines, command output and typed task names may carry any of them at either end.
constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// `text` without leading and trailing blanks; bytes beyond ASCII are never blanks.
constexpr std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

}  // namespace mendrake::ascii
