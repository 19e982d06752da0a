#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace mendrake {

// The cipher of the secrets that the suite stores encrypted: the database user's password and
// the server configuration document. Values written by the suite's other components must
// decrypt here and values written here must be readable by them, so every step is fixed:
// Blowfish with a RIPEMD-256 key, a feedback register that starts as the encryption of eight
// 0xFF bytes, and ciphertext of exactly the plaintext's length (no padding, no header).
//
// The passphrase comes from the deployment settings and is passed in by the caller; the key
// suffix separates the purposes (empty for the database password). Neither ever appears in a
// message of this module.

using CipherKey = std::array<std::uint8_t, 32>;

// Thrown when a stored secret given as text is not valid Base64.
class StoredSecretFormatError : public Error {
  public:
    using Error::Error;
};

// RIPEMD-256 of the text's bytes (passphrase followed by key suffix).
CipherKey DeriveCipherKey(std::string_view passphraseAndSuffix);

// Read `source` from its current position to its end and write the decrypted (encrypted) bytes
// to `destination` at its current position. Throws std::ios_base::failure when a stream fails.
void DecryptStream(std::istream& source, std::ostream& destination, std::string_view passphrase,
                   std::string_view keySuffix);
void EncryptStream(std::istream& source, std::ostream& destination, std::string_view passphrase,
                   std::string_view keySuffix);

// The same on bytes held in memory: one whole message in, as many bytes out.
std::string DecryptBytes(std::string_view cipherBytes, std::string_view passphrase,
                         std::string_view keySuffix);
std::string EncryptBytes(std::string_view plainBytes, std::string_view passphrase,
                         std::string_view keySuffix);

// Decode standard Base64 (RFC 4648 alphabet, "=" padding) and decrypt. An empty text gives an
// empty result; anything that is not valid Base64 throws StoredSecretFormatError.
std::string DecryptString(std::string_view base64Text, std::string_view passphrase,
                          std::string_view keySuffix);

// The exact inverse of DecryptString: encrypt and encode as Base64 without line breaks.
std::string EncryptString(std::string_view plainBytes, std::string_view passphrase,
                          std::string_view keySuffix);

}  // namespace mendrake
