/*
 * Checks the cipher for stored secrets from the bottom up. Published vectors first pin Blowfish
 * and the RIPEMD-256 key derivation; known answers, round trips and changed inputs then pin the
 * feedback mode built on them. The mode is reached through streams, byte strings and Base64 text,
 * and all three must agree for the same passphrase and suffix. The last tests cover empty input, a
 * missing passphrase and text that is not Base64.
 */
#include "install/stored_secret_cipher.h"

#include <cryptopp/blowfish.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace mendrake {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// 30 printable ASCII characters, like a deployment's passphrase (this one protects nothing).
constexpr std::string_view kPassphrase = "Test-only passphrase 0123456+/";
// A second input to the key beside the passphrase; other tests pass an empty suffix instead.
constexpr std::string_view kDocumentSuffix = "AbCdEfGhIjKl";

// The source takes ownership of the nested filters, so the raw new needs no delete. With true it
// pumps everything during construction, and out is complete when the statement ends.
std::string Unhex(std::string_view hex) {
    std::string out;
    CryptoPP::StringSource(std::string(hex), true,
                           new CryptoPP::HexDecoder(new CryptoPP::StringSink(out)));
    return out;
}

// Writes upper-case digits without separators, so the expected values in this file have to be in
// upper case.
std::string Hex(std::string_view bytes) {
    std::string out;
    CryptoPP::StringSource(std::string(bytes), true,
                           new CryptoPP::HexEncoder(new CryptoPP::StringSink(out)));
    return out;
}

// Lets a long cipher text be pinned by 40 hex digits instead of its full content.
std::string Sha1Hex(std::string_view bytes) {
    // Sized beforehand, because CalculateDigest writes straight into this buffer.
    std::string digest(CryptoPP::SHA1::DIGESTSIZE, '\0');
    CryptoPP::SHA1().CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()),
                                     reinterpret_cast<const CryptoPP::byte*>(bytes.data()),
                                     bytes.size());
    return Hex(digest);
}

// Deterministic bytes covering all 256 values.
std::string Pattern(std::size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    // 131 is odd, so any 256 bytes in a row are all different. With seed 1 the bytes start 7, 138,
    // 13, the last being 269 less 256.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7) % 256);
    return bytes;
}

// Runs the stream form on strings, so its result can be compared with the in-memory forms.
std::string EncryptThroughStreams(const std::string& plain, std::string_view suffix) {
    std::istringstream in(plain);
    std::ostringstream out;
    EncryptStream(in, out, kPassphrase, suffix);
    return out.str();
}

std::string DecryptThroughStreams(const std::string& cipher, std::string_view suffix) {
    std::istringstream in(cipher);
    std::ostringstream out;
    DecryptStream(in, out, kPassphrase, suffix);
    return out.str();
}

// --- The primitives as the mode uses them ------------------------------------------------

struct BlowfishVector {
    // All three are hex. Keys are 8, 16 or 24 bytes long here, while a block is always 8.
    const char* key;
    const char* plain;
    const char* cipher;
};

// Eric Young's published test data: the ECB vectors and the variable-length key schedule.
constexpr BlowfishVector kBlowfishVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"F0E1D2C3B4A59687", "FEDCBA9876543210", "E87A244E2CC85E82"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F", "FEDCBA9876543210", "93142887EE3BE15C"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
};

TEST(StoredSecretCipherPrimitives, BlowfishMatchesPublishedVectors) {
    for (const auto& v : kBlowfishVectors) {
        SCOPED_TRACE(v.key);
        // The key's length is passed on with its bytes, since it takes part in the key schedule
        // and varies between vectors.
        const std::string key = Unhex(v.key);
        const std::string plain = Unhex(v.plain);
        const auto* keyBytes = reinterpret_cast<const CryptoPP::byte*>(key.data());
        CryptoPP::Blowfish::Encryption encryptor(keyBytes, key.size());
        CryptoPP::Blowfish::Decryption decryptor(keyBytes, key.size());

        std::string block(8, '\0');
        encryptor.ProcessBlock(reinterpret_cast<const CryptoPP::byte*>(plain.data()),
                               reinterpret_cast<CryptoPP::byte*>(block.data()));
        EXPECT_EQ(Hex(block), v.cipher);
        // With one argument ProcessBlock works in place: block holds the cipher text before the
        // call and the plain text after it.
        decryptor.ProcessBlock(reinterpret_cast<CryptoPP::byte*>(block.data()));
        EXPECT_EQ(Hex(block), v.plain);
    }
}

