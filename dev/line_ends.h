#pragma once

// The memo shows a stored text with each CR LF, lone CR and LF as a line break and gives every
// line break back as LF. A value written back must keep the line ends it was stored with.

#include <string>
#include <string_view>

namespace mendrake::dev {

// `edited` (line breaks as LF) with the stored line ends put back: a line the developer left as
// it was keeps the line end it had in `stored` (matched from the start and from the end of the
// text), and a line break that is new gets the line end `stored` uses most (the first of equally
// used ones; LF when it has none). Unchanged text therefore comes back byte for byte.
std::string KeepStoredLineEnds(std::string_view stored, std::string_view edited);

}  // namespace mendrake::dev
