/*
 * Checks how a parsed JSON value is classified, turned into text or an integer, and reached or
 * changed by a dotted path. Most documents come from literal text through the Parse helper, and
 * the path edits are judged by writing the whole document back with JsonToText, which also shows
 * member order and unwanted changes. The integer rule is tested twice, by a fixed table and by
 * random strings held against a separate reading built on a regular expression and strtoll.
 */
#include "config/json.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <regex>

#include "config/json_reader.h"
#include "config/json_writer.h"

namespace mendrake {
namespace {

// ADD_FAILURE marks the test as failed but does not stop it, so on bad text the caller goes on
// with a default Json value.
Json Parse(std::string_view AText) {
    auto value = ParseJson(AText);
    if (!value)
        ADD_FAILURE() << "not JSON: " << AText;
    return value.value_or(Json());
}

TEST(JsonKinds, KindOfEveryValueAndItsName) {
    const Json values = Parse(R"([null,true,1.5,-3,18446744073709551615,{},[],"s"])");
    // Entries match the array above by position. Both -3 and 18446744073709551615 are stInt:
    // signed and unsigned integers share one kind, and only 1.5 is a double.
    const JsonKind expected[] = {JsonKind::stNull,  JsonKind::stBoolean, JsonKind::stDouble,
                                 JsonKind::stInt,   JsonKind::stInt,     JsonKind::stObject,
                                 JsonKind::stArray, JsonKind::stString};
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(JsonKindOf(values[i]), expected[i]) << i;
    EXPECT_EQ(JsonKindOf(nullptr), JsonKind::stNull);

    const char* names[] = {"stNull",   "stBoolean", "stDouble", "stCurrency", "stInt",
                           "stObject", "stArray",   "stString", "stMethod"};
    // The loop casts 0 up to stMethod to the enum, so names must list the enumerators in numeric
    // order. A new kind needs its name at the same place; one added after stMethod would also need
    // a new loop end.
    for (int k = 0; k <= static_cast<int>(JsonKind::stMethod); ++k)
        EXPECT_EQ(JsonKindName(static_cast<JsonKind>(k)), names[k]);
}

TEST(JsonForms, TextAndIntegerForms) {
    struct Case {
        const char* Json;
        std::string Text;
        std::int64_t Integer;
    };
    // A string gives its bare content as text, other values their compact JSON. Doubles are cut
    // toward zero, so -2.9 gives -2, and whatever is no whole number or lies outside the signed
    // 64-bit range gives 0, as 9223372036854775808 does, one past the maximum. The last row has an
    // embedded NUL, so its expected text needs the explicit length 2; reading it as a C string
    // would wrongly give 5.
    const Case cases[] = {
        {R"("a/b")", "a/b", 0},
        {R"("12")", "12", 12},
        {R"("+7")", "+7", 7},
        {R"("-7")", "-7", -7},
        {R"(" 7")", " 7", 0},
        {R"("7x")", "7x", 0},
        {"12", "12", 12},
        {"-12", "-12", -12},
        {"2.9", "2.9", 2},
        {"-2.9", "-2.9", -2},
        {"1e300", "1e+300", 0},
        {"18446744073709551615", "18446744073709551615", 0},
        {"true", "true", 1},
        {"false", "false", 0},
        {"null", "null", 0},
        {R"({"a":"\u00e9"})", R"({"a":"\u00e9"})", 0},
        {"[1]", "[1]", 0},
        // One optional sign, then digits.
        {R"("+-5")", "+-5", 0},
        {R"("-+5")", "-+5", 0},
        {R"("++5")", "++5", 0},
        {R"("--5")", "--5", 0},
        {R"("+")", "+", 0},
        {R"("-")", "-", 0},
        {R"("")", "", 0},
        {R"("-0")", "-0", 0},
        {R"("+9223372036854775807")", "+9223372036854775807", 9223372036854775807},
        {R"("-9223372036854775808")", "-9223372036854775808",
         std::numeric_limits<std::int64_t>::min()},
        {R"("9223372036854775808")", "9223372036854775808", 0},
        {R"("5\u0000")", std::string("5\0", 2), 0},
    };
    for (const Case& c : cases) {
        const Json value = Parse(c.Json);
        EXPECT_EQ(JsonAsText(value), c.Text) << c.Json;
        EXPECT_EQ(JsonAsInteger(value), c.Integer) << c.Json;
    }
}

// Strings drawn from sign, digit and other characters against a reading made independently of
// the code: an optional sign and digits, converted with strtoll and its range report.
TEST(JsonForms, IntegerFormOfRandomStrings) {
    // The fixed seed makes each run draw the same strings, so a failure can be repeated.
    std::mt19937_64 random(5150);
    // Gives a number from 0 to ACount - 1; ACount must not be zero, as it is the divisor.
    auto pick = [&](std::uint64_t ACount) { return random() % ACount; };
    const std::string alphabet = "+-0123456789 x.";
    const std::regex integer("[+-]?[0-9]+");
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Every third round takes a random 64-bit number and shifts it right by 0 to 63 bits. The
        // shift keeps the sign, so the results range from nineteen digits down to 0 or -1.
        if (round % 3 == 0) {
            // Whole numbers of every length, near the ends of the range as well.
            const auto number = static_cast<std::int64_t>(random()) >> pick(64);
            text = (number >= 0 && pick(2) == 0 ? "+" : "") + std::to_string(number);
        } else {
            // Draws 0 to 21 characters, so the empty string and digit runs too long for 64 bits
            // can both occur.
            for (auto n = pick(22); n > 0; --n)
                text += alphabet[pick(alphabet.size())];
        }
        std::int64_t expected = 0;
        // The whole string has to match before strtoll sees it, because strtoll skips leading
        // spaces and stops at the first foreign character: it would read " 7" and "7x" as 7, where
        // 0 is expected.
        if (std::regex_match(text, integer)) {
            // strtoll sets errno on a range error but does not reset it on success, so a value
            // left from an earlier round would be mistaken for an overflow.
            errno = 0;
            const long long value = std::strtoll(text.c_str(), nullptr, 10);
            // On overflow strtoll returns the nearest limit, while the integer form is expected to
            // be 0.
            expected = errno == ERANGE ? 0 : value;
        }
        EXPECT_EQ(JsonAsInteger(Json(text)), expected) << text;
    }
}

TEST(JsonPaths, FindFollowsMembersByExactName) {
    const Json doc = Parse(R"({"12":{"V":"[]","v":1},"a.b":2,"":{"":3}})");
    // An ASSERT, since the next line dereferences the same lookup.
    ASSERT_NE(JsonFindPath(doc, "12.V"), nullptr);
    EXPECT_EQ(*JsonFindPath(doc, "12.V"), "[]");
    EXPECT_EQ(*JsonFindPath(doc, "12.v"), 1);
    EXPECT_EQ(JsonFindPath(doc, "12.V.x"), nullptr);  // a string has no members
    EXPECT_EQ(JsonFindPath(doc, "13.V"), nullptr);
    EXPECT_EQ(JsonFindPath(doc, "a.b"), nullptr);  // dots always separate
    // JsonMember takes its argument as one name and does not split it, so it reaches a member
    // whose name contains a dot.
    EXPECT_EQ(*JsonMember(doc, "a.b"), 2);
    EXPECT_EQ(*JsonFindPath(doc, "."), 3);  // empty names are names too
    // Array elements are not members, so an index written as a name finds nothing.
    EXPECT_EQ(JsonMember(Parse("[1]"), "0"), nullptr);
}

TEST(JsonPaths, SetCreatesMissingObjectsAndDeleteRemoves) {
    Json doc = Parse(R"({"7":{"X":1}})");
    ASSERT_TRUE(JsonSetPath(doc, "12.V", "[]"));
    ASSERT_TRUE(JsonSetPath(doc, "7.V", "[]"));
    ASSERT_TRUE(JsonSetPath(doc, "7.X", true));
    // An overwritten member keeps its place, so X still comes before V, and new members go to the
    // end, so 12 follows 7 although it was set first.
    EXPECT_EQ(JsonToText(doc), R"({"7":{"X":true,"V":"[]"},"12":{"V":"[]"}})");

    EXPECT_TRUE(JsonDeletePath(doc, "7.X"));
    // The member went with the call before, so deleting it again reports false, as does a path
    // whose parent is absent.
    EXPECT_FALSE(JsonDeletePath(doc, "7.X"));
    EXPECT_FALSE(JsonDeletePath(doc, "8.X"));
    EXPECT_TRUE(JsonDeletePath(doc, "12"));
    EXPECT_EQ(JsonToText(doc), R"({"7":{"V":"[]"}})");
}

TEST(JsonPaths, SetNeverReplacesAValueThatIsNotAnObject) {
    Json doc = Parse(R"({"12":"text","n":null})");
    EXPECT_FALSE(JsonSetPath(doc, "12.V", "[]"));
    // A null counts as a value in the way, not as a free place for a new object.
    EXPECT_FALSE(JsonSetPath(doc, "n.V", "[]"));
    EXPECT_FALSE(JsonSetPath(doc, "12.V.W", "[]"));
    // The refused calls must leave the document exactly as it was, with no half-built path.
    EXPECT_EQ(JsonToText(doc), R"({"12":"text","n":null})");

    Json array = Parse("[]");
    EXPECT_FALSE(JsonSetPath(array, "a", 1));
    EXPECT_FALSE(JsonDeletePath(array, "a"));
}

}  // namespace
}  // namespace mendrake
