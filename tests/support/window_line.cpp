/*
 * Strips the leading bracketed stamp from window lines so that tests can compare the remaining
 * text alone.
 */
#include "support/window_line.h"

#include <regex>

#include "support/test_installation.h"

namespace mendrake::test {

std::string WindowLineText(const std::string& line) {
    // The stamp may be any text without "]", and exactly "[x] " matches with an empty text.
    static const std::regex stamped(R"(^\[([^\]]+)\] (.*)$)");
    std::smatch m;
    return std::regex_match(line, m, stamped) ? std::string(m[2]) : "UNFORMATTED: " + line;
}

std::vector<std::string> WindowLineTexts(const std::string& output) {
    std::vector<std::string> texts;
    for (const auto& line : SplitLines(output))
        texts.push_back(WindowLineText(line));
    return texts;
}

}  // namespace mendrake::test
