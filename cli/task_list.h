#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

namespace mendrake::cli {

// "-List [WORD]": the catalogue by family, each family under a heading "[Family] what it holds",
// its tasks in declared order on lines of their own ("  NAME  MARK  description"), MARK
// "deletes" for a task whose plan deletes rows, tables or folders and "rewrites" for one that
// changes rows or rewrites tables, so that nobody runs one to look at it. With WORD only the
// tasks whose name or description holds it (any letter case). `width`: the terminal's columns,
// each line cut to fit; 0 for the full text (not a terminal). Returns whether a task was shown.
bool PrintTaskList(std::ostream& out, const std::string& word, std::size_t width);

// The same as one JSON object: {"format": 1, "tasks": [{"name", "family", "description",
// "changes" ("deletes", "rewrites" or ""), "trial" ("allowed" or "refused")}, ...]}.
void PrintTaskListJson(std::ostream& out, const std::string& word);

inline constexpr int kTaskListJsonFormat = 1;

}  // namespace mendrake::cli
