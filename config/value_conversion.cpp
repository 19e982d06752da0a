/*
 * Reads integers, booleans, floating-point numbers and text leniently from JSON for the property
 * converters. Except for text, a string is parsed once as JSON and its inner value judged by type.
 * A refusal is an empty optional, which callers must tell apart from a zero or false that was
 * read.
 */
#include "config/value_conversion.h"

#include <cmath>

#include "config/json_reader.h"

namespace mendrake::json_conversion {
namespace {

std::optional<IntegerValue> FromNumberOrBoolean(const Json& json) {
    switch (json.type()) {
        case Json::value_t::number_integer:
            return IntegerValue{json.get<std::int64_t>(), 0, false};
        case Json::value_t::number_unsigned: {
            const auto value = json.get<std::uint64_t>();
            // Values that fit the signed range are moved there, so IsUnsigned is set only from
            // 2^63 upwards.
            if (std::in_range<std::int64_t>(value))
                return IntegerValue{static_cast<std::int64_t>(value), 0, false};
            return IntegerValue{0, value, true};
        }
        case Json::value_t::boolean:
            return IntegerValue{json.get<bool>() ? 1 : 0, 0, false};
        default:
            return std::nullopt;
    }
}

// The JSON value that the text of a JSON string stands for ("12" -> 12, "true" -> true).
std::optional<Json> InnerValue(const Json& json) {
    if (!json.is_string())
        return std::nullopt;
    return ParseJson(json.get_ref<const std::string&>());
}

}  // namespace

std::optional<IntegerValue> ReadIntegerValue(const Json& json) {
    if (!json.is_string())
        return FromNumberOrBoolean(json);
    const auto inner = InnerValue(json);
    // Inside a string only an integer counts: "12" reads as 12, while "true" and "1.5" are
    // refused, although a bare true reads as 1.
    if (!inner || !inner->is_number_integer())
        return std::nullopt;
    return FromNumberOrBoolean(*inner);
}

std::optional<bool> ReadBoolean(const Json& json) {
    const Json* value = &json;
    // Declared outside the branch because value may point into it until the function returns.
    std::optional<Json> inner;
    if (json.is_string()) {
        inner = InnerValue(json);
        if (!inner)
            return std::nullopt;
        value = &*inner;
    }
    if (value->is_boolean())
        return value->get<bool>();
    // Any nonzero integer is true, so 2 and "2" both read as true; 1.5 is refused.
    if (value->is_number_integer())
        return !(value->is_number_unsigned() ? value->get<std::uint64_t>() == 0
                                             : value->get<std::int64_t>() == 0);
    return std::nullopt;
}

std::optional<double> ReadNumber(const Json& json) {
    if (json.is_number())
        return json.get<double>();
    // Non-strings yield nothing here, so a boolean is refused rather than read as 0 or 1.
    const auto inner = InnerValue(json);
    if (inner && inner->is_number())
        return inner->get<double>();
    return std::nullopt;
}

std::optional<std::string> ReadString(const Json& json) {
    if (json.is_object() || json.is_array())
        return std::nullopt;
    return JsonAsText(json);
}

Json WriteNumber(double value) {
    // NaN and the infinities are written as null.
    if (!std::isfinite(value))
        return Json();  // no JSON form
    return value;
}

}  // namespace mendrake::json_conversion
