/*
 * Swaps the process-wide TZ variable, calling tzset after each change so that the C library's
 * local time follows it.
 */
#include "support/fixed_time_zone.h"

#include <cstdlib>
#include <ctime>

namespace mendrake::test {

FixedTimeZone::FixedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ"))
        saved_ = old;
    // The old value is copied first, as setenv may invalidate getenv's pointer.
    setenv("TZ", zone, 1);
    tzset();
}

FixedTimeZone::~FixedTimeZone() {
    if (saved_)
        setenv("TZ", saved_->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace mendrake::test
