/*
 * Lays a written JSON document over a copy of the stored one, so neither input changes. Objects
 * are merged by recursion and arrays by an index-matched helper. The two-argument form passes a
 * null loaded document, which turns off the comparison with the loaded state.
 */
#include "config/settings_overlay.h"

namespace mendrake {
namespace {

// Whether every member of writtenJson is in storedJson with an equal value.
bool DeclaredMembersUnchanged(const Json& storedJson, const Json& writtenJson) {
    for (const auto& [name, value] : writtenJson.items()) {
        const Json* stored = JsonMember(storedJson, name);
        // Nested values are compared whole, so one extra member inside a stored sub-object already
        // makes the element count as changed.
        if (stored == nullptr || *stored != value)
            return false;
    }
    return true;
}

Json OverlayArray(const Json& storedJson, const Json& writtenJson) {
    // Elements pair up by index only. With 3 stored and 2 written nothing tells which one went, so
    // the written array is taken as it is.
    if (storedJson.size() != writtenJson.size())
        return writtenJson;
    Json result = Json::array();
    for (std::size_t i = 0; i < writtenJson.size(); ++i) {
        const Json& stored = storedJson[i];
        const Json& written = writtenJson[i];
        if (stored.is_object() && written.is_object() && DeclaredMembersUnchanged(stored, written))
            result.push_back(stored);
        else
            result.push_back(written);
    }
    return result;
}

}  // namespace

Json OverlaySettingsDocument(const Json& storedJson, const Json& writtenJson) {
    return OverlaySettingsDocument(storedJson, Json(), writtenJson);
}

Json OverlaySettingsDocument(const Json& storedJson, const Json& loadedJson,
                             const Json& writtenJson) {
    if (!storedJson.is_object() || !writtenJson.is_object())
        return writtenJson;
    Json result = storedJson;
    for (const auto& [name, value] : writtenJson.items()) {
        Json* stored = JsonMember(result, name);
        // This matters only for members already stored: one missing from the stored document is
        // added even if it equals the loaded value.
        const Json* loaded = loadedJson.is_object() ? JsonMember(loadedJson, name) : nullptr;
        if (stored == nullptr)
            result[name] = value;
        else if (loaded != nullptr && *loaded == value)
            continue;
        else if (stored->is_object() && value.is_object())
            *stored = OverlaySettingsDocument(*stored, loaded ? *loaded : Json(), value);
        else if (stored->is_array() && value.is_array())
            *stored = OverlayArray(*stored, value);
        else
            *stored = value;
    }
    return result;
}

}  // namespace mendrake
