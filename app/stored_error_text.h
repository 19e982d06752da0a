#pragma once

// The error of a run as the run history keeps it. The server's DETAIL and HINT can quote the
// rows a statement touched ("Failing row contains (…)", "Key (id)=(…) already exists"): those
// values are data, which the history never keeps, as it never keeps a statement's literals.

#include <string>
#include <string_view>

namespace mendrake {

// The error with the values in the server's DETAIL and HINT parts replaced by "…": the row of
// "Failing row contains (…)", each value of "Key (columns)=(…)" and every quoted string ('…').
// The message before them, the column names and the rest of their wording stay.
std::string StoredErrorText(std::string_view error);

}  // namespace mendrake
