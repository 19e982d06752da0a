#include "config/json.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "config/json_writer.h"

namespace mendrake {
namespace {

// Calls AVisit with each dot-separated segment of APath; stops early when AVisit returns false.
// AIsLast tells the visitor whether the segment is the final one.
template <class Visit>
bool ForEachSegment(std::string_view APath, Visit AVisit) {
    while (true) {
        const std::size_t dot = APath.find('.');
        const bool last = dot == std::string_view::npos;
        if (!AVisit(APath.substr(0, dot), last))
            return false;
        if (last)
            return true;
        APath.remove_prefix(dot + 1);
    }
}

}  // namespace

JsonKind JsonKindOf(const Json* AValue) {
    if (AValue == nullptr)
        return JsonKind::stNull;
    switch (AValue->type()) {
        case Json::value_t::boolean:
            return JsonKind::stBoolean;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return JsonKind::stInt;
        case Json::value_t::number_float:
            return JsonKind::stDouble;
        case Json::value_t::string:
            return JsonKind::stString;
        case Json::value_t::object:
            return JsonKind::stObject;
        case Json::value_t::array:
            return JsonKind::stArray;
        case Json::value_t::null:
        case Json::value_t::binary:
        case Json::value_t::discarded:
            return JsonKind::stNull;
    }
    return JsonKind::stNull;
}

std::string_view JsonKindName(JsonKind AKind) {
    switch (AKind) {
        case JsonKind::stNull:
            return "stNull";
        case JsonKind::stBoolean:
            return "stBoolean";
        case JsonKind::stDouble:
            return "stDouble";
        case JsonKind::stCurrency:
            return "stCurrency";
        case JsonKind::stInt:
            return "stInt";
        case JsonKind::stObject:
            return "stObject";
        case JsonKind::stArray:
            return "stArray";
        case JsonKind::stString:
            return "stString";
        case JsonKind::stMethod:
            return "stMethod";
    }
    return "stNull";
}

std::string JsonAsText(const Json& AValue) {
    if (AValue.is_string())
        return AValue.get<std::string>();
    return JsonToText(AValue);
}

std::int64_t JsonAsInteger(const Json& AValue) {
    switch (AValue.type()) {
        case Json::value_t::number_integer:
            return AValue.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            const auto value = AValue.get<std::uint64_t>();
            return std::in_range<std::int64_t>(value) ? static_cast<std::int64_t>(value) : 0;
        }
        case Json::value_t::boolean:
            return AValue.get<bool>() ? 1 : 0;
        case Json::value_t::number_float: {
            const double value = std::trunc(AValue.get<double>());
            // The open upper bound: 2^63 itself is out of range.
            if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
                return 0;
            return static_cast<std::int64_t>(value);
        }
        case Json::value_t::string: {
            const std::string& text = AValue.get_ref<const std::string&>();
            const char* first = text.data();
            const char* last = first + text.size();
            // One optional sign, then digits only: "+-5" and "-+5" are no numbers.
            const char* digits =
                first != last && (*first == '+' || *first == '-') ? first + 1 : first;
            if (digits == last || *digits < '0' || *digits > '9')
                return 0;
            if (*first == '+')
                ++first;
            std::int64_t value = 0;
            const auto result = std::from_chars(first, last, value);
            if (result.ec != std::errc() || result.ptr != last)
                return 0;
            return value;
        }
        default:
            return 0;
    }
}

const Json* JsonMember(const Json& AObject, std::string_view AName) {
    if (!AObject.is_object())
        return nullptr;
    const auto found = AObject.find(AName);
    return found == AObject.end() ? nullptr : &*found;
}

Json* JsonMember(Json& AObject, std::string_view AName) {
    return const_cast<Json*>(JsonMember(static_cast<const Json&>(AObject), AName));
}

const Json* JsonFindPath(const Json& ARoot, std::string_view APath) {
    const Json* current = &ARoot;
    ForEachSegment(APath, [&](std::string_view ASegment, bool) {
        current = JsonMember(*current, ASegment);
        return current != nullptr;
    });
    return current;
}

Json* JsonFindPath(Json& ARoot, std::string_view APath) {
    return const_cast<Json*>(JsonFindPath(static_cast<const Json&>(ARoot), APath));
}

bool JsonSetPath(Json& ARoot, std::string_view APath, Json AValue) {
    // Check the way first, so that a refused path leaves no new empty objects behind: every
    // value met on the way must be an object; the walk ends at the first missing member.
    const Json* existing = &ARoot;
    bool refused = false;
    ForEachSegment(APath, [&](std::string_view ASegment, bool ALast) {
        if (!existing->is_object()) {
            refused = true;
            return false;
        }
        if (ALast)
            return false;
        existing = JsonMember(*existing, ASegment);
        return existing != nullptr;
    });
    if (refused)
        return false;

    Json* current = &ARoot;
    ForEachSegment(APath, [&](std::string_view ASegment, bool ALast) {
        if (ALast) {
            (*current)[std::string(ASegment)] = std::move(AValue);
            return true;
        }
        Json* next = JsonMember(*current, ASegment);
        if (next == nullptr)
            next = &((*current)[std::string(ASegment)] = Json::object());
        current = next;
        return true;
    });
    return true;
}

bool JsonDeletePath(Json& ARoot, std::string_view APath) {
    const std::size_t dot = APath.rfind('.');
    Json* parent =
        dot == std::string_view::npos ? &ARoot : JsonFindPath(ARoot, APath.substr(0, dot));
    if (parent == nullptr || !parent->is_object())
        return false;
    const std::string_view name = dot == std::string_view::npos ? APath : APath.substr(dot + 1);
    const auto found = parent->find(name);
    if (found == parent->end())
        return false;
    parent->erase(found);
    return true;
}

}  // namespace mendrake
