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

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

}  // namespace mendrake::ascii
