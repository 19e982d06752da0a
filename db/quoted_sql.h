#pragma once

#include <string>
#include <string_view>

namespace mendrake {

// The text as an SQL string literal: between single quotes, every single quote inside doubled
// (O'Brien gives 'O''Brien', the empty text gives ''). Backslashes stay as they are, which is
// right because every connection of the layer insists on standard_conforming_strings = on.
// A NUL character cannot be part of an SQL text and is refused (DbDevError).
std::string QuotedSQLStr(std::string_view text);

// The name as an SQL identifier: a plain lower-case name (letters, digits, "_" and "$", not
// starting with a digit or "$") goes in as it is, anything else between double quotes with every
// double quote doubled, so a name from a settings file can never change the statement. The
// server folds unquoted names to lower case, so pass the name as the server knows it.
std::string DatabaseIdentifier(std::string_view name);

// The name between double quotes, every double quote inside doubled, whatever it holds: it
// reaches the server exactly as written, letter case included.
std::string QuotedSQLIdentifier(std::string_view name);

}  // namespace mendrake
