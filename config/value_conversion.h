#pragma once

// How a simple property value becomes JSON and back. JsonValueConverter<V> has
//   static Json Write(const V&)                  the JSON form (null when the value has none)
//   static std::optional<V> Read(const Json&)    the value, or nothing when the JSON is refused
//   static V Empty()                             optional: the empty value, when it is not V{}
// A refused value leaves the property unchanged, so reading is lenient where the suite's
// documents vary (numbers in strings, integers as booleans) and strict about ranges.
// Another value type joins the mapping by specialising the converter.

#include <bit>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/iso8601.h"
#include "config/json.h"

namespace mendrake {

template <class V>
struct JsonValueConverter;  // no conversion for this type

template <class V>
concept JsonConvertible = requires(const V& value, const Json& json) {
    { JsonValueConverter<V>::Write(value) } -> std::same_as<Json>;
    { JsonValueConverter<V>::Read(json) } -> std::same_as<std::optional<V>>;
};

// An enumeration takes part when a function EnumerationSize(E) -> number of names is declared
// beside it (found by argument-dependent lookup), for example
//   enum class TPolicyType { ptBan, ptDisconnectOld, ptDisconnectNew, ptResetNew };
//   constexpr int EnumerationSize(TPolicyType) { return 4; }
// Its names are the ordinals 0 to size - 1, written as JSON integers.
template <class E>
concept MappedEnumeration = std::is_enum_v<E> && requires(E value) {
    { EnumerationSize(value) } -> std::convertible_to<int>;
};

template <MappedEnumeration E>
constexpr int EnumerationCount() {
    return static_cast<int>(EnumerationSize(E{}));
}

// A set of names of an enumeration, written as the JSON integer whose bit N stands for the name
// with ordinal N.
template <MappedEnumeration E>
class EnumSet {
  public:
    static_assert(EnumerationCount<E>() <= 32, "a set holds at most 32 names");
    constexpr EnumSet() = default;
    constexpr EnumSet(std::initializer_list<E> names) {
        for (E name : names)
            Include(name);
    }
    static constexpr std::optional<EnumSet> FromBits(std::uint64_t bits) {
        if (bits >> EnumerationCount<E>() != 0)
            return std::nullopt;
        EnumSet set;
        set.bits_ = static_cast<std::uint32_t>(bits);
        return set;
    }
    constexpr void Include(E name) { bits_ |= Bit(name); }
    constexpr void Exclude(E name) { bits_ &= ~Bit(name); }
    constexpr bool Contains(E name) const { return (bits_ & Bit(name)) != 0; }
    constexpr std::uint32_t Bits() const { return bits_; }
    friend bool operator==(const EnumSet&, const EnumSet&) = default;

