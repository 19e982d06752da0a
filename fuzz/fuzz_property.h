#pragma once

// What the fuzz programs do when a parser breaks a property: the run ends as on a crash, so
// libFuzzer keeps the input as a reproducer, and the message says which property failed.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace mendrake::fuzz {

// Non-printable bytes as \xNN, so that the message shows a text of any bytes.
inline std::string Printable(std::string_view text, std::size_t maxBytes = 300) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < maxBytes; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b < 0x7f && b != '\\') {
            out += static_cast<char>(b);
        } else {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    if (text.size() > maxBytes)
        out += "...";
    return out;
}

[[noreturn]] inline void PropertyBroken(std::string_view property, std::string_view detail) {
    std::fprintf(stderr, "\n== property broken: %.*s\n", static_cast<int>(property.size()),
                 property.data());
    if (!detail.empty()) {
        const std::string shown = Printable(detail, 2000);
        std::fprintf(stderr, "   %s\n", shown.c_str());
    }
    std::fflush(stderr);
    std::abort();
}

inline void Require(bool holds, std::string_view property, std::string_view detail = {}) {
    if (!holds)
        PropertyBroken(property, detail);
}

}  // namespace mendrake::fuzz
