#pragma once

namespace mendrake::test {

// True in the build with AddressSanitizer and UndefinedBehaviorSanitizer, where everything runs
// several times slower: a test asserts no upper bound on a duration there.
#ifdef MENDRAKE_SANITIZED
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif

}  // namespace mendrake::test
