/*
 * Runs the one-pass scanners over literal JSON texts and compares what they return with the result
 * of ParseJson and JsonToText. One parameterized suite covers the kind and length of the top-level
 * value, the other the string found at a dotted path and the compact text around it. Each row of
 * the two tables also states whether an answer is due, so a scan that declines too often fails
 * just as one that answers wrongly does. Rows that expect no answer stop at that check and compare
 * nothing with the tree.
 */
#include "config/json_scan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/json_reader.h"
#include "config/json_writer.h"

namespace mendrake {
namespace {

// The one-pass readings must agree with reading the tree (ParseJson) and writing it (JsonToText)
// wherever they answer; the tree is the reference, the cases say where an answer is expected.

struct TopCase {
    const char* name;
    std::string text;
    // Other stands for valid JSON whose top value is no array, such as an object, a string or
    // null. NoAnswer rows must make the scan return an empty optional.
    enum { Array, Other, NoAnswer } expected;
    // Compared only when the scan reports an array, so the zero in the Other and NoAnswer rows has
    // no effect.
    std::size_t elements;
};

class JsonTopLevelScan : public testing::TestWithParam<TopCase> {};

TEST_P(JsonTopLevelScan, AgreesWithTheTree) {
    const TopCase& c = GetParam();
    const std::optional<JsonTopLevel> top = ScanJsonTopLevel(c.text);
    const std::optional<Json> tree = ParseJson(c.text);
    // A declined text ends the test here without looking at the tree, so these rows say nothing
    // about what ParseJson makes of the same text.
    if (c.expected == TopCase::NoAnswer) {
        EXPECT_FALSE(top.has_value());
        return;
    }
    // Both checks are ASSERTs because the lines below dereference the two optionals.
    ASSERT_TRUE(top.has_value());
    ASSERT_TRUE(tree.has_value()) << "an answer for text the strict reader refuses";
    // The answer is held against the table and then against the tree, so a mistake that the
    // scanner and the reader share still shows up against the table.
    EXPECT_EQ(top->isArray, c.expected == TopCase::Array);
    EXPECT_EQ(top->isArray, tree->is_array());
    if (top->isArray) {
        EXPECT_EQ(top->elements, c.elements);
        EXPECT_EQ(top->elements, tree->size());
    }
}

// The first string of each row becomes part of the test name, so it must be unique and made of
// letters, digits or underscores. NumberForms holds six elements, the last a 1 with thirty zeros,
// too large for 64 bits yet still counted. NulByte passes the length 4 explicitly, since a plain
// literal would end at the NUL and become the valid text [1]. In Sessions the commas inside the
// objects and inner arrays must not count, which leaves 2.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonTopLevelScan,
    testing::Values(
        TopCase{"Sessions",
                R"([{"id":1,"host":"{A-B}","start":"2026-01-01T08:00:00"},{"id":2,"n":[1,[2,3]]}])",
                TopCase::Array, 2},
        TopCase{"EmptyArray", " [ ] ", TopCase::Array, 0},
        TopCase{"NestedArraysCountOnlyTheTop", "[[1,2],[],[[3]]]", TopCase::Array, 3},
        TopCase{"NumberForms",
                "[-0,0.5,1e2,-2.5E-3,18446744073709551615,1" + std::string(30, '0') + "]",
                TopCase::Array, 6},
        TopCase{"EscapesAndRawUtf8",
                "[\"\\ud83d\\ude00\\u00e9\\/\\\"\", \"caf\xc3\xa9\", \"\x7f\"]", TopCase::Array, 3},
        TopCase{"ObjectWithRepeatedName", R"({"a":1,"a":2})", TopCase::Other, 0},
        TopCase{"BareString", R"("[1,2]")", TopCase::Other, 0},
        TopCase{"Literal", " null ", TopCase::Other, 0}, TopCase{"Empty", "", TopCase::NoAnswer, 0},
        TopCase{"TrailingComma", "[1,2,]", TopCase::NoAnswer, 0},
        TopCase{"SingleQuotes", "['a']", TopCase::NoAnswer, 0},
        TopCase{"Comment", "[1 /* x */]", TopCase::NoAnswer, 0},
        TopCase{"TwoValues", "[] []", TopCase::NoAnswer, 0},
        TopCase{"Unclosed", "[{\"a\":1}", TopCase::NoAnswer, 0},
        TopCase{"LeadingZero", "[01]", TopCase::NoAnswer, 0},
        TopCase{"BareFraction", "[1.]", TopCase::NoAnswer, 0},
        TopCase{"NumberOverflow", "[1e999]", TopCase::NoAnswer, 0},
        TopCase{"LoneSurrogate", R"(["\udc00"])", TopCase::NoAnswer, 0},
        TopCase{"HighSurrogateWithoutLow", R"(["\ud800x"])", TopCase::NoAnswer, 0},
        TopCase{"UnknownEscape", R"(["\x41"])", TopCase::NoAnswer, 0},
        TopCase{"RawTab", "[\"a\tb\"]", TopCase::NoAnswer, 0},
        TopCase{"NulByte", std::string("[1]\0", 4), TopCase::NoAnswer, 0},
        TopCase{"IllFormedUtf8", "[\"\xc3\x28\"]", TopCase::NoAnswer, 0},
        TopCase{"Bom", "\xef\xbb\xbf[1]", TopCase::NoAnswer, 0},
        TopCase{"TooDeep", std::string(300, '[') + std::string(300, ']'), TopCase::NoAnswer, 0}),
    [](const testing::TestParamInfo<TopCase>& info) { return info.param.name; });

struct PathCase {
    const char* name;
    std::string text;
    const char* path;
    // Numbers the writer prints otherwise matter only to the compact text.
    enum { Both, StringOnly, Neither } answered;
};

class JsonStringAtPathScan : public testing::TestWithParam<PathCase> {};

// Where it answers, the string is the tree's, and the compact text with the string put back is
// the writer's text of the tree.
TEST_P(JsonStringAtPathScan, AgreesWithTheTree) {
    const PathCase& c = GetParam();
    // Each text is scanned in both modes because asking for the compact text can turn an answer
    // into a refusal: the Decimal row answers for the string alone but not with the text.
    for (const bool compact : {true, false}) {
        SCOPED_TRACE(compact ? "with the compact text" : "the string only");
        const std::optional<JsonAroundString> scan = ScanJsonStringAtPath(c.text, c.path, compact);
        // For a StringOnly row this expects false in the first round and true in the second. The
        // ASSERT keeps a wrong refusal or answer from reaching the comparisons below.
        ASSERT_EQ(scan.has_value(),
                  c.answered == PathCase::Both || (c.answered == PathCase::StringOnly && !compact));
        if (!scan)
            continue;
        const std::optional<Json> tree = ParseJson(c.text);
        ASSERT_TRUE(tree.has_value());
        // The pointer refers into the tree, so the tree has to stay alive and unchanged while
        // member is used.
        const Json* member = JsonFindPath(*tree, c.path);
        ASSERT_TRUE(member != nullptr && member->is_string());
        EXPECT_EQ(scan->value, member->get<std::string>());
        if (!compact) {
            // Without the request the compact field has to stay empty, not hold a partly built
            // text.
            EXPECT_EQ(scan->compact, "");
            continue;
        }
        // The offset counts in the compact text as it is without the string, so the insertion
        // works on an untouched copy. The string is quoted by the writer's own AppendJsonString,
        // which lets the result be compared with JsonToText byte for byte.
        std::string written = scan->compact;
        std::string quoted;
        AppendJsonString(quoted, scan->value);
        written.insert(scan->at, quoted);
        EXPECT_EQ(written, JsonToText(*tree));
    }
}

// In a raw literal the backslashes stay in the text, so this is an array already escaped for use
// inside an outer JSON string. Once the outer text is parsed, the value reads
// [{"id":1,"host":"{A/B}"}].
const std::string kSessions = R"([{\"id\":1,\"host\":\"{A\/B}\"}])";

// The StringOnly rows hold numbers whose spelling would not survive the tree: 1.50 would be
// printed as 1.5, and 18446744073709551616 is one more than the largest unsigned 64-bit integer.
// BigUnsigned is that largest integer itself, which is printed digit for digit, so it stays in the
// Both group. SameNameInAnotherObject shows that a name repeats only within one object, not across
// the document.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonStringAtPathScan,
    testing::Values(
        PathCase{"SuiteUser", R"({"1" : {"V" : "User 1"}, "3" : {"V" : ")" + kSessions + R"("}})",
                 "3.V", PathCase::Both},
        PathCase{"MemberFirstAndNestedNeighbours",
                 R"({"3":{"V":"","T":[1,-2,{"x":null}]},"9":{"a":{"b":[true,false]}}})", "3.V",
                 PathCase::Both},
        PathCase{"EscapesTheWriterWritesOtherwise",
                 "{\"n\\u00e9/\":\"a\\/"
                 "b\\u0041\\t\\u001f\xc3\xa9\\ud83d\\ude00\",\"3\":{\"V\":\"\\u00e9\"}}",
                 "3.V", PathCase::Both},
        PathCase{"BigUnsigned", R"({"3":{"V":"x"},"n":18446744073709551615})", "3.V",
                 PathCase::Both},
        PathCase{"SameNameInAnotherObject", R"({"3":{"V":"x"},"4":{"V":"y","3":1}})", "3.V",
                 PathCase::Both},
        // The tree would keep one of the two members: left to the tree.
        PathCase{"RepeatedName", R"({"3":{"V":"x"},"3":{"V":"y"}})", "3.V", PathCase::Neither},
        PathCase{"RepeatedNameElsewhere", R"({"3":{"V":"x"},"4":{"a":1,"a":2}})", "3.V",
                 PathCase::Neither},
        // The same names written with an escape: the names, not their spellings, repeat.
        PathCase{"RepeatedNameInDisguise", R"({"3":{"V":"x"},"\u0033":{"V":"y"}})", "3.V",
                 PathCase::Neither},
        PathCase{"RepeatedInnerNameInDisguise", R"({"3":{"V":"x","\u0056":"y"}})", "3.V",
                 PathCase::Neither},
        PathCase{"Decimal", R"({"3":{"V":"x"},"n":1.50})", "3.V", PathCase::StringOnly},
        PathCase{"NegativeZero", R"({"3":{"V":"x"},"n":-0})", "3.V", PathCase::StringOnly},
        PathCase{"BeyondSixtyFourBits", R"({"3":{"V":"x"},"n":18446744073709551616})", "3.V",
                 PathCase::StringOnly},
        // The path is not there as a string.
        PathCase{"NoMember", R"({"1":{"V":"x"}})", "3.V", PathCase::Neither},
        PathCase{"MemberIsNoObject", R"({"3":"V"})", "3.V", PathCase::Neither},
        PathCase{"ValueIsNoString", R"({"3":{"V":[]}})", "3.V", PathCase::Neither},
        PathCase{"RootIsNoObject", R"([{"3":{"V":"x"}}])", "3.V", PathCase::Neither},
        PathCase{"Relaxed", R"({'3':{"V":"x"}})", "3.V", PathCase::Neither},
        PathCase{"TrailingText", R"({"3":{"V":"x"}} x)", "3.V", PathCase::Neither}),
    [](const testing::TestParamInfo<PathCase>& info) { return info.param.name; });

}  // namespace
}  // namespace mendrake
