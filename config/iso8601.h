#pragma once

// Dates and times in settings documents: "2024-03-05", "07:08:09.010" and
// "2024-03-05T07:08:09.010Z". Values are written as held: a date-time is a wall-clock value and
// the Z is part of the format, not a conversion to universal time.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace mendrake {

using LocalDateTime = std::chrono::local_time<std::chrono::milliseconds>;
using LocalDate = std::chrono::local_days;

// A time of day, from 00:00:00.000 to 23:59:59.999.
struct TimeOfDay {
    std::chrono::milliseconds SinceMidnight{0};
    friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

// The fixed format settings of the mapping: year-month-day joined by the date separator,
// hours:minutes:seconds joined by the time separator, milliseconds behind the decimal separator.
struct Iso8601FormatSettings {
    char DateSeparator;
    char TimeSeparator;
    char DecimalSeparator;
};
inline constexpr Iso8601FormatSettings ISO8601FormatUTC{'-', ':', '.'};

std::string FormatIso8601(LocalDate value);
std::string FormatIso8601(TimeOfDay value);
std::string FormatIso8601(LocalDateTime dateTime);

// Besides the written forms, reading accepts: a blank instead of the T, a missing Z, a time
// without seconds or without fraction, 1 to 9 fraction digits (cut to milliseconds), a
// date-time where a date or a time is wanted (the other part is dropped) and a date where a
// date-time is wanted (midnight). Out-of-range fields (month 13, 24:00, Feb 30) are refused.
std::optional<LocalDate> ParseIso8601Date(std::string_view text);
std::optional<TimeOfDay> ParseIso8601Time(std::string_view text);
std::optional<LocalDateTime> ParseIso8601DateTime(std::string_view text);

}  // namespace mendrake