  private:
    static constexpr std::uint32_t Bit(E name) {
        return std::uint32_t{1} << static_cast<int>(name);
    }
    std::uint32_t bits_ = 0;
};

namespace json_conversion {

// The integer that a JSON value stands for when read into an integer, enumeration or set: a
// JSON integer or boolean, or a string whose text is a JSON integer. Nothing for anything else.
// IsUnsigned marks a value above the signed range, held in Unsigned.
struct IntegerValue {
    std::int64_t Signed;
    std::uint64_t Unsigned;
    bool IsUnsigned;
};
std::optional<IntegerValue> ReadIntegerValue(const Json& json);

template <class V>
std::optional<V> InRange(const IntegerValue& integer, V low, V high) {
    if (integer.IsUnsigned) {
        if (!std::in_range<V>(integer.Unsigned))
            return std::nullopt;
        const V value = static_cast<V>(integer.Unsigned);
        return value >= low && value <= high ? std::optional<V>(value) : std::nullopt;
    }
    if (!std::in_range<V>(integer.Signed))
        return std::nullopt;
    const V value = static_cast<V>(integer.Signed);
    return value >= low && value <= high ? std::optional<V>(value) : std::nullopt;
}

std::optional<bool> ReadBoolean(const Json& json);
std::optional<double> ReadNumber(const Json& json);
std::optional<std::string> ReadString(const Json& json);
Json WriteNumber(double value);

}  // namespace json_conversion

template <>
struct JsonValueConverter<bool> {
    static Json Write(bool value) { return value; }
    static std::optional<bool> Read(const Json& json) { return json_conversion::ReadBoolean(json); }
};

// Signed and unsigned integers of every width, range-checked on reading; but see uint32_t.
template <std::integral V>
requires(!std::same_as<V, bool> && !std::same_as<V, std::uint32_t>) struct JsonValueConverter<V> {
    static Json Write(V value) { return value; }
    static std::optional<V> Read(const Json& json) {
        const auto value = json_conversion::ReadIntegerValue(json);
        if (!value)
            return std::nullopt;
        return json_conversion::InRange<V>(*value, std::numeric_limits<V>::min(),
                                           std::numeric_limits<V>::max());
    }
};

// The unsigned 32-bit integer takes the integer form of any JSON value, cut to 32 bits (0 for a
// value that has none), as the suite's own programs read it.
template <>
struct JsonValueConverter<std::uint32_t> {
    static Json Write(std::uint32_t value) { return value; }
    static std::optional<std::uint32_t> Read(const Json& json) {
        return static_cast<std::uint32_t>(JsonAsInteger(json));
    }
};

template <MappedEnumeration E>
struct JsonValueConverter<E> {
    static Json Write(E value) { return static_cast<std::int64_t>(value); }
    static std::optional<E> Read(const Json& json) {
        const auto value = json_conversion::ReadIntegerValue(json);
        if (!value)
            return std::nullopt;
        const auto ordinal = json_conversion::InRange<int>(*value, 0, EnumerationCount<E>() - 1);
        if (!ordinal)
            return std::nullopt;
        return static_cast<E>(*ordinal);
    }
};

template <class E>
struct JsonValueConverter<EnumSet<E>> {
    static Json Write(EnumSet<E> value) { return value.Bits(); }
    static std::optional<EnumSet<E>> Read(const Json& json) {
        const auto value = json_conversion::ReadIntegerValue(json);
        if (!value || (!value->IsUnsigned && value->Signed < 0))
            return std::nullopt;
        return EnumSet<E>::FromBits(value->IsUnsigned ? value->Unsigned
                                                      : static_cast<std::uint64_t>(value->Signed));
    }
};

template <std::floating_point V>
struct JsonValueConverter<V> {
    static Json Write(V value) { return json_conversion::WriteNumber(static_cast<double>(value)); }
    static std::optional<V> Read(const Json& json) {
        const auto value = json_conversion::ReadNumber(json);
        if (!value)
            return std::nullopt;
        if (*value > std::numeric_limits<V>::max() || *value < std::numeric_limits<V>::lowest())
            return std::nullopt;
        return static_cast<V>(*value);
    }
};

template <>
struct JsonValueConverter<std::string> {
    static Json Write(const std::string& value) { return value; }
    static std::optional<std::string> Read(const Json& json) {
        return json_conversion::ReadString(json);
    }
};

// The empty date and date-time are day zero of the suite's programs, 1899-12-30, so that an unset
// value is written as they write it.
inline constexpr LocalDate kZeroDate = std::chrono::local_days(std::chrono::year(1899) / 12 / 30);

template <>
struct JsonValueConverter<LocalDateTime> {
    static LocalDateTime Empty() { return kZeroDate; }
    static Json Write(LocalDateTime value) { return FormatIso8601(value); }
    static std::optional<LocalDateTime> Read(const Json& json) {
        if (!json.is_string())
            return std::nullopt;
        return ParseIso8601DateTime(json.get_ref<const std::string&>());
    }
};

template <>
struct JsonValueConverter<LocalDate> {
    static LocalDate Empty() { return kZeroDate; }
    static Json Write(LocalDate value) { return FormatIso8601(value); }
    static std::optional<LocalDate> Read(const Json& json) {
        if (!json.is_string())
            return std::nullopt;
        return ParseIso8601Date(json.get_ref<const std::string&>());
    }
};

template <>
struct JsonValueConverter<TimeOfDay> {
    static Json Write(TimeOfDay value) { return FormatIso8601(value); }
    static std::optional<TimeOfDay> Read(const Json& json) {
        if (!json.is_string())
            return std::nullopt;
        return ParseIso8601Time(json.get_ref<const std::string&>());
    }
};

// A dynamic array: a JSON array of the converted elements. Reading takes an array element by
// element (one refused element refuses the whole value) or a single value as one element.
template <JsonConvertible E>
struct JsonValueConverter<std::vector<E>> {
    static Json Write(const std::vector<E>& value) {
        Json array = Json::array();
        array.get_ref<Json::array_t&>().reserve(value.size());
        for (const E& element : value)
            array.push_back(JsonValueConverter<E>::Write(element));
        return array;
    }
    static std::optional<std::vector<E>> Read(const Json& json) {
        std::vector<E> result;
        if (!json.is_array()) {
            auto single = JsonValueConverter<E>::Read(json);
            if (!single)
                return std::nullopt;
            result.push_back(std::move(*single));
            return result;
        }
        result.reserve(json.size());
        for (const Json& element : json) {
            auto value = JsonValueConverter<E>::Read(element);
            if (!value)
                return std::nullopt;
            result.push_back(std::move(*value));
        }
        return result;
    }
};

}  // namespace mendrake
