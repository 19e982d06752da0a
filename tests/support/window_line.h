#pragma once

#include <string>
#include <vector>

namespace mendrake::test {

// The text of a window line "[date time] text" without its stamp. A line of another form comes
// back as "UNFORMATTED: " and the line, so that a comparison of the texts shows it.
std::string WindowLineText(const std::string& line);

// WindowLineText of each line of a program's output.
std::vector<std::string> WindowLineTexts(const std::string& output);

}  // namespace mendrake::test
