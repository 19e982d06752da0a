#include "install/stored_secret_cipher.h"

#include <cryptopp/base64.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/filters.h>
#include <cryptopp/misc.h>
#include <cryptopp/ripemd.h>

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>

namespace mendrake {

namespace {

constexpr std::size_t kBlockSize = CryptoPP::Blowfish::BLOCKSIZE;
// Streams go through in pieces of this size; a multiple of the block size, so only the very
// last piece of a message can end in a partial block.
constexpr std::size_t kPieceSize = 8192;
static_assert(kPieceSize % kBlockSize == 0);
static_assert(std::tuple_size_v<CipherKey> <= CryptoPP::Blowfish::MAX_KEYLENGTH);

using Byte = std::uint8_t;

std::uint64_t Load64(const Byte* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void Store64(Byte* p, std::uint64_t v) {
    std::memcpy(p, &v, sizeof v);
}

// The feedback register and the Blowfish encryptor that every message needs: the register
// starts as the encryption of eight 0xFF bytes, and the trailing bytes of a message that
// does not end on a block boundary are enciphered one at a time from it.
class FeedbackState {
  public:
    explicit FeedbackState(const CipherKey& key) : encryptor_(key.data(), key.size()) {
        register_.fill(0xFF);
        encryptor_.ProcessBlock(register_.data());
    }

    FeedbackState(const FeedbackState&) = delete;
    FeedbackState& operator=(const FeedbackState&) = delete;
    ~FeedbackState() { CryptoPP::SecureWipeArray(register_.data(), register_.size()); }

  protected:
    enum class Direction { kEncrypt, kDecrypt };

    // The first byte of the encrypted register; afterwards the register moves one byte to the
    // left, its last byte keeping its old value XORed with the ciphertext byte.
    template <Direction direction>
    Byte TrailingByte(Byte in) {
        std::array<Byte, kBlockSize> keystream;
        encryptor_.ProcessBlock(register_.data(), keystream.data());
        const Byte out = in ^ keystream[0];
        const Byte cipherByte = direction == Direction::kEncrypt ? out : in;
        std::memmove(register_.data(), register_.data() + 1, kBlockSize - 1);
        register_[kBlockSize - 1] ^= cipherByte;
        return out;
    }

    CryptoPP::Blowfish::Encryption encryptor_;
    std::array<Byte, kBlockSize> register_;
};

class MessageEncryptor : public FeedbackState {
  public:
    using FeedbackState::FeedbackState;

    // Encrypts `size` bytes from `in` to `out` (they may be the same buffer). Only the last call
    // of a message may pass a size that is not a multiple of the block size.
    void Process(const Byte* in, Byte* out, std::size_t size) {
        const std::size_t whole = size - size % kBlockSize;
        if (whole > 0) {
            EncryptWholeBlocks(in, out, whole);
        }
        for (std::size_t i = whole; i < size; ++i)
            out[i] = TrailingByte<Direction::kEncrypt>(in[i]);
    }

  private:
    // C = E(P xor F), then F = F xor C. Each block waits on the one before, so the time per
    // block is the latency of the chain. To keep that chain as short as the library allows,
    // the block cipher's own output XOR produces the next block's input directly:
    //   E(P[i] xor F[i]) xor (P[i+1] xor F[i]) = C[i] xor P[i+1] xor F[i] = P[i+1] xor F[i+1],
    // and C[i] and F[i+1] are recovered beside the chain instead of on it.
    void EncryptWholeBlocks(const Byte* in, Byte* out, std::size_t size) {
        std::uint64_t feedback = Load64(register_.data());
        Byte input[kBlockSize];
        Store64(input, Load64(in) ^ feedback);
        const std::size_t last = size - kBlockSize;
        for (std::size_t i = 0; i < last; i += kBlockSize) {
            const std::uint64_t lookahead = Load64(in + i + kBlockSize) ^ feedback;
            Byte lookaheadBytes[kBlockSize];
            Store64(lookaheadBytes, lookahead);
            encryptor_.ProcessAndXorBlock(input, lookaheadBytes, input);
            const std::uint64_t cipherBlock = Load64(input) ^ lookahead;
            Store64(out + i, cipherBlock);
            feedback ^= cipherBlock;
        }
        encryptor_.ProcessBlock(input, out + last);
        Store64(register_.data(), feedback ^ Load64(out + last));
    }
};

class MessageDecryptor : public FeedbackState {
  public:
    explicit MessageDecryptor(const CipherKey& key)
        : FeedbackState(key), decryptor_(key.data(), key.size()) {}

    void Process(const Byte* in, Byte* out, std::size_t size) {
        // Unlike encryption, decryption does not wait on its own output: the register before
        // each block is the XOR of the ciphertext before it. So the registers of a run of blocks
        // are computed first and the library decrypts the whole run and XORs them in one call.
        constexpr std::size_t kRunSize = 512;
        std::array<Byte, kRunSize> registers;
        std::uint64_t feedback = Load64(register_.data());
        const std::size_t whole = size - size % kBlockSize;
        for (std::size_t start = 0; start < whole; start += kRunSize) {
            const std::size_t run = std::min(kRunSize, whole - start);
            for (std::size_t i = 0; i < run; i += kBlockSize) {
                Store64(registers.data() + i, feedback);
                feedback ^= Load64(in + start + i);
            }
            decryptor_.AdvancedProcessBlocks(in + start, registers.data(), out + start, run, 0);
        }
        Store64(register_.data(), feedback);
        for (std::size_t i = whole; i < size; ++i)
            out[i] = TrailingByte<Direction::kDecrypt>(in[i]);
    }

  private:
    CryptoPP::Blowfish::Decryption decryptor_;
};

// Wipes the derived key when the message is done.
class ScopedKey {
  public:
    ScopedKey(std::string_view passphrase, std::string_view keySuffix) {
        if (passphrase.empty()) {
            throw std::invalid_argument(
                "DEV: the stored-secret cipher was called without the deployment passphrase");
        }
        std::string text;
        text.reserve(passphrase.size() + keySuffix.size());
        text.append(passphrase).append(keySuffix);
        key_ = DeriveCipherKey(text);
        CryptoPP::SecureWipeArray(text.data(), text.size());
    }
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;
    ~ScopedKey() { CryptoPP::SecureWipeArray(key_.data(), key_.size()); }

    const CipherKey& Get() const { return key_; }

  private:
    CipherKey key_{};
};

template <class Cipher>
void TransformStream(std::istream& source, std::ostream& destination, std::string_view passphrase,
                     std::string_view keySuffix) {
    ScopedKey key(passphrase, keySuffix);
    Cipher cipher(key.Get());
    std::array<char, kPieceSize> piece;
    for (;;) {
        source.read(piece.data(), piece.size());
        const auto size = static_cast<std::size_t>(source.gcount());
        if (source.bad())
            throw std::ios_base::failure("Reading the stored secret failed");
        auto* bytes = reinterpret_cast<Byte*>(piece.data());
        // A short piece only comes at the end of the source, so the message's partial block
        // (if any) is always in the last piece.
        cipher.Process(bytes, bytes, size);
        if (size > 0)
            destination.write(piece.data(), static_cast<std::streamsize>(size));
        if (!destination)
            throw std::ios_base::failure("Writing the stored secret failed");
        if (size < piece.size())
            break;
    }
    // Reaching the end of the source is what was asked for, not a failure of the stream.
    if (source.eof())
        source.clear(std::ios_base::eofbit);
    CryptoPP::SecureWipeArray(piece.data(), piece.size());
}

template <class Cipher>
std::string TransformBytes(std::string_view in, std::string_view passphrase,
                           std::string_view keySuffix) {
    ScopedKey key(passphrase, keySuffix);
    Cipher cipher(key.Get());
    std::string out(in.size(), '\0');
    cipher.Process(reinterpret_cast<const Byte*>(in.data()), reinterpret_cast<Byte*>(out.data()),
                   in.size());
    return out;
}

bool IsBase64Digit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Strict RFC 4648: groups of four digits, "=" only as one or two final padding characters.
// (The library's decoder would silently skip anything outside the alphabet.)
bool IsStrictBase64(std::string_view text) {
    if (text.size() % 4 != 0)
        return false;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    return std::all_of(text.begin(), text.end() - static_cast<std::ptrdiff_t>(padding),
                       IsBase64Digit);
}

}  // namespace

CipherKey DeriveCipherKey(std::string_view passphraseAndSuffix) {
    // Text is UTF-8 throughout and the passphrase and suffixes are ASCII: one byte per
    // character, as the suite's components derive the key.
    CipherKey key;
    CryptoPP::RIPEMD256 hash;
    static_assert(CryptoPP::RIPEMD256::DIGESTSIZE == std::tuple_size_v<CipherKey>);
    hash.CalculateDigest(key.data(), reinterpret_cast<const Byte*>(passphraseAndSuffix.data()),
                         passphraseAndSuffix.size());
    return key;
}

void DecryptStream(std::istream& source, std::ostream& destination, std::string_view passphrase,
                   std::string_view keySuffix) {
    TransformStream<MessageDecryptor>(source, destination, passphrase, keySuffix);
}

void EncryptStream(std::istream& source, std::ostream& destination, std::string_view passphrase,
                   std::string_view keySuffix) {
    TransformStream<MessageEncryptor>(source, destination, passphrase, keySuffix);
}

std::string DecryptBytes(std::string_view cipherBytes, std::string_view passphrase,
                         std::string_view keySuffix) {
    return TransformBytes<MessageDecryptor>(cipherBytes, passphrase, keySuffix);
}

std::string EncryptBytes(std::string_view plainBytes, std::string_view passphrase,
                         std::string_view keySuffix) {
    return TransformBytes<MessageEncryptor>(plainBytes, passphrase, keySuffix);
}

std::string DecryptString(std::string_view base64Text, std::string_view passphrase,
                          std::string_view keySuffix) {
    if (base64Text.empty())
        return {};
    if (!IsStrictBase64(base64Text)) {
        throw StoredSecretFormatError("The stored secret is not valid Base64 text");
    }
    std::string cipherBytes;
    CryptoPP::StringSource(reinterpret_cast<const Byte*>(base64Text.data()), base64Text.size(),
                           true,
                           new CryptoPP::Base64Decoder(new CryptoPP::StringSink(cipherBytes)));
    return DecryptBytes(cipherBytes, passphrase, keySuffix);
}

std::string EncryptString(std::string_view plainBytes, std::string_view passphrase,
                          std::string_view keySuffix) {
    if (plainBytes.empty())
        return {};
    const std::string cipherBytes = EncryptBytes(plainBytes, passphrase, keySuffix);
    std::string text;
    CryptoPP::StringSource(cipherBytes, true,
                           new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text),
                                                       /*insertLineBreaks=*/false));
    return text;
}

}  // namespace mendrake
