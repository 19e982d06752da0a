/*
 * Finds the candidates that resemble a mistyped word. NearNames scores each with
 * EditDistanceIgnoreCase, tries a substring test on those too far off, then sorts by rank and
 * copies out the first few.
 */
#include "platform/near_names.h"

#include <algorithm>

#include "platform/ascii.h"

namespace mendrake {
namespace {

constexpr std::size_t kShortestPart = 3;

bool HoldsIgnoreCase(std::string_view text, std::string_view part) {
    return part.size() >= kShortestPart &&
           ascii::ToLower(text).find(ascii::ToLower(part)) != std::string::npos;
}

}  // namespace

std::size_t EditDistanceIgnoreCase(std::string_view a, std::string_view b) {
    // One row of the distance table is enough: before pass i, row[j] is the distance between the
    // first i - 1 characters of `a` and the first j of `b`.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten, as the next column needs it as its diagonal.
            const std::size_t above = row[j];
            const bool same = ascii::ToLower(a[i - 1]) == ascii::ToLower(b[j - 1]);
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::vector<std::string> NearNames(std::string_view word,
                                   const std::vector<std::string_view>& candidates,
                                   std::size_t limit) {
    struct Near {
        std::size_t rank;  // the edit distance; a name that only holds the word ranks after
        std::size_t order;
        std::string_view name;
    };
    // Up to 11 characters allow 2 edits, 12 allow 3.
    const std::size_t allowed = std::max<std::size_t>(2, word.size() / 4);
    std::vector<Near> near;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::string_view name = candidates[i];
        const std::size_t distance = EditDistanceIgnoreCase(word, name);
        if (distance <= allowed)
            near.push_back({distance, i, name});
        else if (HoldsIgnoreCase(name, word))
            near.push_back({allowed + 1 + distance, i, name});
    }
    std::stable_sort(near.begin(), near.end(), [](const Near& a, const Near& b) {
        return a.rank != b.rank ? a.rank < b.rank : a.order < b.order;
    });
    std::vector<std::string> names;
    for (const Near& n : near) {
        if (names.size() == limit)
            break;
        names.emplace_back(n.name);
    }
    return names;
}

}  // namespace mendrake
