#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace mendrake {

// Deletes the folder `relative` ("Logs/HelpDesk/ElasticSearch") below `base` with everything in
// it. No symbolic link is followed anywhere: the folders on the way and the folder itself are
// opened one component at a time and refused when they are links (the deletion fails), and a
// link inside the tree is removed as the link it is, never its target. Returns false when the
// folder, or one on the way to it, does not exist. Throws std::system_error naming the path that
// could not be opened or deleted; what was deleted before stays deleted. `cancelled` (when given)
// is asked before each entry: true stops the deletion there with std::system_error
// (operation_canceled), so a cancel does not wait for a tree of many files.
bool RemoveFolderTreeBelow(const std::string& base, std::string_view relative,
                           const std::function<bool()>& cancelled = {});

}  // namespace mendrake
