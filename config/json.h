#pragma once

// JSON values as the suite stores them: a tree of null, boolean, integer, floating-point, string,
// object and array values, with member access by name and by dotted path and the text and
// integer forms that the tasks and the configuration mapping read. Reading lives in
// config/json_reader.h, writing (with the exact escapes) in config/json_writer.h.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace mendrake {

// Array length, element access and append, setting a member and building values are nlohmann's
// own (size(), operator[], push_back, ...); the helpers below add what the suite needs beyond them.
// Object members keep the order in which they were read or set: a document that is read and
// written back unchanged then keeps its text, and generated documents list their members in
// declaration order.
using Json = nlohmann::ordered_json;

// The kinds of value as the suite names them in its messages. A parsed tree holds every kind but
// stCurrency and stMethod, which exist only for those messages.
enum class JsonKind {
    stNull,
    stBoolean,
    stDouble,
    stCurrency,
    stInt,
    stObject,
    stArray,
    stString,
    stMethod
};

// The kind of a value; a missing value (nullptr) is stNull.
JsonKind JsonKindOf(const Json* value);
inline JsonKind JsonKindOf(const Json& value) {
    return JsonKindOf(&value);
}

// "stNull", "stBoolean", ...
std::string_view JsonKindName(JsonKind kind);

// The text form: a string's own text, every other value its compact JSON text.
std::string JsonAsText(const Json& value);

// The integer form: an integer as it is, a boolean as 0 or 1, a floating-point number cut
// toward zero, a string whose whole text is a decimal integer (one optional sign, then digits) as
// that integer; 0 for every other value and for values out of the 64-bit range.
std::int64_t JsonAsInteger(const Json& json);

// The member name of an object, matched exactly; nullptr when object is not an object or has
// no such member.
const Json* JsonMember(const Json& object, std::string_view name);
Json* JsonMember(Json& object, std::string_view name);

// Dotted paths: "12.V" is the member "12", then its member "V". Every segment between dots is a
// member name, matched exactly (so a name that holds a dot cannot be reached by a path).
const Json* JsonFindPath(const Json& root, std::string_view path);
Json* JsonFindPath(Json& root, std::string_view path);

// Sets the member at path, creating missing objects on the way. Refuses (false, nothing
// changed) when root or a value on the way exists but is not an object: a value is never
// thrown away to make room for a path.
[[nodiscard]] bool JsonSetPath(Json& root, std::string_view path, Json value);

// Removes the member at path; false when there was none.
bool JsonDeletePath(Json& root, std::string_view path);

}  // namespace mendrake
