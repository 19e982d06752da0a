#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mendrake {

// Edit distance (insert, delete, replace one character), the letter case of ASCII letters
// ignored: "DBVacuumAnalyse" is one from "DBVacuumAnalyze".
std::size_t EditDistanceIgnoreCase(std::string_view a, std::string_view b);

// Up to `limit` of `candidates` that a mistyped `word` was likely meant to be, likeliest first:
// those within a few edits (about one in four characters, at least two), then those that hold
// the word (three characters or more), any letter case. Empty when none
// is near, so a suggestion is never a guess at random.
std::vector<std::string> NearNames(std::string_view word,
                                   const std::vector<std::string_view>& candidates,
                                   std::size_t limit = 3);

}  // namespace mendrake
