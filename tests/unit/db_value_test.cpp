/*
 * Tests DbValue, which holds one of several kinds of database value: its text for log lines, the
 * conversions that work and those that must throw. The parser for the server's date texts and the
 * prefix of developer errors are tested here too. Three of the tests loop over a table and print
 * the kind, value or text of a failing row.
 */
#include "db/db_value.h"

#include <gtest/gtest.h>

#include <limits>

#include "db/db_errors.h"

namespace mendrake {
namespace {

using namespace std::chrono;

// Builds the time from whole days plus durations, with no time zone involved. The last argument
// counts microseconds, so half a second is 500000.
DbDateTime At(int y, unsigned mo, unsigned d, int h, int mi, int s, int us = 0) {
    return sys_days(year{y} / mo / d) + hours(h) + minutes(mi) + seconds(s) + microseconds(us);
}

TEST(DbValueTest, TextFormForLogLines) {
    struct Case {
        // A default value gives empty text while Null() gives "Null", so the two stay distinct.
        // The lowest 64-bit number is written as a subtraction because 9223372036854775808 does
        // not fit a signed literal. The bytes need their length of 3, as the first one is zero.
        // 123000 microseconds print as .123, and a whole second prints no fraction.
        DbValue value;
        const char* text;
    } cases[] = {
        {DbValue(), ""},
        {DbValue::Null(), "Null"},
        {DbValue(true), "True"},
        {DbValue(false), "False"},
        {DbValue(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808"},
        {DbValue(0.1), "0.1"},
        {DbValue(1e300), "1e+300"},
        {DbValue(std::numeric_limits<double>::infinity()), "Infinity"},
        {DbValue("O'Brien"), "O'Brien"},
        {DbValue(DbBytes{std::string("\x00\xff\x10", 3)}), "\\x00ff10"},
        {DbValue(*DbGuid::Parse("0f8fad5b-d9cb-469f-a165-70867728950e")),
         "{0F8FAD5B-D9CB-469F-A165-70867728950E}"},
        {DbValue(At(2024, 8, 22, 7, 49, 56)), "2024-08-22 07:49:56"},
        {DbValue(At(2024, 8, 22, 7, 49, 56, 123000)), "2024-08-22 07:49:56.123"},
        {DbValue(std::vector<DbValue>{1, "a", DbValue::Null()}), "[1, a, Null]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.ToText(), c.text) << DbValueKindName(c.value.Kind());
    }
}

TEST(DbValueTest, ConversionsBetweenKinds) {
    EXPECT_EQ(DbValue("42").AsInt64(), 42);
    EXPECT_EQ(DbValue(" -7 ").AsInt(), -7);
    EXPECT_EQ(DbValue(true).AsInt64(), 1);
    // A floating-point value converts only if it is whole; 2.5 is among the failing cases below.
    EXPECT_EQ(DbValue(3.0).AsInt64(), 3);
    EXPECT_DOUBLE_EQ(DbValue("2.5").AsDouble(), 2.5);
    EXPECT_DOUBLE_EQ(DbValue(std::int64_t{5}).AsDouble(), 5.0);
    EXPECT_TRUE(DbValue("t").AsBool());
    EXPECT_FALSE(DbValue("FALSE").AsBool());
    EXPECT_TRUE(DbValue(2).AsBool());
    EXPECT_EQ(DbValue("{0F8FAD5B-D9CB-469F-A165-70867728950E}").AsGuid().ToString(),
              "{0F8FAD5B-D9CB-469F-A165-70867728950E}");
    EXPECT_EQ(DbValue("2024-08-22 07:49:56.5").AsDateTime(), At(2024, 8, 22, 7, 49, 56, 500000));
    EXPECT_EQ(DbValue(std::int64_t{12}).AsString(), "12");
}

TEST(DbValueTest, ImpossibleConversionsThrowWithTheValue) {
    struct Case {
        DbValue value;
        // Lambdas without captures convert to a plain function pointer, so each row can name the
        // conversion it expects to fail. 1e19 lies above the 64-bit limit of about 9.22e18. 1 <<
        // 40 would fit AsInt64 but is too large for AsInt. 2024-02-30 has the right form but is no
        // calendar day.
        void (*read)(const DbValue&);
    } cases[] = {
        {DbValue("12a"), [](const DbValue& v) { (void)v.AsInt64(); }},
        {DbValue(2.5), [](const DbValue& v) { (void)v.AsInt64(); }},
        {DbValue(1e19), [](const DbValue& v) { (void)v.AsInt64(); }},
        {DbValue(std::int64_t{1} << 40), [](const DbValue& v) { (void)v.AsInt(); }},
        {DbValue("maybe"), [](const DbValue& v) { (void)v.AsBool(); }},
        {DbValue::Null(), [](const DbValue& v) { (void)v.AsInt64(); }},
        {DbValue(), [](const DbValue& v) { (void)v.AsString(); }},
        {DbValue("not-a-guid"), [](const DbValue& v) { (void)v.AsGuid(); }},
        {DbValue("2024-02-30"), [](const DbValue& v) { (void)v.AsDateTime(); }},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(c.read(c.value), DbConversionError) << c.value.ToText();
    }
}

TEST(DbValueTest, ServerDateTimeForms) {
    struct Case {
        const char* text;
        // An offset is subtracted to reach UTC: 07:49:56+02 becomes 05:49:56, and 07:49:56-05:30
        // becomes 13:19:56. Texts that DbDateTime cannot take, such as infinity or a BC date, give
        // nullopt and do not throw.
        std::optional<DbDateTime> expected;
    } cases[] = {
        {"2024-08-22", At(2024, 8, 22, 0, 0, 0)},
        {"2024-08-22 07:49:56", At(2024, 8, 22, 7, 49, 56)},
        {"2024-08-22 07:49:56.000001", At(2024, 8, 22, 7, 49, 56, 1)},
        {"2024-08-22 07:49:56+02", At(2024, 8, 22, 5, 49, 56)},
        {"2024-08-22 07:49:56.25-05:30", At(2024, 8, 22, 13, 19, 56, 250000)},
        {"infinity", std::nullopt},
        {"2024-08-22 07:49", std::nullopt},
        {"0044-03-15 BC", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseDbDateTime(c.text), c.expected) << c.text;
    }
}

TEST(DbErrorsTest, DevErrorsCarryThePrefixOnce) {
    EXPECT_STREQ(DbDevError("Mismatch classes").what(), "DEV: Mismatch classes");
    // A text that already starts with the prefix is left as it is.
    EXPECT_STREQ(DbDevError("DEV: Mismatch classes").what(), "DEV: Mismatch classes");
    EXPECT_STREQ(TDB_Engine_Exception_Paused().what(), "DEV: DB_Engine paused");
}

}  // namespace
}  // namespace mendrake
