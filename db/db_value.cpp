/*
 * Converts DbValue between its stored kinds and the forms callers ask for, and parses and prints
 * the text forms of numbers, GUIDs and date-times. Each As... method switches on Kind(), reads the
 * matching variant alternative or tries a parser, and ends in ThrowNoConversion when nothing fits.
 * Kind() is the variant's index, so the std::get calls are right only while DbValueKind lists its
 * kinds in the order of the variant's alternatives. The parsers return nullopt instead of throwing
 * and accept a text only when all of it is used up. ToText serves logs and error messages,
 * ValueAsText serves documents.
 */
#include "db/db_value.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "db/db_errors.h"
#include "platform/ascii.h"

namespace mendrake {
namespace {

// Builds messages such as "Cannot convert 'abc' (Text) to Integer"; an empty value shows its kind
// name without quotes. The text must come from ToText: AsString itself ends here for empty values
// and arrays, so calling it would recurse without end. Being noreturn lets the As... methods
// finish with this call and no return value.
[[noreturn]] void ThrowNoConversion(const DbValue& value, std::string_view target) {
    std::string text =
        value.IsEmpty() ? std::string(DbValueKindName(value.Kind())) : "'" + value.ToText() + "'";
    throw DbConversionError("Cannot convert " + text + " (" +
                            std::string(DbValueKindName(value.Kind())) + ") to " +
                            std::string(target));
}

// Strips spaces and tabs only. A line break stays in the text and makes the number, GUID and date
// parsers refuse it.
std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::optional<std::int64_t> ParseInt64(std::string_view s) {
    s = Trimmed(s);
    // std::from_chars takes a minus sign but no plus sign, so "+12" is readable only after this
    // step.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    std::int64_t out = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The end check refuses leftovers: "12" gives 12, while "12x" and "12.0" give nullopt. A
    // number beyond 64 bits sets ec and is refused too, not clamped.
    if (ec != std::errc() || end != s.data() + s.size() || s.empty())
        return std::nullopt;
    return out;
}

std::optional<double> ParseDouble(std::string_view s) {
    s = Trimmed(s);
    // These three spellings are the ones FormatDouble writes and PostgreSQL uses for its float
    // types, so special values survive a round trip through text.
    if (s == "NaN")
        return std::numeric_limits<double>::quiet_NaN();
    if (s == "Infinity")
        return std::numeric_limits<double>::infinity();
    if (s == "-Infinity")
        return -std::numeric_limits<double>::infinity();
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    double out = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty())
        return std::nullopt;
    return out;
}

std::string FormatDouble(double d) {
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    // Without a precision argument, std::to_chars writes the shortest text that reads back as the
    // same double, so 0.1 prints as "0.1". Such a text fits easily in 64 characters, which is why
    // ec is not examined.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, end);
}

std::string HexBytes(const std::string& data) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\\x";
    out.reserve(2 + data.size() * 2);
    // The loop variable must be unsigned: a plain char may be negative from 0x80 up, and the shift
    // would then give a negative index into kHex. The bytes 0A FF come out as \x0aff.
    for (unsigned char c : data) {
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    return out;
}

// Reads exactly `n` decimal digits from the front of `s`.
std::optional<int> TakeDigits(std::string_view& s, std::size_t n) {
    if (s.size() < n)
        return std::nullopt;
    int out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return std::nullopt;
        out = out * 10 + (s[i] - '0');
    }
    // Digits are consumed only after all of them matched, so a failed call leaves the caller's
    // view where it was.
    s.remove_prefix(n);
    return out;
}

// Consumes the character only on a match, so a caller can test several alternatives at the same
// position, as ParseDbDateTime does with ' ' and 'T'.
bool TakeChar(std::string_view& s, char c) {
    if (s.empty() || s.front() != c)
        return false;
    s.remove_prefix(1);
    return true;
}

}  // namespace

