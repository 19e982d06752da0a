/*
 * Checks the strict and the lenient JSON reader against fixed texts, against each other and
 * against the writer. A table gives the expected result of both readers for each text, compared in
 * the writer's compact form. RandomJson then builds values that are written in several spellings
 * and must read back equal, and a 0 byte put into the same text must make both readers refuse it.
 * The last test looks at ReadJson, which also tells why a text gave no value.
 */
#include "config/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "config/json_writer.h"

namespace mendrake {
namespace {

// Expected compact text of each reading, or nullptr when the text must give no value.
struct ReadCase {
    // Becomes part of the generated test name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest demands.
    const char* Name;
    // A std::string and not a char pointer, because some texts hold a 0 byte and are built with an
    // explicit length.
    std::string Text;
    const char* Strict;
    const char* Lenient;
};

std::string Show(const std::optional<Json>& AValue) {
    return AValue ? JsonToText(*AValue) : std::string("(no value)");
}

class JsonReading : public testing::TestWithParam<ReadCase> {};

TEST_P(JsonReading, StrictAndLenient) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(Show(ParseJson(c.Text)), c.Strict ? c.Strict : "(no value)");
    EXPECT_EQ(Show(ParseJsonLenient(c.Text)), c.Lenient ? c.Lenient : "(no value)");
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonReading,
    testing::Values(
        ReadCase{"Object", R"( {"b":1, "a":[true,null,"x"]} )", R"({"b":1,"a":[true,null,"x"]})",
                 R"({"b":1,"a":[true,null,"x"]})"},
        ReadCase{"BareNumber", " 12 ", "12", "12"},
        ReadCase{"BareString", R"("x")", R"("x")", R"("x")"},
        ReadCase{"EmptyContainers", R"({"a":{},"b":[]})", R"({"a":{},"b":[]})",
                 R"({"a":{},"b":[]})"},
        ReadCase{"NumberForms", "[-0,1.50,1e2,18446744073709551615,-9223372036854775808]",
                 "[0,1.5,100.0,18446744073709551615,-9223372036854775808]",
                 "[0,1.5,100.0,18446744073709551615,-9223372036854775808]"},
        ReadCase{"EscapedSurrogatePair", R"("\ud83d\ude00\u00E9\/")", R"("\ud83d\ude00\u00e9\/")",
                 R"("\ud83d\ude00\u00e9\/")"},
        ReadCase{"RawUtf8", "\"caf\xc3\xa9\"", R"("caf\u00e9")", R"("caf\u00e9")"},
        ReadCase{"Empty", "", nullptr, nullptr}, ReadCase{"Blank", "  \n", nullptr, nullptr},
        ReadCase{"PlainText", "hello", nullptr, nullptr},
        ReadCase{"TwoValues", "{} {}", nullptr, nullptr},
        ReadCase{"Unclosed", R"({"a":1)", nullptr, nullptr},
        ReadCase{"NumberOverflow", "1e999", nullptr, nullptr},
        ReadCase{"LoneSurrogateEscape", R"("\ud800")", nullptr, nullptr},
        ReadCase{"IllFormedUtf8", "\"\xff\"", nullptr, nullptr},
        ReadCase{"RawControlCharacter", "\"a\tb\"", nullptr, nullptr},
        ReadCase{"TrailingCommas", R"({"a":[1,2,],})", nullptr, R"({"a":[1,2]})"},
        ReadCase{"TrailingCommaBeforeComment", "[1, /* end */ ]", nullptr, "[1]"},
        ReadCase{"CommaWithoutValue", "[,]", nullptr, nullptr},
        ReadCase{"DoubleComma", "[1,,2]", nullptr, nullptr},
        ReadCase{"Comments", "// head\n{\"a\": /* inner */ 1 // tail\n}", nullptr, R"({"a":1})"},
        ReadCase{"CommentSeparatesTokens", "1/**/2", nullptr, nullptr},
        ReadCase{"OpenComment", "{} /* open", nullptr, nullptr},
        ReadCase{"SlashesInsideStrings", R"({"u":"http://x/*y*/"})", R"({"u":"http:\/\/x\/*y*\/"})",
                 R"({"u":"http:\/\/x\/*y*\/"})"},
        ReadCase{"SingleQuotes", R"({'k':'it\'s "q" \u00e9'})", nullptr,
                 R"({"k":"it's \"q\" \u00e9"})"},
        ReadCase{"OpenSingleQuote", "['abc]", nullptr, nullptr},
        ReadCase{"UnquotedNames", "{a:1, b_2:{$c:true}, 12:{V:'x'}}", nullptr,
                 R"({"a":1,"b_2":{"$c":true},"12":{"V":"x"}})"},
        ReadCase{"UnquotedValueRefused", "{a:b}", nullptr, nullptr},
        ReadCase{"UnquotedArrayElementRefused", "[a]", nullptr, nullptr},
        ReadCase{"SplitLiteral", "tru e", nullptr, nullptr},
        // A raw 0 byte is not JSON anywhere; the library would stop reading at it.
        ReadCase{"NulAfterNumber", std::string("1\0x", 3), nullptr, nullptr},
        ReadCase{"NulAfterObject", std::string("{}\0{", 4), nullptr, nullptr},
        ReadCase{"NulAfterArray", std::string("[1]\0\"", 5), nullptr, nullptr},
        ReadCase{"NulAtEnd", std::string("true\0", 5), nullptr, nullptr},
        ReadCase{"NulInsideString", std::string("\"a\0b\"", 5), nullptr, nullptr},
        ReadCase{"NulInsideSingleQuotes", std::string("'a\0b'", 5), nullptr, nullptr},
        ReadCase{"NulInsideComment", std::string("/* \0 */ 1", 10), nullptr, nullptr},
        ReadCase{"NulInsideLineComment", std::string("1 // \0", 7), nullptr, nullptr},
        ReadCase{"EscapedNul", R"("a\u0000b")", R"("a\u0000b")", R"("a\u0000b")"}),
    [](const auto& info) { return info.param.Name; });

TEST(JsonReading, DeepNestingNeedsNoRecursion) {
    // One nested call per level could exhaust the stack at this depth, in reading as well as in
    // writing the value back.
    constexpr int kDepth = 200000;
    const std::string text = std::string(kDepth, '[') + std::string(kDepth, ']');
    const auto strict = ParseJson(text);
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(strict.has_value());
    EXPECT_EQ(JsonToText(*strict), text);
    EXPECT_TRUE(ParseJsonLenient(text).has_value());
}

// Random values for the round-trip properties. Strings draw from pieces that the readers and the
// writer treat specially: quotes of both kinds, backslash, comment and separator characters,
// control characters (the 0 byte among them) and UTF-8 of every length.
class RandomJson {
  public:
    // The seed fixes the sequence, so a failing round comes back on the next run with the same
    // standard library.
    explicit RandomJson(std::uint32_t ASeed) : FRandom(ASeed) {}

