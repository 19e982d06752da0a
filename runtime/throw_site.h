#pragma once

#include <exception>
#include <string>

namespace mendrake {

// The stack where an exception was thrown. Every program links with --wrap=__cxa_throw, so each
// throw of the program's own code records its frames (no symbol lookup: cheap enough to leave
// on); a handler that catches the exception later can print where it came from instead of where
// it was caught. Empty when the throw was not recorded (thrown inside a shared library, or too
// many throws since on this thread).
std::string ThrowSiteStack(const std::exception& e);

}  // namespace mendrake
