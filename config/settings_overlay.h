#pragma once

// Writing a settings document back over the stored one. The classes write only the members they
// declare, but a later version of the suite may store members of its own in the same document;
// those must survive a change made here.

#include "config/json.h"

namespace mendrake {

// storedJson with every member of writtenJson laid over it, recursively, in storedJson's member
// order; members that only writtenJson has follow in writtenJson's order. Where both hold an object
// the two are overlaid again. Where both hold arrays of the same length, an element that is an
// object in both keeps its own other members when every member that writtenJson gives it is
// unchanged (the same certificate, written back); any other element, and any other value, is
// writtenJson's. When storedJson is not an object the result is writtenJson.
Json OverlaySettingsDocument(const Json& storedJson, const Json& writtenJson);

// As above, but a member whose written value equals loadedJson's (the document as the class wrote
// it right after loading, before the task's change) keeps storedJson's value: the task did not
// change it, and the class may not be able to hold what is stored (a "policyType" of 4 loads as 0
// and would otherwise be written back as 0).
Json OverlaySettingsDocument(const Json& storedJson, const Json& loadedJson,
                             const Json& writtenJson);

}  // namespace mendrake
