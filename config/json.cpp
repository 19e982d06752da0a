/*
 * Classifies, converts, looks up and edits nodes of an in-memory JSON tree. Path lookup and path
 * setting split their path with one shared segment walker and step down one member at a time;
 * deletion finds the parent object through the lookup and erases there. Nothing is kept between
 * calls, and the pointers handed out point into the caller's tree, so they last only until that
 * part of the tree changes.
 */
#include "config/json.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "config/json_writer.h"

namespace mendrake {
namespace {

// Calls visit with each dot-separated segment of path; stops early when visit returns false.
// isLast tells the visitor whether the segment is the final one.
template <class Visit>
bool ForEachSegment(std::string_view path, Visit visit) {
    // At least one segment is visited: "a.b" gives "a" then "b", "a." gives "a" then an empty
    // name, and an empty path gives one empty name, not the root.
    while (true) {
        const std::size_t dot = path.find('.');
        const bool last = dot == std::string_view::npos;
        if (!visit(path.substr(0, dot), last))
            return false;
        if (last)
            return true;
        path.remove_prefix(dot + 1);
    }
}

}  // namespace

JsonKind JsonKindOf(const Json* value) {
    if (value == nullptr)
        return JsonKind::stNull;
    switch (value->type()) {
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

std::string_view JsonKindName(JsonKind kind) {
    switch (kind) {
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

std::string JsonAsText(const Json& value) {
    if (value.is_string())
        return value.get<std::string>();
    return JsonToText(value);
}

std::int64_t JsonAsInteger(const Json& json) {
    switch (json.type()) {
        case Json::value_t::number_integer:
            return json.get<std::int64_t>();
        // The parser stores non-negative integers as unsigned, so a plain 5 arrives here;
        // 9223372036854775808 is one too large and gives 0.
        case Json::value_t::number_unsigned: {
            const auto value = json.get<std::uint64_t>();
            return std::in_range<std::int64_t>(value) ? static_cast<std::int64_t>(value) : 0;
        }
        case Json::value_t::boolean:
            return json.get<bool>() ? 1 : 0;
        case Json::value_t::number_float: {
            // Cut before the range check, so -2.7 becomes -2. The negated condition below also
            // catches NaN, which fails both comparisons; casting such a value would be undefined.
            const double value = std::trunc(json.get<double>());
            // The open upper bound: 2^63 itself is out of range.
            if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
                return 0;
            return static_cast<std::int64_t>(value);
        }
        case Json::value_t::string: {
            const std::string& text = json.get_ref<const std::string&>();
            const char* first = text.data();
            const char* last = first + text.size();
            // One optional sign, then digits only: "+-5" and "-+5" are no numbers.
            const char* digits =
                first != last && (*first == '+' || *first == '-') ? first + 1 : first;
            // Also stops empty text and a lone sign, so first can be dereferenced below.
            if (digits == last || *digits < '0' || *digits > '9')
                return 0;
            // from_chars accepts a minus but no plus, so only the plus is stepped over.
            if (*first == '+')
                ++first;
            std::int64_t value = 0;
            const auto result = std::from_chars(first, last, value);
            // "12a" stops short of last, and a number beyond 64 bits sets ec; both give 0.
            if (result.ec != std::errc() || result.ptr != last)
                return 0;
            return value;
        }
        default:
            return 0;
    }
}

const Json* JsonMember(const Json& object, std::string_view name) {
    if (!object.is_object())
        return nullptr;
    // Members of an ordered object lie in one vector, so adding or erasing a member can invalidate
    // pointers to its siblings.
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

Json* JsonMember(Json& object, std::string_view name) {
    // The cast to const picks the other overload; without it this function would call itself
    // forever.
    return const_cast<Json*>(JsonMember(static_cast<const Json&>(object), name));
}

const Json* JsonFindPath(const Json& root, std::string_view path) {
    const Json* current = &root;
    // The walk's result can be ignored: a missing member, or a step into a non-object, has already
    // left current null.
    ForEachSegment(path, [&](std::string_view segment, bool) {
        current = JsonMember(*current, segment);
        return current != nullptr;
    });
    return current;
}

Json* JsonFindPath(Json& root, std::string_view path) {
    return const_cast<Json*>(JsonFindPath(static_cast<const Json&>(root), path));
}

bool JsonSetPath(Json& root, std::string_view path, Json value) {
    // Check the way first, so that a refused path leaves no new empty objects behind: every
    // value met on the way must be an object; the walk ends at the first missing member.
    const Json* existing = &root;
    bool refused = false;
    // With {"a":1} and path "a.b", the second step finds 1 where an object is needed and refuses.
    // The last member itself isn't checked, as it may be replaced whatever it holds. A null root
    // is refused too.
    ForEachSegment(path, [&](std::string_view segment, bool last) {
        if (!existing->is_object()) {
            refused = true;
            return false;
        }
        if (last)
            return false;
        existing = JsonMember(*existing, segment);
        return existing != nullptr;
    });
    if (refused)
        return false;

    Json* current = &root;
    ForEachSegment(path, [&](std::string_view segment, bool last) {
        if (last) {
            (*current)[std::string(segment)] = std::move(value);
            return true;
        }
        Json* next = JsonMember(*current, segment);
        // The new object is appended to its parent, and the walk then only goes down into it, so
        // next stays valid.
        if (next == nullptr)
            next = &((*current)[std::string(segment)] = Json::object());
        current = next;
        return true;
    });
    return true;
}

bool JsonDeletePath(Json& root, std::string_view path) {
    const std::size_t dot = path.rfind('.');
    // "a.b.c" is split into parent "a.b" and name "c"; without a dot the parent is the root
    // itself.
    Json* parent = dot == std::string_view::npos ? &root : JsonFindPath(root, path.substr(0, dot));
    if (parent == nullptr || !parent->is_object())
        return false;
    const std::string_view name = dot == std::string_view::npos ? path : path.substr(dot + 1);
    const auto found = parent->find(name);
    if (found == parent->end())
        return false;
    // Only this member goes; a parent left empty stays in the tree.
    parent->erase(found);
    return true;
}

}  // namespace mendrake
