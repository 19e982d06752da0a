/*
 * Turns the bytes that rewrites need on each file system into refusals, report figures and a
 * warning, and judges whether a postmaster.pid text belongs to a given server. Findings and
 * figures both ask NeedOn about one room index at a time, so they agree on what is needed there.
 * NeedOn merges a rewrite's needs through PartsOn and adds held WAL on top. The findings then keep
 * just the rooms that fail Fits, while the figures show a room whether it fits or not. The
 * functions work on their arguments alone and keep no state between calls.
 */
#include "tasks/catalogue/preflight_space_rules.h"

#include <charconv>
#include <utility>

namespace mendrake {
namespace {

// The needs of one rewrite on one room, each kind once, in the order first met.
std::vector<std::pair<std::string, std::uint64_t>> PartsOn(const RewriteNeeds& rewrite,
                                                           std::size_t room, bool withWal) {
    std::vector<std::pair<std::string, std::uint64_t>> parts;
    for (const SpaceNeed& need : rewrite.needs) {
        // Needs of zero bytes are dropped here, so the message text has no part that adds nothing.
        if (need.room != room || need.bytes == 0 || (need.wal && !withWal))
            continue;
        // A linear search over a vector keeps the parts in the order first met, which a map would
        // not. Needs of copy 100, WAL 130 and copy 20 become copy 120, WAL 130.
        auto it = parts.begin();
        while (it != parts.end() && it->first != need.what)
            ++it;
        if (it == parts.end())
            parts.emplace_back(need.what, need.bytes);
        else
            it->second += need.bytes;
    }
    return parts;
}

std::uint64_t Sum(const std::vector<std::pair<std::string, std::uint64_t>>& parts) {
    std::uint64_t sum = 0;
    for (const auto& part : parts)
        sum += part.second;
    return sum;
}

std::string PartsText(const std::vector<std::pair<std::string, std::uint64_t>>& parts) {
    std::string text;
    for (const auto& [what, bytes] : parts)
        text += (text.empty() ? "" : " + ") + what + " " + MebibytesText(bytes);
    return text;
}

// What the worst single rewrite needs on one room: with WAL held, its part apart from WAL and
// the WAL of all rewrites. None when no rewrite writes there.
struct RoomNeed {
    std::uint64_t bytes = 0;
    std::string relation;
    std::vector<std::pair<std::string, std::uint64_t>> parts;
};

// Without a holder, WAL counts inside each rewrite's own sum and the largest sum wins. With one,
// WAL is left out of that contest and added up over all rewrites. Take copy 100 with WAL 100, and
// copy 60 with WAL 200: not held, the second is worst with 260; held, the first is worst with 100,
// and 300 of WAL brings the need to 400.
std::optional<RoomNeed> NeedOn(const std::vector<RewriteNeeds>& rewrites, std::size_t room,
                               std::string_view walHeldBy) {
    const bool walHeld = !walHeldBy.empty();
    const RewriteNeeds* worst = nullptr;
    std::vector<std::pair<std::string, std::uint64_t>> worstParts;
    std::uint64_t heldWal = 0;
    for (const RewriteNeeds& rewrite : rewrites) {
        auto parts = PartsOn(rewrite, room, !walHeld);
        // The first rewrite is taken even when its sum is zero, so `worst` is set as soon as there
        // is any rewrite. On a tie the earlier one stays.
        if (worst == nullptr || Sum(parts) > Sum(worstParts)) {
            worst = &rewrite;
            worstParts = std::move(parts);
        }
        if (walHeld) {
            for (const SpaceNeed& need : rewrite.needs)
                heldWal += need.room == room && need.wal ? need.bytes : 0;
        }
    }
    const std::uint64_t needed = Sum(worstParts) + heldWal;
    // An empty list of rewrites also ends here, which is why `worst` can be dereferenced below.
    if (needed == 0)
        return std::nullopt;
    std::string relation = worst->relation;
    if (heldWal > 0) {
        const std::string wal = rewrites.size() > 1
                                    ? "WAL of all " + std::to_string(rewrites.size()) + " rewrites"
                                    : std::string("WAL");
        // The held WAL becomes a part of the text only after `needed` was summed, so it is not
        // counted twice.
        worstParts.emplace_back(wal + ", kept by " + std::string(walHeldBy), heldWal);
        // When the held WAL is the only part in this room, no single rewrite is the worst one, so
        // the text names them all.
        if (Sum(worstParts) == heldWal && rewrites.size() > 1)
            relation = "all " + std::to_string(rewrites.size()) + " relations";
    }
    return RoomNeed{needed, std::move(relation), std::move(worstParts)};
}

// The first comparison keeps the unsigned subtraction from wrapping, and subtracting avoids a sum
// of need and margin that could overflow. With 100 free and a margin of 20, a need of 80 just fits
// and 81 does not.
bool Fits(const FileSystemRoom& place, std::uint64_t needed, std::uint64_t marginBytes) {
    return place.freeBytes >= needed && place.freeBytes - needed >= marginBytes;
}

// The views point into `text`, which must outlive them. An empty line in the middle is kept, so
// the later lines keep their index; a final newline adds no empty line.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Only the end is trimmed, and the whole rest must be digits: "5432 " gives 5432, while " 5432",
// "54x", "0" and a number too large for an int give none.
std::optional<int> PositiveNumber(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r'))
        text.remove_suffix(1);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0)
        return std::nullopt;
    return value;
}

}  // namespace

