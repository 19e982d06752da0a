/*
 * Lists the catalogue's tasks by family, as text for people or as one JSON document, keeping those
 * whose name or description holds a given word. Both printers share the filter (Shown), the split
 * of a family's heading (Heading) and the mark for what a task does to the data (Changes), so the
 * two lists agree. The text printer first collects the tasks to show, because its name column
 * depends on the longest of them, and then prints.
 */
#include "cli/task_list.h"

#include <algorithm>
#include <ostream>
#include <string_view>
#include <vector>

#include "config/json.h"
#include "config/json_writer.h"
#include "platform/ascii.h"
#include "tasks/catalogue/task_plan.h"
#include "tasks/catalogue/task_registry.h"

namespace mendrake::cli {
namespace {

// The first `count` words in lower case, joined by one blank. Opening parentheses separate words
// as blanks do: "VACUUM (FULL, ANALYZE) t" with count 2 gives "vacuum full,", the comma staying on
// the word.
std::string FirstWords(std::string_view sql, std::size_t count) {
    std::string words;
    std::size_t taken = 0;
    std::size_t i = 0;
    while (taken < count && i < sql.size()) {
        while (i < sql.size() && (ascii::IsBlank(sql[i]) || sql[i] == '('))
            ++i;
        const std::size_t start = i;
        while (i < sql.size() && !ascii::IsBlank(sql[i]) && sql[i] != '(' && sql[i] != ';')
            ++i;
        // No word left: the text ended or a ';' stands here, so words of a following statement are
        // not taken.
        if (i == start)
            break;
        words += (words.empty() ? "" : " ") + ascii::ToLower(sql.substr(start, i - start));
        ++taken;
    }
    return words;
}

// What a task does to the data, read from its plan (the tasks it runs included): a statement
// that deletes or a folder removed wins over one that only changes or rewrites.
std::string_view Changes(const TaskDefinition& task) {
    bool rewrites = false;
    for (const PlannedStep& planned : PlanOfTask(task.name).steps) {
        if (planned.step.kind == PlanStep::Kind::DeleteFolder)
            return "deletes";
        // Only SQL steps are judged by their text; other kinds leave the mark as it is.
        if (planned.step.kind != PlanStep::Kind::Sql)
            continue;
        const std::string words = FirstWords(planned.step.text, 2);
        const std::string verb = words.substr(0, words.find(' '));
        // The whole text is searched because a delete can stand inside another statement: "WITH
        // old AS (DELETE FROM t ...)" begins with the verb "with".
        const std::string lower = ascii::ToLower(planned.step.text);
        if (verb == "delete" || verb == "truncate" || verb == "drop" ||
            lower.find("delete from") != std::string::npos)
            return "deletes";
        // Only noted, not returned, since a later step may still delete. The prefix test admits
        // "vacuum full,", which FirstWords yields for the parenthesized form.
        if (verb == "update" || verb == "insert" || verb == "alter" || verb == "cluster" ||
            words == "vacuum full" || words.starts_with("vacuum full"))
            rewrites = true;
    }
    return rewrites ? "rewrites" : "";
}

bool Holds(std::string_view text, const std::string& word) {
    return ascii::ToLower(text).find(ascii::ToLower(word)) != std::string::npos;
}

bool Shown(const TaskDefinition& task, const std::string& word) {
    return word.empty() || Holds(task.name, word) || Holds(task.description, word);
}

// The family's name and what it holds, from "Name: what it holds".
std::pair<std::string_view, std::string_view> Heading(std::string_view heading) {
    const auto colon = heading.find(": ");
    if (colon == std::string_view::npos)
        return {heading, {}};
    return {heading.substr(0, colon), heading.substr(colon + 2)};
}

// Cut to `width` bytes on a character boundary, "..." marking the cut.
std::string Fit(std::string line, std::size_t width) {
    // Width 0 means uncut, and below 4 there is no room for a character and the dots.
    if (width == 0 || line.size() <= width || width < 4)
        return line;
    std::size_t end = width - 3;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. With width 10 the cut starts at 7; if
    // a two-byte character fills bytes 6 and 7, it moves back to 6 and the character is dropped
    // whole.
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
        --end;
    return line.substr(0, end) + "...";
}

}  // namespace

bool PrintTaskList(std::ostream& out, const std::string& word, std::size_t width) {
    // Holds views and pointers into the catalogue that are read after this loop, so headings and
    // tasks must outlive it.
    std::vector<std::pair<std::string_view, std::vector<const TaskDefinition*>>> families;
    // Taken over the shown tasks of all families, so the columns line up from one family to the
    // next and the padding below cannot go negative.
    std::size_t nameWidth = 0;
    for (const TaskFamily& family : TaskFamilies()) {
        std::vector<const TaskDefinition*> shown;
        for (const TaskDefinition* task : family.tasks) {
            if (Shown(*task, word)) {
                shown.push_back(task);
                nameWidth = std::max(nameWidth, task->name.size());
            }
        }
        if (!shown.empty())
            families.emplace_back(family.heading, std::move(shown));
    }
    // The length of "rewrites", the longest mark. A longer mark in Changes needs this raised: the
    // padding is an unsigned subtraction and would wrap for a mark of more than ten characters.
    constexpr std::size_t kMarkWidth = 8;
    bool any = false;
    for (const auto& [heading, shown] : families) {
        const auto [name, holds] = Heading(heading);
        out << (any ? "\n" : "") << Fit("[" + std::string(name) + "] " + std::string(holds), width)
            << '\n';
        any = true;
        for (const TaskDefinition* task : shown) {
            const std::string_view mark = Changes(*task);
            std::string line = "  " + std::string(task->name) +
                               std::string(nameWidth + 2 - task->name.size(), ' ') +
                               std::string(mark) + std::string(kMarkWidth + 2 - mark.size(), ' ') +
                               std::string(task->description);
            out << Fit(std::move(line), width) << '\n';
        }
    }
    if (!any)
        out << "No task's name or description holds \"" << word << "\".\n";
    else
        out << "\ndeletes: removes rows, tables or folders; rewrites: changes rows or rewrites "
               "tables\n";
    return any;
}

// When nothing matches, this prints an empty "tasks" array and reports no failure, unlike
// PrintTaskList, whose false becomes a failing exit code in main.
void PrintTaskListJson(std::ostream& out, const std::string& word) {
    Json document = Json::object();
    document["format"] = kTaskListJsonFormat;
    Json tasks = Json::array();
    for (const TaskFamily& family : TaskFamilies()) {
        for (const TaskDefinition* task : family.tasks) {
            if (!Shown(*task, word))
                continue;
            Json line = Json::object();
            line["name"] = std::string(task->name);
            line["family"] = std::string(Heading(family.heading).first);
            line["description"] = std::string(task->description);
            line["changes"] = std::string(Changes(*task));
            line["trial"] = task->trialRun == TrialRun::Allowed ? "allowed" : "refused";
            tasks.push_back(std::move(line));
        }
    }
    document["tasks"] = std::move(tasks);
    out << JsonToText(document) << '\n';
}

}  // namespace mendrake::cli
