// The window's date and time text (the "Build:" line, the caption, every window line's stamp) at
// fixed instants in fixed time zones: local time, in the C locale's short date and long time.
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <string>

#include "app/task_runner.h"
#include "runtime/build_stamp.h"
#include "support/fixed_time_zone.h"

namespace mendrake {
namespace {

// Sets TZ and the C locale's time formats for its lifetime: the window's text is the C locale's
// short date and long time.
class FixedTimeZoneInTheCLocale {
  public:
    explicit FixedTimeZoneInTheCLocale(const char* zone)
        : zone_(zone), locale_(std::setlocale(LC_TIME, nullptr)) {
        std::setlocale(LC_TIME, "C");
    }
    ~FixedTimeZoneInTheCLocale() { std::setlocale(LC_TIME, locale_.c_str()); }
    FixedTimeZoneInTheCLocale(const FixedTimeZoneInTheCLocale&) = delete;
    FixedTimeZoneInTheCLocale& operator=(const FixedTimeZoneInTheCLocale&) = delete;

  private:
    test::FixedTimeZone zone_;
    std::string locale_;
};

std::chrono::system_clock::time_point At(long long epochSeconds) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(epochSeconds));
}

TEST(WindowDateTime, LocalTimeOfAFixedInstantInTheShortDateAndLongTimeFormat) {
    const struct {
        const char* zone;
        long long epochSeconds;
        const char* text;
    } cases[] = {
        // Linked at 05:49:56 UTC, shown as 07:49:56 on a machine at UTC+2.
        {"XST-2", 1724305796, "08/22/24 07:49:56"},  // 2024-08-22 05:49:56 UTC
        {"UTC0", 1724305796, "08/22/24 05:49:56"},
        // Local time is a day and a year later.
        {"XST-2", 1735687800, "01/01/25 01:30:00"},  // 2024-12-31 23:30:00 UTC
        // West of Greenwich, the day before: a leap day.
        {"XST+5", 1709258400, "02/29/24 21:00:00"},  // 2024-03-01 02:00:00 UTC
        // Summer and winter time of one zone.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1724305796, "08/22/24 07:49:56"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1705297796, "01/15/24 06:49:56"},  // 2024-01-15 05:49:56 UTC
    };
    for (const auto& c : cases) {
        FixedTimeZoneInTheCLocale zone(c.zone);
        EXPECT_EQ(FormatWindowDateTime(At(c.epochSeconds)), c.text) << c.zone;
    }
}

TEST(WindowDateTime, TheBuildLineShowsThisProgramsLinkTimeInLocalTime) {
    // The stamp as UTC text "yyyy-mm-dd hh:nn:ss", and the window's text of it with UTC as the
    // local time: the same moment in two formats.
    FixedTimeZoneInTheCLocale zone("UTC0");
    const std::string utc = BuildTimeUtcText();
    ASSERT_EQ(utc.size(), 19u) << utc;
    const std::string expected = utc.substr(5, 2) + "/" + utc.substr(8, 2) + "/" +
                                 utc.substr(2, 2) + " " + utc.substr(11, 8);
    EXPECT_EQ(BuildDateText(), expected);
    EXPECT_GT(BuildEpochSeconds(), 1700000000);  // stamped when linked, not left at zero
}

}  // namespace
}  // namespace mendrake
