#include "dev/constant_time.h"

#include <algorithm>

namespace mendrake::dev {

bool ConstantTimeEquals(std::string_view typed, std::string_view secret) noexcept {
    const std::size_t length = std::max(typed.size(), secret.size());
    // volatile: the compiler must not turn the loop into an early exit.
    volatile unsigned char difference = typed.size() == secret.size() ? 0 : 1;
    for (std::size_t i = 0; i < length; ++i) {
        const auto a = static_cast<unsigned char>(i < typed.size() ? typed[i] : 0);
        const auto b = static_cast<unsigned char>(i < secret.size() ? secret[i] : 0);
        difference = static_cast<unsigned char>(difference | (a ^ b));
    }
    return difference == 0;
}

}  // namespace mendrake::dev
