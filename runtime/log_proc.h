#pragma once

#include <functional>
#include <string>

namespace mendrake {

// Where the lines of a run go: the front end's log procedure (the window's log or standard
// output, and the diagnostic log). Callable from any thread; may be empty.
using TLogProc = std::function<void(const std::string&)>;

}  // namespace mendrake
