#pragma once

// DbValue: the one value type of the database layer, for parameters, scalar results and
// fields. It holds exactly one of: unassigned (nothing was assigned, e.g. a scalar query that
// found no row), SQL NULL, Boolean, 64-bit integer, floating point, text, bytes, GUID,
// date-time, or an array of values (a scalar query that selects several columns, or an array
// parameter of integers or text: db/pg_array_parameter.h).

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mendrake {

struct DbNull {
    bool operator==(const DbNull&) const = default;
};

// A byte string (bytea). Kept apart from text so that binding and logging can tell them apart.
struct DbBytes {
    std::string data;
    bool operator==(const DbBytes&) const = default;
};

// A GUID / uuid as 16 bytes in the uuid's own (big-endian) order, so the text forms agree.
struct DbGuid {
    std::array<std::uint8_t, 16> bytes{};

    // Accepts the 36-character form, with or without braces, any letter case.
    static std::optional<DbGuid> Parse(std::string_view text);
    // The 38-character braced upper-case form, {01234567-89AB-CDEF-0123-456789ABCDEF}.
    std::string ToString() const;
    bool operator==(const DbGuid&) const = default;
};

// A date and time without time zone, to the microsecond (the server's resolution). Values of
// columns with a time zone are converted to UTC when read.
using DbDateTime = std::chrono::sys_time<std::chrono::microseconds>;

enum class DbValueKind {
    Unassigned,
    Null,
    Boolean,
    Integer,
    Float,
    Text,
    Bytes,
    Guid,
    DateTime,
    Array,
};

class DbValue {
  public:
    DbValue() = default;  // unassigned
    DbValue(DbNull) : v_(DbNull{}) {}
    DbValue(bool b) : v_(b) {}
    DbValue(int i) : v_(std::int64_t{i}) {}
    DbValue(std::int64_t i) : v_(i) {}
    DbValue(double d) : v_(d) {}
    DbValue(std::string s) : v_(std::move(s)) {}
    DbValue(std::string_view s) : v_(std::string(s)) {}
    DbValue(const char* s) : v_(std::string(s)) {}
    DbValue(DbBytes b) : v_(std::move(b)) {}
    DbValue(DbGuid g) : v_(g) {}
    DbValue(DbDateTime t) : v_(t) {}
    DbValue(std::vector<DbValue> a) : v_(std::move(a)) {}

    static DbValue Null() { return DbValue(DbNull{}); }

    DbValueKind Kind() const { return static_cast<DbValueKind>(v_.index()); }
    bool IsUnassigned() const { return Kind() == DbValueKind::Unassigned; }
    bool IsNull() const { return Kind() == DbValueKind::Null; }
    // Unassigned or NULL: no value to read.
    bool IsEmpty() const { return IsUnassigned() || IsNull(); }

    // Conversions. Each throws DbConversionError for a value that has no such reading, and for
    // NULL or unassigned (read the flags first when a missing value is expected).
    bool AsBool() const;           // Boolean; integer (0 false); text "true"/"false"/"t"/"f"/...
    std::int64_t AsInt64() const;  // integer; Boolean; float with no fraction; decimal text
    int AsInt() const;             // AsInt64 within the 32-bit range
    double AsDouble() const;       // float; integer; numeric text
    const std::string& AsTextRef() const;  // text only, without conversion
    std::string AsString() const;          // the text form below; throws for NULL and unassigned
    DbBytes AsBytes() const;               // bytes; text as its bytes
    DbGuid AsGuid() const;                 // GUID; text in a GUID form
    DbDateTime AsDateTime() const;         // date-time; text in the server's ISO form
    const std::vector<DbValue>& AsArray() const;

    // The text form used in log lines: "" for unassigned, "Null" for NULL, "True"/"False",
    // decimal numbers (shortest exact form for floats), the text itself, bytes as \x and hex
    // digits, the braced GUID, "yyyy-mm-dd hh:nn:ss[.ffffff]", and "[a, b]" for an array.
    std::string ToText() const;

    bool operator==(const DbValue&) const = default;

  private:
    std::variant<std::monostate, DbNull, bool, std::int64_t, double, std::string, DbBytes, DbGuid,
                 DbDateTime, std::vector<DbValue>>
        v_;
};

// A value as the text that goes into documents and files: empty for NULL and unassigned (a query
// without rows), the stored bytes themselves for binary values, otherwise the text form of
// AsString. The log shows values differently (ToText: "Null", bytes in hex).
std::string ValueAsText(const DbValue& value);

// The name of a kind, for messages ("Integer").
std::string_view DbValueKindName(DbValueKind kind);

// The server's ISO text forms: "2024-08-22 07:49:56[.123456][+02[:30]]" or "2024-08-22".
// An offset converts the value to UTC. Infinite and BC values have no DbDateTime.
std::optional<DbDateTime> ParseDbDateTime(std::string_view text);
std::string FormatDbDateTime(DbDateTime value);

}  // namespace mendrake