// The empty text has a key as well, so DeriveCipherKey itself does not refuse it; the encrypting
// and decrypting calls reject an empty passphrase.
TEST(StoredSecretCipherPrimitives, KeyIsRipemd256OfTheText) {
    // The published RIPEMD-256 test vectors.
    const std::pair<std::string_view, std::string_view> vectors[] = {
        {"", "02BA4C4E5F8ECD1877FC52D64D30E37A2D9774FB1E5D026380AE0168E3C5522D"},
        {"a", "F9333E45D857F5D90A91BAB70A1EBA0CFB1BE4B0783C9ACFCD883A9134692925"},
        {"abc", "AFBD6E228B9D8CBBCEF5CA2D03E6DBA10AC0BC7DCBE4680E1E42D2E975459B65"},
        {"message digest", "87E971759A1CE47A514D5C914C392C9018C7C46BC14465554AFCDF54A5070C0E"},
        {"abcdefghijklmnopqrstuvwxyz",
         "649D3034751EA216776BF9A18ACC81BC7896118A5197968782DD1FD97D8D5133"},
    };
    for (const auto& [text, digest] : vectors) {
        const CipherKey key = DeriveCipherKey(text);
        // Views the 32 key bytes as characters without copying them, which gives 64 hex digits.
        EXPECT_EQ(Hex(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())),
                  digest)
            << '"' << text << '"';
    }
}

// --- Our feedback mode -----------------------------------------------------------------

// Computed once and checked against a separate implementation of the mode written from its
// description over another Blowfish library; a change to any step of the mode breaks these.
TEST(StoredSecretCipher, KnownAnswers) {
    // Two whole blocks and four trailing bytes, empty suffix (the database password's case).
    EXPECT_EQ(EncryptString("Skyfold-DB-Password!", kPassphrase, ""),
              "ZI8BvGUhXZoPhefW049qv8/MvBq=");
    // The 28 Base64 characters carry 20 bytes, exactly the length of the password, as the mode
    // adds no padding of its own.
    EXPECT_EQ(DecryptString("ZI8BvGUhXZoPhefW049qv8/MvBq=", kPassphrase, ""),
              "Skyfold-DB-Password!");

    // A message across three pieces with a partial last block, with a key suffix.
    const std::string cipher = EncryptThroughStreams(Pattern(3 * 8192 + 5), kDocumentSuffix);
    // The message has 24581 bytes: three pieces of 8192 and five more.
    EXPECT_EQ(Sha1Hex(cipher), "F4CDB69665EAD11BC3412C6C74B479CAF925A984");
}

TEST(StoredSecretCipher, RoundTripsKeepTheLength) {
    // Sizes on both sides of the 8-byte block and the 8192-byte piece, where a partial block or a
    // register not carried over would show.
    const std::size_t sizes[] = {0, 1, 7, 8, 9, 16, 8191, 8192, 8193, 8195, 3 * 8192 + 5};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string plain = Pattern(size);
        const std::string cipher = EncryptThroughStreams(plain, kDocumentSuffix);
        // Asserted first, because the cipher text must be as long as the plain text for every
        // size, including zero.
        ASSERT_EQ(cipher.size(), plain.size());
        // Nothing differs in an empty text, and a very short one could match its cipher text by
        // chance, so the check starts at one whole block.
        if (size >= 8) {
            EXPECT_NE(cipher, plain);
        }
        EXPECT_EQ(DecryptThroughStreams(cipher, kDocumentSuffix), plain);

        // In-memory forms give the same bytes as the streams (whole message vs 8192-byte
        // pieces with the register carried across).
        EXPECT_EQ(EncryptBytes(plain, kPassphrase, kDocumentSuffix), cipher);
        // Each form must also read what the other wrote: this decrypts in memory what the streams
        // produced.
        EXPECT_EQ(DecryptBytes(cipher, kPassphrase, kDocumentSuffix), plain);
        EXPECT_EQ(DecryptString(EncryptString(plain, kPassphrase, ""), kPassphrase, ""), plain);
    }
}

TEST(StoredSecretCipher, StreamsWorkFromTheirCurrentPositions) {
    const std::string plain = Pattern(20);
    std::istringstream in("skip" + plain);
    // Skips the four characters of "skip", which must not reach the cipher.
    in.seekg(4);
    std::ostringstream out;
    out << "header:";
    EncryptStream(in, out, kPassphrase, "");
    // A read() that comes up short sets failbit along with eofbit, so the two checks together
    // require that only the end of input is reported.
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(in.fail());  // reaching the end is what was asked for
    // The header already in the output stays as it was, and the cipher text follows it directly.
    EXPECT_EQ(out.str(), "header:" + EncryptBytes(plain, kPassphrase, ""));
}

