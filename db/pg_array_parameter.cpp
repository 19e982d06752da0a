#include "db/pg_array_parameter.h"

#include "db/db_errors.h"
#include "db/pg_types.h"

namespace mendrake {
namespace {

enum class ElementKind { None, Integer, Text };

[[noreturn]] void RefuseElement(std::size_t index, const DbValue& element) {
    throw DbDevError("Element " + std::to_string(index + 1) + " of an array parameter is " +
                     std::string(DbValueKindName(element.Kind())) +
                     "; an array parameter holds integers, text and NULL only");
}

// The kind that all elements share (None when none has a value); a mix only matters when no
// element type is declared.
ElementKind KindOfElements(const std::vector<DbValue>& elements, bool declared) {
    ElementKind found = ElementKind::None;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const DbValue& element = elements[i];
        if (element.IsEmpty())
            continue;
        ElementKind kind = ElementKind::None;
        if (element.Kind() == DbValueKind::Integer)
            kind = ElementKind::Integer;
        else if (element.Kind() == DbValueKind::Text)
            kind = ElementKind::Text;
        else
            RefuseElement(i, element);
        if (!declared && found != ElementKind::None && found != kind) {
            throw DbDevError(
                "An array parameter mixes integers and text; declare its element type");
        }
        found = kind;
    }
    return found;
}

// Every text element in double quotes, with its quotes and backslashes escaped: the server then
// reads it as it stands, also when it is empty, holds a comma, a brace or blanks at its ends, or
// spells NULL (only an unquoted NULL is the null element).
void AppendQuoted(std::string& out, const std::string& text) {
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

}  // namespace

PgArrayParameter BindArrayParameter(const std::vector<DbValue>& elements, FieldType declared) {
    ElementKind kind = KindOfElements(elements, declared != FieldType::ftUnknown);
    PgArrayParameter out;
    switch (declared) {
        case FieldType::ftUnknown:
            out.type = kind == ElementKind::Integer ? pg_type::kInt8Array
                       : kind == ElementKind::Text  ? pg_type::kTextArray
                                                    : pg_type::kUnknown;
            break;
        case FieldType::ftSmallint:
            out.type = pg_type::kInt2Array;
            kind = ElementKind::Integer;
            break;
        case FieldType::ftInteger:
            out.type = pg_type::kInt4Array;
            kind = ElementKind::Integer;
            break;
        case FieldType::ftLargeint:
            out.type = pg_type::kInt8Array;
            kind = ElementKind::Integer;
            break;
        case FieldType::ftString:
        case FieldType::ftWideString:
        case FieldType::ftMemo:
        case FieldType::ftWideMemo:
            out.type = pg_type::kTextArray;
            kind = ElementKind::Text;
            break;
        default:
            throw DbDevError("An array parameter can be declared as integers or text only");
    }
    out.text = "{";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0)
            out.text += ',';
        const DbValue& element = elements[i];
        if (element.IsEmpty())
            out.text += "NULL";
        else if (kind == ElementKind::Integer)
            out.text += std::to_string(element.AsInt64());
        else
            AppendQuoted(out.text, element.AsString());
    }
    out.text += '}';
    return out;
}

}  // namespace mendrake
