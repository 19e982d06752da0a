/*
 * Looks a resource up by name, ignoring ASCII letter case, and returns a view of its bytes without
 * copying them. The first match wins, and an unknown name throws.
 */
#include "platform/embedded_resource.h"

#include <stdexcept>
#include <string>

#include "platform/ascii.h"

namespace mendrake {
namespace {}  // namespace

std::string_view EmbeddedResource(std::string_view name) {
    for (const auto& entry : EmbeddedResourceTable()) {
        if (ascii::EqualsIgnoreCase(entry.name, name)) {
            return {reinterpret_cast<const char*>(entry.begin),
                    static_cast<std::size_t>(entry.end - entry.begin)};
        }
    }
    throw std::runtime_error("Resource " + std::string(name) + " not found");
}

}  // namespace mendrake
