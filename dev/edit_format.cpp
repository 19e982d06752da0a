/*
 * Prepares JSON for the editor and decides what a saved edit stores, asking first when the kind of
 * value changes.
 */
#include "dev/edit_format.h"

#include "config/json.h"
#include "config/json_reader.h"
#include "config/json_writer.h"

namespace mendrake::dev {

std::string JsonEditorText(const std::string& text) {
    const auto value = ParseJson(text);
    return value ? JsonToIndentedText(*value) : text;
}

std::optional<std::string> ResolveJsonEdit(const std::string& original, const std::string& edited,
                                           const ConfirmTypeChange& confirm) {
    if (edited == original)
        return original;
    const auto before = ParseJson(original);
    const auto after = ParseJson(edited);
    const JsonKind beforeKind = JsonKindOf(before ? &*before : nullptr);
    const JsonKind afterKind = JsonKindOf(after ? &*after : nullptr);
    // Text that does not parse is given as null, so two unparsable texts match here and need no
    // question.
    if (beforeKind == afterKind)
        return after ? JsonToText(*after) : edited;
    if (!confirm(std::string(JsonKindName(beforeKind)), std::string(JsonKindName(afterKind))))
        return std::nullopt;
    // A confirmed change of kind is stored as typed, not compacted.
    return edited;
}

}  // namespace mendrake::dev
