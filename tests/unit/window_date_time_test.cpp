// The window's date and time text (the "Build:" line, the caption, every window line's stamp) at
// fixed instants in fixed time zones: local time, in the C locale's short date and long time.
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "app/task_runner.h"
#include "runtime/build_stamp.h"

namespace mendrake {
namespace {

// Sets TZ (and the C locale's time formats) for its lifetime.
class FixedTimeZone {
  public:
    explicit FixedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
        locale_ = std::setlocale(LC_TIME, nullptr);
        std::setlocale(LC_TIME, "C");
    }
    ~FixedTimeZone() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        std::setlocale(LC_TIME, locale_.c_str());
    }
    FixedTimeZone(const FixedTimeZone&) = delete;
    FixedTimeZone& operator=(const FixedTimeZone&) = delete;

  private:
    std::optional<std::string> saved_;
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
        FixedTimeZone zone(c.zone);
        EXPECT_EQ(FormatWindowDateTime(At(c.epochSeconds)), c.text) << c.zone;
    }
}

TEST(WindowDateTime, TheBuildLineShowsThisProgramsLinkTimeInLocalTime) {
    // The stamp as UTC text "yyyy-mm-dd hh:nn:ss", and the window's text of it with UTC as the
    // local time: the same moment in two formats.
    FixedTimeZone zone("UTC0");
    const std::string utc = BuildTimeUtcText();
    ASSERT_EQ(utc.size(), 19u) << utc;
    const std::string expected = utc.substr(5, 2) + "/" + utc.substr(8, 2) + "/" +
                                 utc.substr(2, 2) + " " + utc.substr(11, 8);
    EXPECT_EQ(BuildDateText(), expected);
    EXPECT_GT(BuildEpochSeconds(), 1700000000);  // stamped when linked, not left at zero
}

}  // namespace
}  // namespace mendrake
