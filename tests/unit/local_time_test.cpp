// Every local date and time text the programs write, from one module, at fixed instants in fixed
// time zones (POSIX TZ rules: "XST-2" is two hours east of UTC). The instants are worked out
// from their Unix times by hand: 1724305796 is 2024-08-22 05:49:56 UTC.
#include "platform/local_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <string>

#include "support/fixed_time_zone.h"

namespace mendrake {
namespace {

SystemTime AtMs(long long epochMilliseconds) {
    return SystemTime(std::chrono::milliseconds(epochMilliseconds));
}

TEST(LocalTime, EveryPatternAtFixedInstantsAndZones) {
    const struct {
        const char* zone;
        long long epochMs;
        const char* timestampMs;
        const char* fileStamp;
        const char* iso8601;
        const char* localeMs;  // the C locale's short date and long time
    } cases[] = {
        {"XST-2", 1724305796123, "2024-08-22 07:49:56.123", "2024-08-22 07-49-56",
         "2024-08-22T07:49:56.123+02:00", "08/22/24 07:49:56.123"},
        {"XST+5", 1709258400005, "2024-02-29 21:00:00.005", "2024-02-29 21-00-00",
         "2024-02-29T21:00:00.005-05:00", "02/29/24 21:00:00.005"},
        {"XST-5:30", 1724305796000, "2024-08-22 11:19:56.000", "2024-08-22 11-19-56",
         "2024-08-22T11:19:56.000+05:30", "08/22/24 11:19:56.000"},
        // Half a second before 1970: the second before, and half of it gone.
        {"UTC0", -500, "1969-12-31 23:59:59.500", "1969-12-31 23-59-59",
         "1969-12-31T23:59:59.500+00:00", "12/31/69 23:59:59.500"},
    };
    const std::string locale = std::setlocale(LC_TIME, nullptr);
    std::setlocale(LC_TIME, "C");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        test::FixedTimeZone zone(c.zone);
        const SystemTime when = AtMs(c.epochMs);
        EXPECT_EQ(FormatLocalTimestampMs(when), c.timestampMs);
        EXPECT_EQ(FormatLocalTimestamp(when), std::string(c.timestampMs).substr(0, 19));
        EXPECT_EQ(FormatLocalFileStamp(when), c.fileStamp);
        EXPECT_EQ(FormatLocalIso8601Ms(when), c.iso8601);
        EXPECT_EQ(FormatLocaleDateTimeMs(when), c.localeMs);
        EXPECT_EQ(FormatLocaleDateTime(when), std::string(c.localeMs).substr(0, 17));
    }
    std::setlocale(LC_TIME, locale.c_str());
}

}  // namespace
}  // namespace mendrake
