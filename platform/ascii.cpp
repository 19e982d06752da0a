/*
 * Compares and lowers text byte by byte through the header's ToLower for one character, so the
 * result does not depend on the locale.
 */
#include "platform/ascii.h"

#include <algorithm>

namespace mendrake::ascii {

std::string ToLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = ToLower(c);
    return lower;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // The sizes must be compared first: std::equal reads as many characters from the second text
    // as the first one has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ToLower(x) == ToLower(y);
           });
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace mendrake::ascii
