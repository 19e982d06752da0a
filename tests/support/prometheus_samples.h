#pragma once

#include <map>
#include <sstream>
#include <string>

namespace mendrake::test {

// The samples of a Prometheus text file: "name{labels}" to the value as written, comments left
// out.
inline std::map<std::string, std::string> PrometheusSamples(const std::string& text) {
    std::map<std::string, std::string> samples;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.front() == '#')
            continue;
        const auto blank = line.rfind(' ');
        samples[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return samples;
}

}  // namespace mendrake::test
