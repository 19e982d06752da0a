#pragma once

// Writing a settings document back over the stored one. The classes write only the members they
// declare, but a later version of the suite may store members of its own in the same document;
// those must survive a change made here.

#include "config/json.h"

namespace mendrake {

// AStored with every member of AWritten laid over it, recursively, in AStored's member order;
// members that only AWritten has follow in AWritten's order. Where both hold an object the two
// are overlaid again. Where both hold arrays of the same length, an element that is an object in
// both keeps its own other members when every member that AWritten gives it is unchanged (the
// same certificate, written back); any other element, and any other value, is AWritten's.
// When AStored is not an object the result is AWritten.
Json OverlaySettingsDocument(const Json& AStored, const Json& AWritten);

// As above, but a member whose written value equals ALoaded's (the document as the class wrote it
// right after loading, before the task's change) keeps AStored's value: the task did not change
// it, and the class may not be able to hold what is stored (a "policyType" of 4 loads as 0 and
// would otherwise be written back as 0).
Json OverlaySettingsDocument(const Json& AStored, const Json& ALoaded, const Json& AWritten);

}  // namespace mendrake