std::vector<PreflightFinding> RewriteSpaceFindings(std::string_view task,
                                                   const std::vector<RewriteNeeds>& rewrites,
                                                   const std::vector<FileSystemRoom>& rooms,
                                                   std::uint64_t marginBytes,
                                                   std::string_view walHeldBy) {
    std::vector<PreflightFinding> findings;
    // The index is what ties a need to its room, so `rooms` must have the order the needs were
    // counted against.
    for (std::size_t room = 0; room < rooms.size(); ++room) {
        const auto need = NeedOn(rewrites, room, walHeldBy);
        if (!need)
            continue;
        const FileSystemRoom& place = rooms[room];
        if (Fits(place, need->bytes, marginBytes))
            continue;
        findings.push_back(
            {true, "Not enough free space for " + std::string(task) + ": rewriting " +
                       need->relation + " needs an estimated " + MebibytesText(need->bytes) +
                       " there (" + PartsText(need->parts) + ") and " + MebibytesText(marginBytes) +
                       " kept free, but the file system of " + place.path + " (" + place.holds +
                       ") has " + MebibytesText(place.freeBytes) + " free"});
    }
    return findings;
}

std::vector<PreflightFigure> RewriteSpaceFigures(const std::vector<RewriteNeeds>& rewrites,
                                                 const std::vector<FileSystemRoom>& rooms,
                                                 std::uint64_t marginBytes,
                                                 std::string_view walHeldBy) {
    std::vector<PreflightFigure> figures;
    for (std::size_t room = 0; room < rooms.size(); ++room) {
        const auto need = NeedOn(rewrites, room, walHeldBy);
        if (!need)
            continue;
        const FileSystemRoom& place = rooms[room];
        figures.push_back(
            {"Free space on " + place.path + " (" + place.holds + ")",
             MebibytesText(place.freeBytes), static_cast<std::int64_t>(place.freeBytes), "bytes",
             "the task needs up to " + MebibytesText(need->bytes) +
                 " there, an estimate from the sizes today (rewriting " + need->relation + ": " +
                 PartsText(need->parts) + "), and " + MebibytesText(marginBytes) + " kept free",
             true});
    }
    return figures;
}

std::optional<PostmasterPidFile> ParsePostmasterPid(std::string_view text) {
    // The lines a running server writes: PID, data directory, start time, port, ...
    const std::vector<std::string_view> lines = Lines(text);
    // The port is read from the fourth line, so fewer lines cannot be used. The size is tested
    // before any line is indexed.
    if (lines.size() < 4 || lines[1].empty() || lines[1].front() != '/')
        return std::nullopt;
    const auto pid = PositiveNumber(lines[0]);
    const auto port = PositiveNumber(lines[3]);
    if (!pid || !port)
        return std::nullopt;
    return PostmasterPidFile{*pid, std::string(lines[1]), *port};
}

std::optional<std::string> PostmasterPidMismatch(const PostmasterPidFile& file, int port,
                                                 int postmasterPid) {
    // The port is compared first, so when both differ the reason names only the port.
    if (file.port != port) {
        return "its postmaster.pid names port " + std::to_string(file.port) +
               ", the connected server listens on " + std::to_string(port);
    }
    if (file.pid != postmasterPid) {
        return "its postmaster.pid names PID " + std::to_string(file.pid) +
               ", the connected server's is " + std::to_string(postmasterPid);
    }
    return std::nullopt;
}

PreflightFinding SpaceNotCheckedFinding(std::string_view task, std::string_view reason) {
    return {false, "The free space for " + std::string(task) +
                       " could not be checked: " + std::string(reason)};
}

}  // namespace mendrake
