#pragma once

#include <functional>

namespace mendrake::test {

// Polls `condition` every 20 ms until it holds or `seconds` have passed; its last answer. For
// waiting on something that must happen, never for showing that something did not.
bool WaitUntil(const std::function<bool()>& condition, double seconds = 30);

}  // namespace mendrake::test
