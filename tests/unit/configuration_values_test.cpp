// Reading and writing simple property values: every conversion, and what a refused value does.

#include <gtest/gtest.h>

#include "config/json_reader.h"
#include "config/json_writer.h"
#include "configuration_test_classes.h"

namespace mendrake {
namespace {

using namespace testing_classes;
using namespace std::chrono;

// A sample whose every value differs from the empty one, so that "unchanged" shows.
std::shared_ptr<TSample> FilledSample() {
    auto sample = TSample::Create();
    // Loads without clearing, so Inner and Items stay as Create made them. Color 1 is clGreen and
    // colors 1 is the set with clRed alone.
    sample->FromJson(*ParseJson(R"({"flag":true,"port":5,"small":5,"mask":5,"color":1,"colors":1,
        "text":"old","ratio":0.5,"tags":["old"],"stamp":"2001-02-03T04:05:06.007Z",
        "day":"2001-02-03","at":"04:05:06.007"})"),
                     false);
    return sample;
}

struct LoadCase {
    const char* Member;
    const char* Json;     // the member's value in the loaded document
    const char* Written;  // the member as written afterwards; "5" etc. = unchanged
};

class ValueLoading : public testing::TestWithParam<LoadCase> {};

// Loads a document with just one member, such as {"port":12}, into a filled sample without
// clearing. A refused value therefore shows as the old one, and the load must not throw.
TEST_P(ValueLoading, ConvertsOrKeepsTheValue) {
    const LoadCase& c = GetParam();
    auto sample = FilledSample();
    const auto document = ParseJson(std::string("{\"") + c.Member + "\":" + c.Json + "}");
    ASSERT_TRUE(document) << c.Json;
    sample->FromJson(*document, false);
    EXPECT_EQ(JsonToText(sample->ToJson(false)[c.Member]), c.Written)
        << c.Member << " = " << c.Json;
}

// The filled flag is true, so an expected "true" covers both a conversion and a kept value.
// Strings are read as JSON text, which lets " 0 " with its spaces count as 0.
INSTANTIATE_TEST_SUITE_P(
    Booleans, ValueLoading,
    testing::Values(LoadCase{"flag", "false", "false"}, LoadCase{"flag", "0", "false"},
                    LoadCase{"flag", "7", "true"}, LoadCase{"flag", R"("false")", "false"},
                    LoadCase{"flag", R"("0")", "false"}, LoadCase{"flag", R"(" 0 ")", "false"},
                    LoadCase{"flag", R"("yes")", "true"}, LoadCase{"flag", "0.0", "true"},
                    LoadCase{"flag", "null", "true"}, LoadCase{"flag", "[false]", "true"},
                    // The text of a string must be JSON as a whole, a 0 byte included.
                    LoadCase{"flag", R"("false\u0000x")", "true"},
                    LoadCase{"flag", R"("0\u0000")", "true"}));

// Values just past the limits are refused, not wrapped: 2147483648 for port and 128 for small both
// leave 5. A number with a fraction part is refused even when whole, as 12.0, and the word true
// counts as 1 only when it is not a string.
INSTANTIATE_TEST_SUITE_P(
    Integers, ValueLoading,
    testing::Values(LoadCase{"port", "12", "12"}, LoadCase{"port", R"("12")", "12"},
                    LoadCase{"port", R"("-12")", "-12"}, LoadCase{"port", "true", "1"},
                    LoadCase{"port", "{}", "5"}, LoadCase{"port", "[12]", "5"},
                    LoadCase{"port", "12.0", "5"}, LoadCase{"port", R"("12.5")", "5"},
                    LoadCase{"port", R"("true")", "5"}, LoadCase{"port", R"("x")", "5"},
                    LoadCase{"port", "null", "5"}, LoadCase{"port", "2147483647", "2147483647"},
                    LoadCase{"port", "2147483648", "5"}, LoadCase{"port", "-2147483649", "5"},
                    LoadCase{"port", "18446744073709551615", "5"}, LoadCase{"small", "127", "127"},
                    LoadCase{"small", "128", "5"}, LoadCase{"small", "-128", "-128"},
                    LoadCase{"port", R"("443\u0000junk")", "5"},
                    LoadCase{"port", R"("443\u0000")", "5"}, LoadCase{"port", R"("+-5")", "5"}));

// Mask follows looser rules than port: -1 wraps to 4294967295, 2.9 is cut to 2, and unreadable
// input stores 0 instead of keeping 5. Enumerations and sets keep their old value when out of
// range; 8 is the bit after the last of three colors.
INSTANTIATE_TEST_SUITE_P(
    UnsignedAndEnumerations, ValueLoading,
    testing::Values(LoadCase{"mask", "4294967295", "4294967295"},
                    LoadCase{"mask", "-1", "4294967295"}, LoadCase{"mask", R"("7")", "7"},
                    LoadCase{"mask", R"("x")", "0"}, LoadCase{"mask", "2.9", "2"},
                    LoadCase{"mask", "{}", "0"}, LoadCase{"color", "2", "2"},
                    LoadCase{"color", "0", "0"}, LoadCase{"color", R"("2")", "2"},
                    LoadCase{"color", "3", "1"}, LoadCase{"color", "-1", "1"},
                    LoadCase{"color", "false", "0"}, LoadCase{"color", R"("clBlue")", "1"},
                    LoadCase{"colors", "7", "7"}, LoadCase{"colors", "8", "1"},
                    LoadCase{"colors", "-1", "1"}, LoadCase{"mask", R"("+7")", "7"},
                    LoadCase{"mask", R"("+-5")", "0"}, LoadCase{"mask", R"("-+5")", "0"},
                    LoadCase{"mask", R"("7\u0000")", "0"}, LoadCase{"color", R"("2\u0000x")", "1"},
                    LoadCase{"colors", R"("7\u0000")", "1"}));

// Numbers and booleans become their text, but objects and arrays do not. Ratio refuses true, which
// port accepts. A single string becomes an array of one, while one unusable element refuses the
// whole array, so "a" is not stored without the rest.
INSTANTIATE_TEST_SUITE_P(
    StringsNumbersArrays, ValueLoading,
    testing::Values(LoadCase{"text", R"("new")", R"("new")"}, LoadCase{"text", "12", R"("12")"},
                    LoadCase{"text", "1.5", R"("1.5")"}, LoadCase{"text", "true", R"("true")"},
                    LoadCase{"text", "{}", R"("old")"}, LoadCase{"text", "[]", R"("old")"},
                    LoadCase{"ratio", "2", "2.0"}, LoadCase{"ratio", "-1.25", "-1.25"},
                    LoadCase{"ratio", R"("3.5")", "3.5"}, LoadCase{"ratio", "true", "0.5"},
                    LoadCase{"ratio", R"("3.5\u0000")", "0.5"},
                    LoadCase{"tags", R"(["a","b"])", R"(["a","b"])"}, LoadCase{"tags", "[]", "[]"},
                    LoadCase{"tags", R"("one")", R"(["one"])"},
                    LoadCase{"tags", "[1,true]", R"(["1","true"])"},
                    LoadCase{"tags", R"(["a",{}])", R"(["old"])"},
                    LoadCase{"tags", "{}", R"(["old"])"}));

// Missing seconds count as zero and a missing time as midnight, but a stamp needs its date.
// Surplus fraction digits are cut, not rounded: .0129 gives .012. Day and at each take their part
// of a full stamp. Impossible dates, hour 24, minute 60, one-digit months and trailing characters
// are refused.
INSTANTIATE_TEST_SUITE_P(
    DatesAndTimes, ValueLoading,
    testing::Values(
        LoadCase{"stamp", R"("2024-03-05T07:08:09.010Z")", R"("2024-03-05T07:08:09.010Z")"},
        LoadCase{"stamp", R"("2024-03-05 07:08")", R"("2024-03-05T07:08:00.000Z")"},
        LoadCase{"stamp", R"("2024-03-05T07:08:09.0129")", R"("2024-03-05T07:08:09.012Z")"},
        LoadCase{"stamp", R"("2024-03-05")", R"("2024-03-05T00:00:00.000Z")"},
        LoadCase{"stamp", R"("2024-02-30T00:00:00Z")", R"("2001-02-03T04:05:06.007Z")"},
        LoadCase{"stamp", R"("2024-03-05T24:00:00Z")", R"("2001-02-03T04:05:06.007Z")"},
        LoadCase{"stamp", R"("07:08:09")", R"("2001-02-03T04:05:06.007Z")"},
        LoadCase{"stamp", R"("2024-03-05T07:08:09Zx")", R"("2001-02-03T04:05:06.007Z")"},
        LoadCase{"stamp", "45000", R"("2001-02-03T04:05:06.007Z")"},
        LoadCase{"day", R"("2024-03-05")", R"("2024-03-05")"},
        LoadCase{"day", R"("2024-03-05T07:08:09.010Z")", R"("2024-03-05")"},
        LoadCase{"day", R"("2024-3-5")", R"("2001-02-03")"},
        LoadCase{"at", R"("07:08:09.010")", R"("07:08:09.010")"},
        LoadCase{"at", R"("2024-03-05T23:59:59.999Z")", R"("23:59:59.999")"},
        LoadCase{"at", R"("07:60")", R"("04:05:06.007")"}));

TEST(ValueWriting, EveryTypeInItsJsonForm) {
    auto sample = TSample::Create();
    sample->Flag = true;
    sample->Port = -7;
    sample->Mask = 4294967295u;
    sample->Color = TColor::clBlue;
    // Each color is one bit by its position: clRed gives 1 and clBlue gives 4, hence the 5 in the
    // expected text.
    sample->Colors = {TColor::clRed, TColor::clBlue};
    sample->Text = "a\"/\xc3\xa9";
    // JSON has no form for this number: it is written as null without the save check and dropped
    // with it.
    sample->Ratio = std::numeric_limits<double>::quiet_NaN();
    sample->Tags = {"x", ""};
    sample->Stamp =
        local_days(year(2024) / 3 / 5) + hours(7) + minutes(8) + seconds(9) + milliseconds(10);
    sample->Day = local_days(year(1999) / 12 / 31);
    // The hours and one millisecond alone must still be written with all fields filled, as
    // 23:00:00.001.
    sample->At = TimeOfDay{hours(23) + milliseconds(1)};
    EXPECT_EQ(
        JsonToText(sample->ToJson(false)),
        R"({"flag":true,"port":-7,"small":0,"mask":4294967295,"color":2,"colors":5,)"
        R"("text":"a\"\/\u00e9","ratio":null,"tags":["x",""],"stamp":"2024-03-05T07:08:09.010Z",)"
        R"("day":"1999-12-31","at":"23:00:00.001","inner":{"name":"","value":0},"items":[]})");
    // With the save check a value without JSON form is left out.
    EXPECT_FALSE(sample->ToJson(true).contains("ratio"));
}

}  // namespace
}  // namespace mendrake
