#include "config/value_conversion.h"

#include <cmath>

#include "config/json_reader.h"

namespace mendrake::json_conversion {
namespace {

std::optional<IntegerValue> FromNumberOrBoolean(const Json& AJson) {
    switch (AJson.type()) {
        case Json::value_t::number_integer:
            return IntegerValue{AJson.get<std::int64_t>(), 0, false};
        case Json::value_t::number_unsigned: {
            const auto value = AJson.get<std::uint64_t>();
            if (std::in_range<std::int64_t>(value))
                return IntegerValue{static_cast<std::int64_t>(value), 0, false};
            return IntegerValue{0, value, true};
        }
        case Json::value_t::boolean:
            return IntegerValue{AJson.get<bool>() ? 1 : 0, 0, false};
        default:
            return std::nullopt;
    }
}

// The JSON value that the text of a JSON string stands for ("12" -> 12, "true" -> true).
std::optional<Json> InnerValue(const Json& AJson) {
    if (!AJson.is_string())
        return std::nullopt;
    return ParseJson(AJson.get_ref<const std::string&>());
}

}  // namespace

std::optional<IntegerValue> ReadIntegerValue(const Json& AJson) {
    if (!AJson.is_string())
        return FromNumberOrBoolean(AJson);
    const auto inner = InnerValue(AJson);
    if (!inner || !inner->is_number_integer())
        return std::nullopt;
    return FromNumberOrBoolean(*inner);
}

std::optional<bool> ReadBoolean(const Json& AJson) {
    const Json* value = &AJson;
    std::optional<Json> inner;
    if (AJson.is_string()) {
        inner = InnerValue(AJson);
        if (!inner)
            return std::nullopt;
        value = &*inner;
    }
    if (value->is_boolean())
        return value->get<bool>();
    if (value->is_number_integer())
        return !(value->is_number_unsigned() ? value->get<std::uint64_t>() == 0
                                             : value->get<std::int64_t>() == 0);
    return std::nullopt;
}

std::optional<double> ReadNumber(const Json& AJson) {
    if (AJson.is_number())
        return AJson.get<double>();
    const auto inner = InnerValue(AJson);
    if (inner && inner->is_number())
        return inner->get<double>();
    return std::nullopt;
}

std::optional<std::string> ReadString(const Json& AJson) {
    if (AJson.is_object() || AJson.is_array())
        return std::nullopt;
    return JsonAsText(AJson);
}

Json WriteNumber(double AValue) {
    if (!std::isfinite(AValue))
        return Json();  // no JSON form
    return AValue;
}

}  // namespace mendrake::json_conversion
