// The error a run keeps in its history: the server's DETAIL and HINT quote the values of rows,
// which the history never keeps. The messages are PostgreSQL's own wording for the constraint
// errors a repair can meet.
#include "app/stored_error_text.h"

#include <gtest/gtest.h>

namespace mendrake {
namespace {

// Whole texts are compared, so the names of tables, columns and constraints must survive while
// values give way to "…". The cases fix where a value ends. A line break or an inner ")" does not
// end a failing row. A key's value starts after "=(", not at the first parenthesis, so
// "lower(tag)" stays. The range "[1,5)" brings its own ")", yet the wording between the two keys
// must remain.
TEST(StoredErrorText, TheValuesOfRowsAndKeysAreHiddenAndTheWordingStays) {
    // A doubled quote belongs to the value, so 'sec''ret' becomes a single '…'. Names in double
    // quotes are kept.
    const struct {
        const char* what;
        // The error as the server words it, with DETAIL and HINT on lines of their own.
        std::string error;
        // The exact text to be kept; equal to the error when there is neither DETAIL nor HINT.
        std::string stored;
    } cases[] = {
        {"a check constraint",
         "ERROR: new row for relation \"hosts\" violates check constraint \"c\"\n"
         "DETAIL: Failing row contains (6, g6, S3cret name, null).",
         "ERROR: new row for relation \"hosts\" violates check constraint \"c\"\n"
         "DETAIL: Failing row contains (…)."},
        {"a row whose value spans lines",
         "ERROR: null value in column \"x\" violates not-null constraint\n"
         "DETAIL: Failing row contains (1, first line\nsecond) line, null).",
         "ERROR: null value in column \"x\" violates not-null constraint\n"
         "DETAIL: Failing row contains (…)."},
        {"a unique key",
         "ERROR: duplicate key value violates unique constraint \"hosts_pkey\"\n"
         "DETAIL: Key (hostguid)=({A1-B2}) already exists.",
         "ERROR: duplicate key value violates unique constraint \"hosts_pkey\"\n"
         "DETAIL: Key (hostguid)=(…) already exists."},
        {"a key of an expression whose value holds parentheses",
         "ERROR: duplicate key value violates unique constraint \"u\"\n"
         "DETAIL: Key (name, lower(tag))=(a), b), x)) already exists.",
         "ERROR: duplicate key value violates unique constraint \"u\"\n"
         "DETAIL: Key (name, lower(tag))=(…) already exists."},
        {"a foreign key",
         "ERROR: insert or update on table \"maps\" violates foreign key constraint \"f\"\n"
         "DETAIL: Key (network_id)=(7) is not present in table \"networks\".",
         "ERROR: insert or update on table \"maps\" violates foreign key constraint \"f\"\n"
         "DETAIL: Key (network_id)=(…) is not present in table \"networks\"."},
        {"an exclusion constraint, two keys",
         "ERROR: conflicting key value violates exclusion constraint \"e\"\n"
         "DETAIL: Key (r)=([1,5)) conflicts with existing key (r)=([2,3)).",
         "ERROR: conflicting key value violates exclusion constraint \"e\"\n"
         "DETAIL: Key (r)=(…) conflicts with existing key (r)=(…)."},
        {"a quoted value in DETAIL and HINT",
         "ERROR: invalid input syntax for type json\nDETAIL: Token 'sec''ret' is invalid.\n"
         "HINT: Try 'x' instead.",
         "ERROR: invalid input syntax for type json\nDETAIL: Token '…' is invalid.\n"
         "HINT: Try '…' instead."},
        {"no DETAIL nor HINT", "The run was cancelled by the user",
         "The run was cancelled by the user"},
        {"empty", "", ""},
    };
    // Failures are labelled with the description, as the loop runs all cases within one test.
    for (const auto& c : cases)
        EXPECT_EQ(StoredErrorText(c.error), c.stored) << c.what;
}

}  // namespace
}  // namespace mendrake
