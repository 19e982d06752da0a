#pragma once

#include <optional>
#include <string>

namespace mendrake::test {

// Sets TZ for its lifetime, and puts back what was there (or nothing) when it goes.
class FixedTimeZone {
  public:
    explicit FixedTimeZone(const char* zone);
    ~FixedTimeZone();
    FixedTimeZone(const FixedTimeZone&) = delete;
    FixedTimeZone& operator=(const FixedTimeZone&) = delete;

  private:
    std::optional<std::string> saved_;
};

}  // namespace mendrake::test
