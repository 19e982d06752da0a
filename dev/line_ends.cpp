/*
 * Puts the line ends of a stored text back into an edited copy of it. The stored text is cut at CR
 * LF, CR and LF with each end kept, the edited one at LF alone. The two lists of lines are
 * compared from the front and then from the back, and the edited lines are joined again with line
 * ends between them. The lines are views into the caller's two texts; the result owns its
 * characters.
 */
#include "dev/line_ends.h"

#include <algorithm>
#include <vector>

namespace mendrake::dev {
namespace {

// Lines without their ends, and the end after each line but the last.
struct Lines {
    std::vector<std::string_view> texts;
    std::vector<std::string_view> ends;
};

Lines SplitStored(std::string_view text) {
    Lines lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        // CR directly followed by LF is one end of two characters. The LF is stepped over below,
        // or it would end an empty line of its own.
        const std::size_t length =
            text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        lines.texts.push_back(text.substr(start, i - start));
        lines.ends.push_back(text.substr(i, length));
        i += length - 1;
        start = i + 1;
    }
    lines.texts.push_back(text.substr(start));
    return lines;
}

std::vector<std::string_view> SplitEdited(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t at = text.find('\n'); at != std::string_view::npos;
         at = text.find('\n', start)) {
        lines.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}

std::string_view MostUsedEnd(const std::vector<std::string_view>& ends) {
    std::string_view best = "\n";
    std::size_t bestCount = 0;
    for (const std::string_view candidate : ends) {
        const auto count =
            static_cast<std::size_t>(std::count(ends.begin(), ends.end(), candidate));
        // A tie leaves the earlier one in place: CR LF, LF gives CR LF, while CR LF, LF, LF gives
        // LF.
        if (count > bestCount) {
            best = candidate;
            bestCount = count;
        }
    }
    return best;
}

}  // namespace

std::string KeepStoredLineEnds(std::string_view stored, std::string_view edited) {
    const Lines before = SplitStored(stored);
    const std::vector<std::string_view> after = SplitEdited(edited);
    const std::size_t common = std::min(before.texts.size(), after.size());
    std::size_t head = 0;
    while (head < common && before.texts[head] == after[head])
        ++head;
    std::size_t tail = 0;
    // Lines already matched from the front are not matched again: for stored "x\nx" and edited
    // "x", common and head are 1, so tail stays 0.
    while (tail < common - std::min(head, common) &&
           before.texts[before.texts.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    const std::string_view newEnd = MostUsedEnd(before.ends);

    std::string out;
    for (std::size_t i = 0; i < after.size(); ++i) {
        out += after[i];
        if (i + 1 == after.size())
            break;
        // The end after line i belongs to line i when it is one of the unchanged first lines,
        // and to line i + 1 when that is one of the unchanged last lines.
        const std::size_t fromEnd = after.size() - 1 - (i + 1);
        if (i < head)
            out += before.ends[i];
        else if (fromEnd < tail)
            out += before.ends[before.ends.size() - 1 - fromEnd];
        else
            out += newEnd;
    }
    return out;
}

}  // namespace mendrake::dev
