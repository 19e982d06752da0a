/*
 * Writes dates and times in one fixed format and reads them back with some tolerance. The three
 * reading functions share Parse, which runs a single cursor over the whole text and reports which
 * parts it found; each function then picks or fills in the parts it needs. Text left over at the
 * end makes the reading fail, and failure is an empty optional, not an exception.
 */
#include "config/iso8601.h"

#include <cstdio>

namespace mendrake {
namespace {

using namespace std::chrono;

// A successful Parse fills the date, the time or both, never neither.
struct Parsed {
    std::optional<LocalDate> Date;
    std::optional<TimeOfDay> Time;
};

// A forward cursor whose Take and Digits leave the position unchanged when they fail, so a caller
// can try an alternative at the same place.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool AtEnd() const { return at_ == text_.size(); }
    bool Peek(char character) const { return at_ < text_.size() && text_[at_] == character; }
    bool Take(char character) {
        if (!Peek(character))
            return false;
        ++at_;
        return true;
    }
    // Exactly count decimal digits.
    std::optional<int> Digits(int count) {
        // The subtraction cannot wrap, as the position never passes the end of the text.
        if (text_.size() - at_ < static_cast<std::size_t>(count))
            return std::nullopt;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const char c = text_[at_ + i];
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        at_ += count;
        return value;
    }
    // Looks at the start of the text, not at the cursor, so it is meant for use before anything is
    // scanned. "2024-3-5" is too short, goes on as a time and is refused there.
    bool StartsWithDate() const {
        return text_.size() >= 10 && text_[4] == ISO8601FormatUTC.DateSeparator &&
               text_[7] == ISO8601FormatUTC.DateSeparator;
    }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
};

std::optional<LocalDate> ScanDate(Scanner& scanner) {
    const auto y = scanner.Digits(4);
    if (!y || !scanner.Take(ISO8601FormatUTC.DateSeparator))
        return std::nullopt;
    const auto m = scanner.Digits(2);
    if (!m || !scanner.Take(ISO8601FormatUTC.DateSeparator))
        return std::nullopt;
    const auto d = scanner.Digits(2);
    if (!d)
        return std::nullopt;
    const year_month_day date{year(*y), month(static_cast<unsigned>(*m)),
                              day(static_cast<unsigned>(*d))};
    // year_month_day accepts impossible dates such as February 30 until ok() is asked, so the test
    // precedes the conversion to days. Year 0 is valid to chrono and needs its own test.
    if (*y == 0 || !date.ok())
        return std::nullopt;
    return local_days(date);
}

std::optional<TimeOfDay> ScanTime(Scanner& scanner) {
    const auto h = scanner.Digits(2);
    if (!h || !scanner.Take(ISO8601FormatUTC.TimeSeparator))
        return std::nullopt;
    const auto m = scanner.Digits(2);
    if (!m || *h > 23 || *m > 59)
        return std::nullopt;
    int s = 0, ms = 0;
    // Seconds are optional, and a fraction is only looked for behind them: "07:08" gives
    // 07:08:00.000.
    if (scanner.Take(ISO8601FormatUTC.TimeSeparator)) {
        const auto seconds = scanner.Digits(2);
        if (!seconds || *seconds > 59)
            return std::nullopt;
        s = *seconds;
        if (scanner.Take(ISO8601FormatUTC.DecimalSeparator)) {
            // The scale runs 100, 10, 1 and then 0, so further digits are checked but add nothing:
            // ".5" gives 500 ms and ".0109" gives 10 ms.
            int digits = 0, scale = 100;
            while (const auto digit = scanner.Digits(1)) {
                if (++digits > 9)
                    return std::nullopt;
                ms += *digit * scale;
                scale /= 10;
            }
            // A decimal separator without a digit behind it is refused.
            if (digits == 0)
                return std::nullopt;
        }
    }
    return TimeOfDay{hours(*h) + minutes(*m) + seconds(s) + milliseconds(ms)};
}

std::optional<Parsed> Parse(std::string_view text) {
    Scanner scanner(text);
    Parsed parsed;
    if (scanner.StartsWithDate()) {
        parsed.Date = ScanDate(scanner);
        if (!parsed.Date)
            return std::nullopt;
        if (scanner.AtEnd())
            return parsed;
        // Once a date is followed by anything, a separator and a full time must come:
        // "2024-03-05T" and "2024-03-05Z" both fail.
        if (!scanner.Take('T') && !scanner.Take(' '))
            return std::nullopt;
    }
    parsed.Time = ScanTime(scanner);
    if (!parsed.Time)
        return std::nullopt;
    // The result is ignored because the Z is optional; an offset such as "+02:00" fails the end
    // test that follows.
    scanner.Take('Z');
    if (!scanner.AtEnd())
        return std::nullopt;
    return parsed;
}

}  // namespace

std::string FormatIso8601(LocalDate value) {
    const year_month_day date{value};
    char text[32];
    std::snprintf(text, sizeof text, "%04d%c%02u%c%02u", static_cast<int>(date.year()),
                  ISO8601FormatUTC.DateSeparator, static_cast<unsigned>(date.month()),
                  ISO8601FormatUTC.DateSeparator, static_cast<unsigned>(date.day()));
    return text;
}

std::string FormatIso8601(TimeOfDay value) {
    // Splits the count into fields: 25689010 ms becomes 07:08:09.010.
    const hh_mm_ss<milliseconds> time{value.SinceMidnight};
    char text[32];
    std::snprintf(text, sizeof text, "%02d%c%02d%c%02d%c%03d",
                  static_cast<int>(time.hours().count()), ISO8601FormatUTC.TimeSeparator,
                  static_cast<int>(time.minutes().count()), ISO8601FormatUTC.TimeSeparator,
                  static_cast<int>(time.seconds().count()), ISO8601FormatUTC.DecimalSeparator,
                  static_cast<int>(time.subseconds().count()));
    return text;
}

std::string FormatIso8601(LocalDateTime dateTime) {
    // Rounds down, not toward zero, so the time of day stays non-negative before 1970: one
    // millisecond before the epoch is 1969-12-31 at 23:59:59.999.
    const LocalDate date = floor<days>(dateTime);
    return FormatIso8601(date) + 'T' + FormatIso8601(TimeOfDay{dateTime - date}) + 'Z';
}

std::optional<LocalDate> ParseIso8601Date(std::string_view text) {
    const auto parsed = Parse(text);
    // The time part is dropped but must still be valid: "2024-03-05T24:00" yields no date.
    if (!parsed || !parsed->Date)
        return std::nullopt;
    return parsed->Date;
}

std::optional<TimeOfDay> ParseIso8601Time(std::string_view text) {
    const auto parsed = Parse(text);
    if (!parsed || !parsed->Time)
        return std::nullopt;
    return parsed->Time;
}

std::optional<LocalDateTime> ParseIso8601DateTime(std::string_view text) {
    const auto parsed = Parse(text);
    if (!parsed || !parsed->Date)
        return std::nullopt;
    // A missing time counts as midnight, whereas a missing date was refused above.
    return LocalDateTime(*parsed->Date) + parsed->Time.value_or(TimeOfDay{}).SinceMidnight;
}

}  // namespace mendrake