std::optional<DbGuid> DbGuid::Parse(std::string_view text) {
    // Braces come off only as a pair around exactly 36 characters; a text with a single brace
    // fails the length test below.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    }
    if (text.size() != 36)
        return std::nullopt;
    DbGuid guid;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < 36;) {
        // The dash positions split the text into groups of 8, 4, 4, 4 and 12 digits. Each length
        // is even, so reading digits in pairs always lands on the next dash exactly, text[i + 1]
        // stays within the 36 characters, and the 32 digits fill the 16 bytes.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        int hi = ascii::HexValue(text[i]);
        int lo = ascii::HexValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        guid.bytes[byte++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return guid;
}

std::string DbGuid::ToString() const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "{";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A dash goes in before bytes 4, 6, 8 and 10, which gives the 8-4-4-4-12 grouping that
        // Parse reads back.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0xF];
    }
    return out + "}";
}

// Reads from left to right, each step cutting its part off the front of s. The fixed digit counts
// refuse "infinity" and years of five digits, and a trailing "BC" matches neither a time nor an
// offset.
std::optional<DbDateTime> ParseDbDateTime(std::string_view s) {
    using namespace std::chrono;
    auto y = TakeDigits(s, 4);
    if (!y || !TakeChar(s, '-'))
        return std::nullopt;
    auto mo = TakeDigits(s, 2);
    if (!mo || !TakeChar(s, '-'))
        return std::nullopt;
    auto d = TakeDigits(s, 2);
    if (!d)
        return std::nullopt;
    year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    // Catches days the calendar does not have, such as 2023-02-29, which the digit checks let
    // through.
    if (!ymd.ok())
        return std::nullopt;
    DbDateTime result = sys_days(ymd);
    if (s.empty())
        return result;
    if (!TakeChar(s, ' ') && !TakeChar(s, 'T'))
        return std::nullopt;
    auto h = TakeDigits(s, 2);
    // Hour 24 and second 60 are accepted and carried over by the addition below: 2024-08-22
    // 24:00:00 becomes 2024-08-23 00:00:00.
    if (!h || *h > 24 || !TakeChar(s, ':'))
        return std::nullopt;
    auto mi = TakeDigits(s, 2);
    if (!mi || *mi > 59 || !TakeChar(s, ':'))
        return std::nullopt;
    auto sec = TakeDigits(s, 2);
    if (!sec || *sec > 60)
        return std::nullopt;
    result += hours(*h) + minutes(*mi) + seconds(*sec);
    if (TakeChar(s, '.')) {
        long micros = 0;
        int digits = 0;
        while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
            // Digits after the sixth are consumed but dropped, so ".1234567" gives 123456
            // microseconds without rounding.
            if (digits < 6) {
                micros = micros * 10 + (s.front() - '0');
                ++digits;
            }
            s.remove_prefix(1);
        }
        if (digits == 0)
            return std::nullopt;
        // Scales a short fraction up to microseconds: ".12" leaves micros at 12 with two digits
        // read, and four more factors of ten make it 120000.
        for (; digits < 6; ++digits)
            micros *= 10;
        result += microseconds(micros);
    }
    if (s.empty())
        return result;
    // A time zone offset: +hh, +hh:mm or +hh:mm:ss. Subtracting it gives UTC.
    int sign = s.front() == '-' ? -1 : s.front() == '+' ? 1 : 0;
    if (sign == 0)
        return std::nullopt;
    s.remove_prefix(1);
    auto oh = TakeDigits(s, 2);
    if (!oh)
        return std::nullopt;
    seconds offset = hours(*oh);
    if (TakeChar(s, ':')) {
        auto om = TakeDigits(s, 2);
        if (!om)
            return std::nullopt;
        offset += minutes(*om);
        if (TakeChar(s, ':')) {
            auto os = TakeDigits(s, 2);
            if (!os)
                return std::nullopt;
            offset += seconds(*os);
        }
    }
    if (!s.empty())
        return std::nullopt;
    // The offset was summed as a positive amount, so the sign covers its minutes and seconds too.
    // 07:49:56+02 becomes 05:49:56, and 07:49:56-03:30 becomes 11:19:56.
    return result - sign * offset;
}

