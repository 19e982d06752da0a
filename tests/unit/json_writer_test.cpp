/*
 * Compares the writer's output with exact expected text, for strings, for other values in compact
 * form and for the indented form. Two tables feed parameterized tests that build a Json value
 * directly and pass it to JsonToText, so no reader can alter or reject the input first. The
 * remaining tests cover line breaks and indentation, and an array nested far deeper than a call
 * per level could be expected to handle.
 */
#include "config/json_writer.h"

#include <gtest/gtest.h>

#include <limits>

namespace mendrake {
namespace {

struct StringCase {
    const char* Name;
    std::string Text;  // UTF-8, possibly ill-formed
    const char* Expected;
};

class JsonStringEscapes : public testing::TestWithParam<StringCase> {};

TEST_P(JsonStringEscapes, WritesPureAsciiWithExactEscapes) {
    // The value is built straight from the bytes, which is how ill-formed UTF-8 gets as far as the
    // writer.
    EXPECT_EQ(JsonToText(Json(GetParam().Text)), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonStringEscapes,
    testing::Values(StringCase{"Plain", "abc 123 ~", R"("abc 123 ~")"},
                    StringCase{"NamedEscapes", "\"\\/\b\t\n\f\r", R"("\"\\\/\b\t\n\f\r")"},
                    StringCase{"OtherControls", std::string("\x01\x1f\0", 3),
                               R"("\u0001\u001f\u0000")"},
                    StringCase{"DeleteStaysRaw", "\x7f", "\"\x7f\""},
                    StringCase{"Latin", "caf\xc3\xa9", R"("caf\u00e9")"},
                    StringCase{"Euro", "\xe2\x82\xac", R"("\u20ac")"},
                    StringCase{"LastOfBmp", "\xef\xbf\xbf", R"("\uffff")"},
                    StringCase{"EmojiAsSurrogatePair", "\xf0\x9f\x98\x80", R"("\ud83d\ude00")"},
                    StringCase{"LastCodePoint", "\xf4\x8f\xbf\xbf", R"("\udbff\udfff")"},
                    StringCase{"StrayContinuation", "a\x80z", R"("a\ufffdz")"},
                    StringCase{"TruncatedBeforeAscii", "\xe2\x82z", R"("\ufffdz")"},
                    StringCase{"EncodedSurrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"}),
    [](const auto& info) { return info.param.Name; });

struct ValueCase {
    const char* Name;
    Json Value;
    const char* Expected;
};

class JsonCompactValues : public testing::TestWithParam<ValueCase> {};

TEST_P(JsonCompactValues, WritesWithoutWhitespace) {
    EXPECT_EQ(JsonToText(GetParam().Value), GetParam().Expected);
}

// Whole doubles keep a fraction, 1.0 rather than 1, so the text still tells them from integers.
// NaN and infinity have no JSON notation and come out as null. Members follow insertion order, z
// before a, and their names are escaped just like string values.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonCompactValues,
    testing::Values(
        ValueCase{"Null", Json(), "null"}, ValueCase{"True", Json(true), "true"},
        ValueCase{"Zero", Json(0), "0"}, ValueCase{"Negative", Json(-12), "-12"},
        ValueCase{"Int64Min", Json(std::numeric_limits<std::int64_t>::min()),
                  "-9223372036854775808"},
        ValueCase{"UInt64Max", Json(std::numeric_limits<std::uint64_t>::max()),
                  "18446744073709551615"},
        ValueCase{"Fraction", Json(1.5), "1.5"}, ValueCase{"ShortestForm", Json(0.1), "0.1"},
        ValueCase{"WholeDoubleStaysDouble", Json(1.0), "1.0"},
        ValueCase{"NegativeZero", Json(-0.0), "-0.0"}, ValueCase{"Exponent", Json(1e300), "1e+300"},
        ValueCase{"NaNHasNoForm", Json(std::numeric_limits<double>::quiet_NaN()), "null"},
        ValueCase{"InfinityHasNoForm", Json(std::numeric_limits<double>::infinity()), "null"},
        ValueCase{"EmptyObject", Json::object(), "{}"},
        ValueCase{"EmptyArray", Json::array(), "[]"},
        ValueCase{"NestedEmpty", Json{{"a", Json::array()}, {"b", Json::object()}},
                  R"({"a":[],"b":{}})"},
        ValueCase{"MembersInInsertionOrder", Json{{"z", 1}, {"a", Json::array({1, "x", nullptr})}},
                  R"({"z":1,"a":[1,"x",null]})"},
        ValueCase{"EscapedMemberName", Json{{"a/\xc3\xa9", 1}}, R"({"a\/\u00e9":1})"}),
    [](const auto& info) { return info.param.Name; });

TEST(JsonIndentedText, OneMemberPerLineWithTheSameEscapes) {
    const Json value = {
        {"name", "\xc3\xa9/"}, {"list", {1, Json::object()}}, {"empty", Json::array()}};
    // Empty arrays and objects stay on one line as [] and {}, and no line break follows the
    // closing brace.
    EXPECT_EQ(JsonToIndentedText(value),
              "{\n"
              "  \"name\": \"\\u00e9\\/\",\n"
              "  \"list\": [\n"
              "    1,\n"
              "    {}\n"
              "  ],\n"
              "  \"empty\": []\n"
              "}");
    EXPECT_EQ(JsonToIndentedText(Json(3)), "3");
}

TEST(JsonCompactText, DeepNestingNeedsNoRecursion) {
    // A writer that called itself once per level could run out of stack at this depth.
    constexpr int kDepth = 200000;
    Json root = Json::array();
    // The pointer moves to each newly added array. It stays valid because every array receives
    // exactly one element, so none of them has to move its contents later. The root is the first
    // level and the loop starts at 1, which gives kDepth levels in all.
    Json* innermost = &root;
    for (int i = 1; i < kDepth; ++i)
        innermost = &innermost->emplace_back(Json::array());
    const std::string text = JsonToText(root);
    EXPECT_EQ(text, std::string(kDepth, '[') + std::string(kDepth, ']'));
}

}  // namespace
}  // namespace mendrake
