#include "config/settings_overlay.h"

namespace mendrake {
namespace {

// Whether every member of AWritten is in AStored with an equal value.
bool DeclaredMembersUnchanged(const Json& AStored, const Json& AWritten) {
    for (const auto& [name, value] : AWritten.items()) {
        const Json* stored = JsonMember(AStored, name);
        if (stored == nullptr || *stored != value)
            return false;
    }
    return true;
}

Json OverlayArray(const Json& AStored, const Json& AWritten) {
    if (AStored.size() != AWritten.size())
        return AWritten;
    Json result = Json::array();
    for (std::size_t i = 0; i < AWritten.size(); ++i) {
        const Json& stored = AStored[i];
        const Json& written = AWritten[i];
        if (stored.is_object() && written.is_object() && DeclaredMembersUnchanged(stored, written))
            result.push_back(stored);
        else
            result.push_back(written);
    }
    return result;
}

}  // namespace

Json OverlaySettingsDocument(const Json& AStored, const Json& AWritten) {
    return OverlaySettingsDocument(AStored, Json(), AWritten);
}

Json OverlaySettingsDocument(const Json& AStored, const Json& ALoaded, const Json& AWritten) {
    if (!AStored.is_object() || !AWritten.is_object())
        return AWritten;
    Json result = AStored;
    for (const auto& [name, value] : AWritten.items()) {
        Json* stored = JsonMember(result, name);
        const Json* loaded = ALoaded.is_object() ? JsonMember(ALoaded, name) : nullptr;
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