std::string FormatDbDateTime(DbDateTime value) {
    using namespace std::chrono;
    // floor rounds towards the past, which keeps the time of day non-negative before 1970:
    // 1969-12-31 23:00 splits into that day and 23 hours, where a plain cast would give 1970-01-01
    // and minus one hour.
    auto day = floor<days>(value);
    year_month_day ymd{day};
    hh_mm_ss<microseconds> time{value - day};
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", int(ymd.year()),
                          unsigned(ymd.month()), unsigned(ymd.day()), int(time.hours().count()),
                          int(time.minutes().count()), int(time.seconds().count()));
    std::string out(buf, static_cast<std::size_t>(n));
    if (auto micros = time.subseconds().count(); micros != 0) {
        std::snprintf(buf, sizeof buf, ".%06ld", static_cast<long>(micros));
        std::string fraction(buf);
        // Trims 120000 microseconds to ".12". The loop stops before the dot because micros is not
        // zero here, so at least one other digit remains.
        while (fraction.back() == '0')
            fraction.pop_back();
        out += fraction;
    }
    return out;
}

std::string_view DbValueKindName(DbValueKind kind) {
    switch (kind) {
        case DbValueKind::Unassigned:
            return "Unassigned";
        case DbValueKind::Null:
            return "Null";
        case DbValueKind::Boolean:
            return "Boolean";
        case DbValueKind::Integer:
            return "Integer";
        case DbValueKind::Float:
            return "Float";
        case DbValueKind::Text:
            return "Text";
        case DbValueKind::Bytes:
            return "Bytes";
        case DbValueKind::Guid:
            return "GUID";
        case DbValueKind::DateTime:
            return "DateTime";
        case DbValueKind::Array:
            return "Array";
    }
    return "?";
}

bool DbValue::AsBool() const {
    switch (Kind()) {
        case DbValueKind::Boolean:
            return std::get<bool>(v_);
        case DbValueKind::Integer:
            return std::get<std::int64_t>(v_) != 0;
        case DbValueKind::Text: {
            // Text is matched without regard to case, but only against these words. The integer 2
            // is true, while the text "2" throws.
            const std::string lower = ascii::ToLower(Trimmed(std::get<std::string>(v_)));
            if (lower == "true" || lower == "t" || lower == "yes" || lower == "on" || lower == "1")
                return true;
            if (lower == "false" || lower == "f" || lower == "no" || lower == "off" || lower == "0")
                return false;
            break;
        }
        default:
            break;
    }
    ThrowNoConversion(*this, "Boolean");
}

std::int64_t DbValue::AsInt64() const {
    switch (Kind()) {
        case DbValueKind::Integer:
            return std::get<std::int64_t>(v_);
        case DbValueKind::Boolean:
            return std::get<bool>(v_) ? 1 : 0;
        case DbValueKind::Float: {
            // A float converts only when nothing is lost: 3.0 gives 3 and 3.5 throws. NaN fails
            // the comparison with itself and the infinities fail the range test, so the cast never
            // sees a value it could not represent.
            double d = std::get<double>(v_);
            // 2^63 is exactly representable; anything at or beyond it does not fit.
            if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
                return static_cast<std::int64_t>(d);
            break;
        }
        case DbValueKind::Text:
            if (auto i = ParseInt64(std::get<std::string>(v_)))
                return *i;
            break;
        default:
            break;
    }
    ThrowNoConversion(*this, "Integer");
}

int DbValue::AsInt() const {
    std::int64_t i = AsInt64();
    // Narrowing without this test would silently change the number; 3000000000 fits AsInt64 but
    // throws here.
    if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max()) {
        ThrowNoConversion(*this, "32-bit Integer");
    }
    return static_cast<int>(i);
}

double DbValue::AsDouble() const {
    switch (Kind()) {
        case DbValueKind::Float:
            return std::get<double>(v_);
        case DbValueKind::Integer:
            // Integers beyond 2^53 may be rounded, since a double has 53 bits of precision:
            // 9007199254740993 becomes 9007199254740992.
            return static_cast<double>(std::get<std::int64_t>(v_));
        case DbValueKind::Text:
            if (auto d = ParseDouble(std::get<std::string>(v_)))
                return *d;
            break;
        default:
            break;
    }
    ThrowNoConversion(*this, "Float");
}

