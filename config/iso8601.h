#pragma once

// Dates and times in settings documents: "2024-03-05", "07:08:09.010" and
// "2024-03-05T07:08:09.010Z". Values are written as held: a date-time is a wall-clock value and
// the Z is part of the format, not a conversion to universal time.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace mendrake {

using TDateTime = std::chrono::local_time<std::chrono::milliseconds>;
using TDate = std::chrono::local_days;

// A time of day, from 00:00:00.000 to 23:59:59.999.
struct TTime {
    std::chrono::milliseconds SinceMidnight{0};
    friend bool operator==(const TTime&, const TTime&) = default;
};

// The fixed format settings of the mapping: year-month-day joined by the date separator,
// hours:minutes:seconds joined by the time separator, milliseconds behind the decimal separator.
struct TIso8601FormatSettings {
    char DateSeparator;
    char TimeSeparator;
    char DecimalSeparator;
};
inline constexpr TIso8601FormatSettings ISO8601FormatUTC{'-', ':', '.'};

std::string FormatIso8601(TDate value);
std::string FormatIso8601(TTime value);
std::string FormatIso8601(TDateTime dateTime);

// Besides the written forms, reading accepts: a blank instead of the T, a missing Z, a time
// without seconds or without fraction, 1 to 9 fraction digits (cut to milliseconds), a
// date-time where a date or a time is wanted (the other part is dropped) and a date where a
// date-time is wanted (midnight). Out-of-range fields (month 13, 24:00, Feb 30) are refused.
std::optional<TDate> ParseIso8601Date(std::string_view text);
std::optional<TTime> ParseIso8601Time(std::string_view text);
std::optional<TDateTime> ParseIso8601DateTime(std::string_view text);

}  // namespace mendrake
