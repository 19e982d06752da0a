#pragma once

// What a folder holds, each entry with its own kind (a symbolic link is a link, never what it
// points at), for a caller that must refuse an entry rather than pass over it unseen.

#include <string>
#include <vector>

#include "platform/no_follow_file.h"

namespace mendrake {

enum class FolderEntryKind { RegularFile, Folder, SymbolicLink, Other };

struct FolderEntry {
    std::string name;
    FolderEntryKind kind;
};

// Every entry of an open folder but "." and "..", in no fixed order.
std::vector<FolderEntry> EntriesIn(const UniqueFd& folder);

// "a symbolic link", "a folder", "a regular file", or "not a regular file" for the rest
// (FIFOs, sockets, devices).
const char* DescribeKind(FolderEntryKind kind);

}  // namespace mendrake