// Returns a reference into this value, so it lasts only until the value is changed or destroyed.
// Other kinds throw because they hold no string to refer to.
const std::string& DbValue::AsTextRef() const {
    if (Kind() != DbValueKind::Text)
        ThrowNoConversion(*this, "Text");
    return std::get<std::string>(v_);
}

std::string DbValue::AsString() const {
    // Refused although ToText has a form for them, so that the word "Null" or a bracketed list is
    // not mistaken for data.
    if (IsEmpty() || Kind() == DbValueKind::Array)
        ThrowNoConversion(*this, "Text");
    return ToText();
}

DbBytes DbValue::AsBytes() const {
    if (Kind() == DbValueKind::Bytes)
        return std::get<DbBytes>(v_);
    // The characters are taken as they stand. The text \x0a gives four bytes, not one, so this
    // does not undo the hex form that ToText writes.
    if (Kind() == DbValueKind::Text)
        return DbBytes{std::get<std::string>(v_)};
    ThrowNoConversion(*this, "Bytes");
}

DbGuid DbValue::AsGuid() const {
    if (Kind() == DbValueKind::Guid)
        return std::get<DbGuid>(v_);
    if (Kind() == DbValueKind::Text) {
        if (auto g = DbGuid::Parse(Trimmed(std::get<std::string>(v_))))
            return *g;
    }
    ThrowNoConversion(*this, "GUID");
}

// Works like AsGuid: surrounding blanks are ignored, and a text the parser refuses falls through
// to the exception.
DbDateTime DbValue::AsDateTime() const {
    if (Kind() == DbValueKind::DateTime)
        return std::get<DbDateTime>(v_);
    if (Kind() == DbValueKind::Text) {
        if (auto t = ParseDbDateTime(Trimmed(std::get<std::string>(v_))))
            return *t;
    }
    ThrowNoConversion(*this, "DateTime");
}

const std::vector<DbValue>& DbValue::AsArray() const {
    if (Kind() != DbValueKind::Array)
        ThrowNoConversion(*this, "Array");
    return std::get<std::vector<DbValue>>(v_);
}

// Gives a text for every kind, including the empty ones, which ThrowNoConversion relies on when it
// describes a value.
std::string DbValue::ToText() const {
    switch (Kind()) {
        case DbValueKind::Unassigned:
            return "";
        case DbValueKind::Null:
            return "Null";
        case DbValueKind::Boolean:
            return std::get<bool>(v_) ? "True" : "False";
        case DbValueKind::Integer:
            return std::to_string(std::get<std::int64_t>(v_));
        case DbValueKind::Float:
            return FormatDouble(std::get<double>(v_));
        case DbValueKind::Text:
            return std::get<std::string>(v_);
        case DbValueKind::Bytes:
            return HexBytes(std::get<DbBytes>(v_).data);
        case DbValueKind::Guid:
            return std::get<DbGuid>(v_).ToString();
        case DbValueKind::DateTime:
            return FormatDbDateTime(std::get<DbDateTime>(v_));
        case DbValueKind::Array: {
            std::string out = "[";
            const auto& items = std::get<std::vector<DbValue>>(v_);
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (i > 0)
                    out += ", ";
                // Elements are neither quoted nor escaped, so the result is for reading and cannot
                // be parsed back reliably: the single text "a, b" looks the same as two elements.
                // Nested arrays recurse.
                out += items[i].ToText();
            }
            return out + "]";
        }
    }
    return "";
}

std::string ValueAsText(const DbValue& value) {
    switch (value.Kind()) {
        case DbValueKind::Unassigned:
        case DbValueKind::Null:
            return {};
        // Bytes need their own case because AsString would turn them into hex. An array reaches
        // AsString and throws.
        case DbValueKind::Bytes:
            return value.AsBytes().data;
        default:
            return value.AsString();
    }
}

}  // namespace mendrake
