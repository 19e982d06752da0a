#pragma once

#include <functional>
#include <optional>
#include <string>

namespace mendrake::dev {

enum class TEditFormat { efPlain = 0, efJSON = 1 };

// Asked when a JSON edit changes the kind of the value: the old and the new kind's names.
using ConfirmTypeChange = std::function<bool(const std::string& from, const std::string& to)>;

// The text the editor shows in JSON mode: the value indented, or the text as it is when it is
// not JSON.
std::string JsonEditorText(const std::string& text);

// What a saved JSON edit gives: the new text, or nothing when the user refused a change of kind.
// The text as shown is kept when the editor text is exactly the original; a value of the same
// kind is written compact; text that still is not JSON is kept as typed.
std::optional<std::string> ResolveJsonEdit(const std::string& original, const std::string& edited,
                                           const ConfirmTypeChange& confirm);

}  // namespace mendrake::dev
