// The lines of "mendrake-cli -Json": read back by nlohmann's own parser (not by the writer's
// side), whatever bytes a log line carries, and the time as ISO 8601 local time with its offset.
#include "app/json_log_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "support/fixed_time_zone.h"

namespace mendrake {
namespace {

std::chrono::system_clock::time_point At(long long epochSeconds, int milliseconds) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(epochSeconds) +
                                                 std::chrono::milliseconds(milliseconds));
}

TEST(JsonLogLineTime, LocalTimeWithMillisecondsAndTheOffsetOfThatInstant) {
    // Instants in UTC (from Python's datetime), the local form in POSIX time zones.
    const struct {
        const char* zone;
        long long epochSeconds;  // of the UTC date-time in the comment
        int milliseconds;
        const char* text;
    } cases[] = {
        {"CET-1", 1797323462, 123, "2026-12-15T09:31:02.123+01:00"},  // 2026-12-15 08:31:02
        {"EST5", 1797323462, 123, "2026-12-15T03:31:02.123-05:00"},
        {"UTC0", 1797323462, 0, "2026-12-15T08:31:02.000+00:00"},
        // Offsets with minutes, east and west (a negative offset keeps its minutes positive).
        {"IST-5:30", 1797323462, 7, "2026-12-15T14:01:02.007+05:30"},
        {"NST3:30", 1797323462, 999, "2026-12-15T05:01:02.999-03:30"},
        // The offset of the instant, not of the zone's standard time: summer time in Berlin.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1782900000, 500, "2026-07-01T12:00:00.500+02:00"},
        // Local time is a day and a year later.
        {"XST-2", 1735687800, 1, "2025-01-01T01:30:00.001+02:00"},  // 2024-12-31 23:30:00
        // Before 1970 the fraction still counts forward from the second.
        {"UTC0", -1, 500, "1969-12-31T23:59:59.500+00:00"},  // 1969-12-31 23:59:59
    };
    for (const auto& c : cases) {
        const test::FixedTimeZone zone(c.zone);
        EXPECT_EQ(Iso8601LocalTime(At(c.epochSeconds, c.milliseconds)), c.text) << c.zone;
    }
}

TEST(JsonLogLine, EveryLineIsOneValidObjectWithTheTextAsTheWindowShowsIt) {
    const struct {
        const char* what;
        std::string text;
        std::string readBack;  // the text as a JSON reader gets it
    } cases[] = {
        {"plain", "Connecting to database... OK", "Connecting to database... OK"},
        {"quotes, backslash, solidus", R"(Task "a\b" not found! </script>)",
         R"(Task "a\b" not found! </script>)"},
        {"control characters", std::string("a\tb\r\nc\x01\x1f\0d", 10),
         std::string("a\tb\r\nc\x01\x1f\0d", 10)},
        {"UTF-8 from the database", "Schl\xc3\xbc\x73sel \xe2\x82\xac \xf0\x9f\x98\x80",
         "Schl\xc3\xbc\x73sel \xe2\x82\xac \xf0\x9f\x98\x80"},
        // U+FFFD for each ill-formed part, the rest kept.
        {"a Latin-1 byte", "caf\xe9!", "caf\xef\xbf\xbd!"},
        {"a cut sequence at the end", "abc\xe2\x82", "abc\xef\xbf\xbd"},
        {"a stray continuation byte", "\x80z", "\xef\xbf\xbdz"},
    };
    const auto when = At(1797323462, 123);
    for (const auto& c : cases) {
        const std::string line =
            JsonLogLine(when, {.text = c.text, .level = LogLevel::Info, .statement = {}});
        // One line: no raw line end (nor any other control character) inside the object.
        for (const char ch : line)
            EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << c.what;
        nlohmann::json object;
        ASSERT_NO_THROW(object = nlohmann::json::parse(line)) << c.what << ": " << line;
        ASSERT_TRUE(object.is_object()) << c.what;
        EXPECT_EQ(object.at("text").get<std::string>(), c.readBack) << c.what;
        EXPECT_EQ(object.at("level"), "info") << c.what;
        EXPECT_TRUE(object.at("time").is_string()) << c.what;
        // Lines that end no statement carry nothing more.
        EXPECT_EQ(object.size(), 3u) << c.what << ": " << line;
    }
}

TEST(JsonLogLine, TheErrorLineAndTheStatementFacts) {
    const test::FixedTimeZone zone("CET-1");
    const auto when = At(1797323462, 123);

    const auto error =
        nlohmann::json::parse(JsonLogLine(when, {.text = "[[[ ERROR Task \"X\" not found! ]]]",
                                                 .level = LogLevel::Error,
                                                 .statement = {}}));
    EXPECT_EQ(error, nlohmann::json::parse(R"({"time":"2026-12-15T09:31:02.123+01:00",
        "level":"error","text":"[[[ ERROR Task \"X\" not found! ]]]"})"));

    // The whole statement, however long and on however many lines; the rows as an integer
    // beyond 32 bits; the duration in milliseconds with at most three decimals.
    const std::string sql = "DELETE FROM faitems\nWHERE category = 3 AND name <> '\xe9'";
    const auto statement = nlohmann::json::parse(JsonLogLine(
        when,
        {.text = "Affected rows: 5",
         .level = LogLevel::Info,
         .statement = StatementFacts{.sql = sql, .rows = 5000000000, .durationMs = 12.3456}}));
    EXPECT_EQ(statement.at("text"), "Affected rows: 5");
    EXPECT_EQ(statement.at("sql"),
              "DELETE FROM faitems\nWHERE category = 3 AND name <> '\xef\xbf\xbd'");
    ASSERT_TRUE(statement.at("rows").is_number_integer());
    EXPECT_EQ(statement.at("rows").get<std::int64_t>(), 5000000000);
    ASSERT_TRUE(statement.at("duration_ms").is_number());
    EXPECT_DOUBLE_EQ(statement.at("duration_ms").get<double>(), 12.346);

    const auto quick = nlohmann::json::parse(JsonLogLine(
        when, {.text = "Affected rows: 0",
               .level = LogLevel::Info,
               .statement = StatementFacts{.sql = "VACUUM", .rows = 0, .durationMs = 0}}));
    EXPECT_EQ(quick.at("rows"), 0);
    EXPECT_EQ(quick.at("duration_ms"), 0);
}

}  // namespace
}  // namespace mendrake