// The register starts from the same value for each message, so equal first 8 bytes, here
// "SameHead", give equal first 8 cipher bytes under one key. Decryption relies on this fixed
// start: the cipher text has no room for a start value.
TEST(StoredSecretCipher, FixedInitialRegisterGivesEqualFirstBlocks) {
    const std::string a = "SameHead and then one tail";
    const std::string b = "SameHead but another tail!";
    const std::string ca = EncryptBytes(a, kPassphrase, "");
    const std::string cb = EncryptBytes(b, kPassphrase, "");
    EXPECT_EQ(ca.substr(0, 8), cb.substr(0, 8));
    EXPECT_NE(ca.substr(8), cb.substr(8));
}

// This holds for these fixed inputs. Two unrelated cipher bytes can still agree by chance, so
// another passphrase, suffix or pattern may need a different check.
TEST(StoredSecretCipher, DifferentSuffixChangesEveryByte) {
    const std::string plain = Pattern(24);
    const std::string withSuffix = EncryptBytes(plain, kPassphrase, kDocumentSuffix);
    const std::string withoutSuffix = EncryptBytes(plain, kPassphrase, "");
    for (std::size_t i = 0; i < plain.size(); ++i)
        EXPECT_NE(withSuffix[i], withoutSuffix[i]) << i;
    EXPECT_NE(DecryptBytes(withSuffix, kPassphrase, ""), plain);
}

TEST(StoredSecretCipher, ChangedTrailingByteOnlyChangesThePartialBlock) {
    const std::string plain = Pattern(21);  // two whole blocks and five trailing bytes
    std::string changed = plain;
    // Index 18 is the third of the trailing bytes, which stand at 16 to 20; one bit of it is
    // flipped.
    changed[18] ^= 0x01;
    const std::string c1 = EncryptBytes(plain, kPassphrase, "");
    const std::string c2 = EncryptBytes(changed, kPassphrase, "");
    // Bytes 16 and 17 are covered too: within the partial block a byte does not affect those
    // before it.
    EXPECT_EQ(c1.substr(0, 18), c2.substr(0, 18));
    EXPECT_NE(c1[18], c2[18]);
    EXPECT_EQ(DecryptBytes(c2, kPassphrase, ""), changed);
}

// Decrypting with the wrong passphrase raises no error, as nothing in the cipher text tells
// whether the key fits. A caller has to judge the result by its content.
TEST(StoredSecretCipher, WrongPassphraseGivesGarbageOfTheRightLength) {
    const std::string cipher = EncryptString("secret", kPassphrase, "");
    const std::string wrong = DecryptString(cipher, "Another passphrase of 30 chars", "");
    EXPECT_EQ(wrong.size(), 6u);
    EXPECT_NE(wrong, "secret");
}

TEST(StoredSecretCipher, EmptyTextDecryptsWithoutTheCipher) {
    // Not even a passphrase is needed for nothing.
    EXPECT_EQ(DecryptString("", "", ""), "");
    // Empty input is answered before the passphrase is looked at; the same call with any text
    // throws, as the next test shows.
    EXPECT_EQ(EncryptString("", "", ""), "");
}

TEST(StoredSecretCipher, MissingPassphraseIsAProgrammingError) {
    EXPECT_THROW(EncryptBytes("x", "", ""), std::invalid_argument);
    // "AAAA" is valid Base64 for three bytes, so the exception comes from the missing passphrase
    // and not from the format.
    EXPECT_THROW(DecryptString("AAAA", "", ""), std::invalid_argument);
}

TEST(StoredSecretCipher, RejectsTextThatIsNotBase64) {
    const char* invalid[] = {
        "QUJD\n",    // line break
        " QUJD",     // space
        "QUJ",       // incomplete group
        "QU=D",      // padding inside
        "Q===",      // too much padding
        "====",      //
        "QUJD-_==",  // URL-safe alphabet
        "QUJDé===",
    };
    // Decoding is strict: line breaks and spaces are refused, not skipped, and the padding has to
    // complete a group of four.
    for (const char* text : invalid) {
        SCOPED_TRACE(text);
        try {
            DecryptString(text, kPassphrase, kDocumentSuffix);
            // Reached only when the call did not throw. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const StoredSecretFormatError& e) {
            EXPECT_THAT(e.what(), HasSubstr("not valid Base64"));
            // The message may quote neither the stored text nor the passphrase, since errors can
            // end up in places where secrets must not.
            EXPECT_THAT(e.what(), Not(HasSubstr(text)));
            EXPECT_THAT(e.what(), Not(HasSubstr(std::string(kPassphrase))));
        }
    }
    // Padded and unpadded-length forms that are valid.
    EXPECT_EQ(DecryptString(EncryptString("ab", kPassphrase, ""), kPassphrase, "").size(), 2u);
    // Four characters without padding decode to three bytes; the two bytes of "ab" above need one
    // "=".
    EXPECT_EQ(DecryptString("QUJD", kPassphrase, "").size(), 3u);
}

}  // namespace
}  // namespace mendrake
