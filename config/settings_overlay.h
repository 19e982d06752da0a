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

}  // namespace mendrake
