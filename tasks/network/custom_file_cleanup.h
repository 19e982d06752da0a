#pragma once

namespace mendrake {

class TMendrakeTasksBase;

// Folds duplicated custom-file dictionary entries into the one with the lowest id, removes
// duplicated custom-file rows, and deletes entries (with their files) whose name holds
// characters outside ASCII or whose size is 2 GiB or more.
void CleanupCustomFileDictionary_Old(TMendrakeTasksBase& tasks);

}  // namespace mendrake
