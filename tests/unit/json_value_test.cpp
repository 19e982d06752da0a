#include "config/json.h"

#include <gtest/gtest.h>

#include "config/json_reader.h"
#include "config/json_writer.h"

namespace mendrake {
namespace {

Json Parse(std::string_view AText) {
    auto value = ParseJson(AText);
    if (!value)
        ADD_FAILURE() << "not JSON: " << AText;
    return value.value_or(Json());
}

TEST(JsonKinds, KindOfEveryValueAndItsName) {
    const Json values = Parse(R"([null,true,1.5,-3,18446744073709551615,{},[],"s"])");
    const JsonKind expected[] = {JsonKind::stNull,  JsonKind::stBoolean, JsonKind::stDouble,
                                 JsonKind::stInt,   JsonKind::stInt,     JsonKind::stObject,
                                 JsonKind::stArray, JsonKind::stString};
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(JsonKindOf(values[i]), expected[i]) << i;
    EXPECT_EQ(JsonKindOf(nullptr), JsonKind::stNull);

    const char* names[] = {"stNull",   "stBoolean", "stDouble", "stCurrency", "stInt",
                           "stObject", "stArray",   "stString", "stMethod"};
    for (int k = 0; k <= static_cast<int>(JsonKind::stMethod); ++k)
        EXPECT_EQ(JsonKindName(static_cast<JsonKind>(k)), names[k]);
}

TEST(JsonForms, TextAndIntegerForms) {
    struct Case {
        const char* Json;
        const char* Text;
        std::int64_t Integer;
    };
    const Case cases[] = {
        {R"("a/b")", "a/b", 0}, {R"("12")", "12", 12},
        {R"("+7")", "+7", 7},   {R"("-7")", "-7", -7},
        {R"(" 7")", " 7", 0},   {R"("7x")", "7x", 0},
        {"12", "12", 12},       {"-12", "-12", -12},
        {"2.9", "2.9", 2},      {"-2.9", "-2.9", -2},
        {"1e300", "1e+300", 0}, {"18446744073709551615", "18446744073709551615", 0},
        {"true", "true", 1},    {"false", "false", 0},
        {"null", "null", 0},    {R"({"a":"\u00e9"})", R"({"a":"\u00e9"})", 0},
        {"[1]", "[1]", 0},
    };
    for (const Case& c : cases) {
        const Json value = Parse(c.Json);
        EXPECT_EQ(JsonAsText(value), c.Text) << c.Json;
        EXPECT_EQ(JsonAsInteger(value), c.Integer) << c.Json;
    }
}

TEST(JsonPaths, FindFollowsMembersByExactName) {
    const Json doc = Parse(R"({"12":{"V":"[]","v":1},"a.b":2,"":{"":3}})");
    ASSERT_NE(JsonFindPath(doc, "12.V"), nullptr);
    EXPECT_EQ(*JsonFindPath(doc, "12.V"), "[]");
    EXPECT_EQ(*JsonFindPath(doc, "12.v"), 1);
    EXPECT_EQ(JsonFindPath(doc, "12.V.x"), nullptr);  // a string has no members
    EXPECT_EQ(JsonFindPath(doc, "13.V"), nullptr);
    EXPECT_EQ(JsonFindPath(doc, "a.b"), nullptr);  // dots always separate
    EXPECT_EQ(*JsonMember(doc, "a.b"), 2);
    EXPECT_EQ(*JsonFindPath(doc, "."), 3);  // empty names are names too
    EXPECT_EQ(JsonMember(Parse("[1]"), "0"), nullptr);
}

TEST(JsonPaths, SetCreatesMissingObjectsAndDeleteRemoves) {
    Json doc = Parse(R"({"7":{"X":1}})");
    ASSERT_TRUE(JsonSetPath(doc, "12.V", "[]"));
    ASSERT_TRUE(JsonSetPath(doc, "7.V", "[]"));
    ASSERT_TRUE(JsonSetPath(doc, "7.X", true));
    EXPECT_EQ(JsonToText(doc), R"({"7":{"X":true,"V":"[]"},"12":{"V":"[]"}})");

    EXPECT_TRUE(JsonDeletePath(doc, "7.X"));
    EXPECT_FALSE(JsonDeletePath(doc, "7.X"));
    EXPECT_FALSE(JsonDeletePath(doc, "8.X"));
    EXPECT_TRUE(JsonDeletePath(doc, "12"));
    EXPECT_EQ(JsonToText(doc), R"({"7":{"V":"[]"}})");
}

TEST(JsonPaths, SetNeverReplacesAValueThatIsNotAnObject) {
    Json doc = Parse(R"({"12":"text","n":null})");
    EXPECT_FALSE(JsonSetPath(doc, "12.V", "[]"));
    EXPECT_FALSE(JsonSetPath(doc, "n.V", "[]"));
    EXPECT_FALSE(JsonSetPath(doc, "12.V.W", "[]"));
    EXPECT_EQ(JsonToText(doc), R"({"12":"text","n":null})");

    Json array = Parse("[]");
    EXPECT_FALSE(JsonSetPath(array, "a", 1));
    EXPECT_FALSE(JsonDeletePath(array, "a"));
}

}  // namespace
}  // namespace mendrake
