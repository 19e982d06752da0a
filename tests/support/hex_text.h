#pragma once

#include <string>

#include "platform/ascii.h"

namespace mendrake::test {

// Bytes as lower-case hex digits, as the server's encode(..., 'hex') writes them and
// decode(..., 'hex') reads them.
inline std::string ToHex(const std::string& bytes) {
    std::string hex;
    for (unsigned char b : bytes) {
        hex += ascii::kLowerHexDigits[b >> 4];
        hex += ascii::kLowerHexDigits[b & 0x0F];
    }
    return hex;
}

inline std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(ascii::HexValue(hex[i]) * 16 + ascii::HexValue(hex[i + 1]));
    return bytes;
}

}  // namespace mendrake::test
