#include "app/stored_error_text.h"

#include <array>

namespace mendrake {
namespace {

constexpr std::string_view kHidden = "…";

// What the server writes right after the value of "Key (…)=(value)".
constexpr std::array<std::string_view, 4> kAfterKeyValue = {
    ") already exists", ") is not present in table", ") is still referenced from table",
    ") conflicts with existing key"};

// The end of a key's value that starts at `from`: before the wording that follows it, else the
// last parenthesis of the part (a value can hold parentheses of its own).
std::size_t KeyValueEnd(std::string_view part, std::size_t from) {
    std::size_t end = std::string_view::npos;
    for (const std::string_view after : kAfterKeyValue) {
        if (const auto at = part.find(after, from); at != std::string_view::npos)
            end = std::min(end, at);
    }
    if (end == std::string_view::npos)
        end = part.rfind(')');
    return end == std::string_view::npos || end < from ? part.size() : end;
}

std::string HideRowValues(std::string_view part) {
    std::string out;
    constexpr std::string_view kFailingRow = "Failing row contains (";
    if (const auto at = part.find(kFailingRow); at != std::string_view::npos) {
        const std::size_t from = at + kFailingRow.size();
        const auto close = part.rfind(')');
        out = std::string(part.substr(0, from)) + std::string(kHidden) +
              (close != std::string_view::npos && close >= from ? std::string(part.substr(close))
                                                                : ")");
        return out;
    }
    std::size_t done = 0;
    for (auto at = part.find(")=(", done); at != std::string_view::npos;
         at = part.find(")=(", done)) {
        const std::size_t from = at + 3;
        const std::size_t end = KeyValueEnd(part, from);
        out += std::string(part.substr(done, from - done)) + std::string(kHidden);
        done = end;
    }
    out += part.substr(done);
    return out;
}

// Every '…' string, a doubled quote inside it included; one left open runs to the end.
std::string HideQuoted(std::string_view part) {
    std::string out;
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] != '\'') {
            out += part[i];
            continue;
        }
        std::size_t j = i + 1;
        while (j < part.size()) {
            if (part[j] == '\'' && j + 1 < part.size() && part[j + 1] == '\'')
                j += 2;
            else if (part[j] == '\'')
                break;
            else
                ++j;
        }
        out += "'" + std::string(kHidden) + "'";
        i = j;
    }
    return out;
}

}  // namespace

std::string StoredErrorText(std::string_view error) {
    constexpr std::string_view kDetail = "\nDETAIL: ";
    constexpr std::string_view kHint = "\nHINT: ";
    auto start = error.find(kDetail);
    if (start == std::string_view::npos)
        start = error.find(kHint);
    if (start == std::string_view::npos)
        return std::string(error);
    std::string stored(error.substr(0, start));
    // The parts one by one: a value may span lines, so a part runs to the next heading.
    std::string_view rest = error.substr(start);
    while (!rest.empty()) {
        const std::string_view heading = rest.starts_with(kDetail) ? kDetail : kHint;
        std::size_t next = std::string_view::npos;
        if (heading == kDetail)
            next = rest.find(kHint, heading.size());
        const std::string_view part =
            rest.substr(heading.size(), next == std::string_view::npos ? std::string_view::npos
                                                                       : next - heading.size());
        stored += std::string(heading) + HideQuoted(HideRowValues(part));
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
    }
    return stored;
}

}  // namespace mendrake
