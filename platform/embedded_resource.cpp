#include "platform/embedded_resource.h"

#include <stdexcept>
#include <string>

namespace mendrake {
namespace {

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace

std::string_view EmbeddedResource(std::string_view name) {
    for (const auto& entry : EmbeddedResourceTable()) {
        if (EqualsIgnoringAsciiCase(entry.name, name)) {
            return {reinterpret_cast<const char*>(entry.begin),
                    static_cast<std::size_t>(entry.end - entry.begin)};
        }
    }
    throw std::runtime_error("Resource " + std::string(name) + " not found");
}

}  // namespace mendrake