    // ADepth bounds the recursion: at 0 only the six plain kinds can be drawn, and each array or
    // object passes on one less. Above 0, case 6 is an array and the default branch, reached with
    // 7, is an object.
    Json Value(int ADepth) {
        switch (Pick(ADepth > 0 ? 8 : 6)) {
            case 0:
                return nullptr;
            case 1:
                return Pick(2) == 0;
            case 2:
                // The generator gives 64 unsigned bits, and the cast makes the upper half of them
                // negative.
                return static_cast<std::int64_t>(FRandom());
            case 3:
                // Setting bit 63 gives at least 2^63, which no signed 64-bit integer can hold, so
                // the readers must keep such numbers unsigned.
                return Pick(2) == 0 ? Json(FRandom()) : Json(std::uint64_t{1} << 63 | FRandom());
            case 4: {
                // Subtracting 9e18 from a draw below about 1.8e19 gives both signs. The exponent
                // runs from -160 to 39, so tiny fractions and numbers up to about 5e30 both occur.
                const double number =
                    std::ldexp(static_cast<double>(FRandom()) - 9e18, Pick(200) - 160);
                // JSON has no form for infinity or NaN, so only a finite number can make the round
                // trip.
                return std::isfinite(number) ? Json(number) : Json(0.5);
            }
            case 5:
                return Text();
            case 6: {
                Json array = Json::array();
                // The count is drawn once, from 0 to 4, so empty arrays occur too.
                for (int n = Pick(5); n > 0; --n)
                    array.push_back(Value(ADepth - 1));
                return array;
            }
            default: {
                Json object = Json::object();
                // Two equal names overwrite each other, so the object may end up with fewer
                // members than were drawn.
                for (int n = Pick(5); n > 0; --n)
                    object[Text()] = Value(ADepth - 1);
                return object;
            }
        }
    }

    // Gives 0 to ACount - 1, since the distribution includes both its ends. ACount must be at
    // least 1.
    int Pick(int ACount) { return std::uniform_int_distribution<int>(0, ACount - 1)(FRandom); }

  private:
    // Joins up to five pieces, or none, which makes empty strings and empty member names possible.
    // The multi-byte pieces are whole UTF-8 characters, so any joining of them stays well formed.
    std::string Text() {
        static const char* const kPieces[] = {"a",
                                              "Z",
                                              "0",
                                              " ",
                                              "\"",
                                              "'",
                                              "\\",
                                              "/",
                                              "//",
                                              "/*",
                                              "*/",
                                              ",",
                                              "}",
                                              "]",
                                              ":",
                                              "\t",
                                              "\n",
                                              "\r",
                                              "\x01",
                                              "\x7f",
                                              "\xc3\xa9",
                                              "\xe2\x82\xac",
                                              "\xf0\x9f\x98\x80"};
        std::string text;
        for (int n = Pick(6); n > 0; --n) {
            // The 0 byte is added as a char because, as a piece in the table, it would be a C
            // string of length zero and add nothing.
            if (Pick(12) == 0)
                text += '\0';
            else
                text += kPieces[Pick(static_cast<int>(std::size(kPieces)))];
        }
        return text;
    }

