#include "config/json_reader.h"

#include <gtest/gtest.h>

#include "config/json_writer.h"

namespace mendrake {
namespace {

// Expected compact text of each reading, or nullptr when the text must give no value.
struct ReadCase {
    const char* Name;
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
        ReadCase{"SplitLiteral", "tru e", nullptr, nullptr}),
    [](const auto& info) { return info.param.Name; });

TEST(JsonReading, DeepNestingNeedsNoRecursion) {
    constexpr int kDepth = 200000;
    const std::string text = std::string(kDepth, '[') + std::string(kDepth, ']');
    const auto strict = ParseJson(text);
    ASSERT_TRUE(strict.has_value());
    EXPECT_EQ(JsonToText(*strict), text);
    EXPECT_TRUE(ParseJsonLenient(text).has_value());
}

}  // namespace
}  // namespace mendrake