    // Shared by all draws, those of the test body through Pick included, so one draw more or less
    // changes every value after it.
    std::mt19937_64 FRandom;
};

// The compact text with every "\/" written as a bare "/", which is JSON as well: the lenient
// reader must then keep "//" and "/*" inside strings as text.
std::string WithBareSolidus(const std::string& AText) {
    std::string out;
    for (std::size_t i = 0; i < AText.size(); ++i) {
        // An escape is handled as a pair, so the second backslash of an escaped backslash is not
        // taken for the start of another escape. For example, the four characters \\\/ become \\/
        // and still mean a backslash and a solidus.
        if (AText[i] == '\\' && i + 1 < AText.size()) {
            if (AText[i + 1] != '/')
                out += '\\';
            // Steps over the escaped character as well, which the loop must not look at again.
            out += AText[++i];
        } else {
            out += AText[i];
        }
    }
    return out;
}

TEST(JsonReadingProperties, WrittenTextReadsBackAndBothReadersAgree) {
    RandomJson random(20240305);
    for (int round = 0; round < 400; ++round) {
        const Json value = random.Value(4);
        const std::string compact = JsonToText(value);
        for (const std::string& text :
             {compact, JsonToIndentedText(value), WithBareSolidus(compact)}) {
            const auto strict = ParseJson(text);
            ASSERT_TRUE(strict.has_value()) << text;
            EXPECT_EQ(*strict, value) << text;
            const auto lenient = ParseJsonLenient(text);
            ASSERT_TRUE(lenient.has_value()) << text;
            EXPECT_EQ(*lenient, *strict) << text;
        }
        // A raw 0 byte anywhere makes the text no JSON at all.
        for (int n = 0; n < 3; ++n) {
            std::string broken = compact;
            // The upper bound is size + 1, so the byte can also land after the last character,
            // where a complete value has already been read.
            broken.insert(
                static_cast<std::size_t>(random.Pick(static_cast<int>(broken.size()) + 1)), 1,
                '\0');
            EXPECT_FALSE(ParseJson(broken).has_value()) << compact;
            EXPECT_FALSE(ParseJsonLenient(broken).has_value()) << compact;
        }
    }
}

// A stored document that cannot be read must not look like no document at all: the settings
// work writes defaults only over nothing.
TEST(JsonReadErrors, TellEmptyFromUnreadable) {
    struct Case {
        const char* name;
        std::string text;
        JsonReadError error;
        // Position of the first ill-formed byte. It is compared only for NotUtf8, and the 0 in the
        // other rows is a filler.
        std::size_t offset;
    };
    // In the Latin-1 row nine bytes, {"a":"caf, come before the bad one, hence 9. The surrogate is
    // encoded in three bytes, which UTF-8 forbids, and is reported at its first byte. Blanks alone
    // count as Empty, and "{a:1}", which the lenient reader accepts, is a Syntax error here.
    const Case cases[] = {
        {"document", R"({"a":"café"})", JsonReadError::None, 0},
        {"raw UTF-8", "[\"caf\xc3\xa9\"]", JsonReadError::None, 0},
        {"nothing", "", JsonReadError::Empty, 0},
        {"blanks", " \r\n\t", JsonReadError::Empty, 0},
        {"Latin-1 inside a string", "{\"a\":\"caf\xe9\"}", JsonReadError::NotUtf8, 9},
        {"wrongly decrypted", "\x8f\x12{}", JsonReadError::NotUtf8, 0},
        {"surrogate", "[\"\xed\xa0\x80\"]", JsonReadError::NotUtf8, 2},
        {"NUL", std::string("{}\0", 3), JsonReadError::NulByte, 0},
        {"not JSON", "{a:1}", JsonReadError::Syntax, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JsonReadResult result = ReadJson(c.text);
        EXPECT_EQ(result.error, c.error);
        // A value is there exactly when the error is None, so a caller can rely on either.
        EXPECT_EQ(result.value.has_value(), c.error == JsonReadError::None);
        if (c.error == JsonReadError::NotUtf8) {
            EXPECT_EQ(result.errorOffset, c.offset);
        }
        // The readers of before keep their answer: a value or none.
        EXPECT_EQ(ParseJson(c.text).has_value(), result.value.has_value());
    }
}

}  // namespace
}  // namespace mendrake
