#include "db/pg_parameter_binding.h"

#include "db/db_errors.h"
#include "db/pg_array_parameter.h"
#include "db/pg_types.h"

namespace mendrake {
namespace {

bool IsTextType(FieldType type) {
    return type == FieldType::ftString || type == FieldType::ftWideString ||
           type == FieldType::ftMemo || type == FieldType::ftWideMemo;
}

// The server's type for a declared parameter type; 0 (let the server infer it) for ftUnknown.
PgOid DeclaredOid(FieldType type) {
    switch (type) {
        case FieldType::ftString:
        case FieldType::ftWideString:
        case FieldType::ftMemo:
        case FieldType::ftWideMemo:
            return pg_type::kText;
        case FieldType::ftSmallint:
            return pg_type::kInt2;
        case FieldType::ftInteger:
            return pg_type::kInt4;
        case FieldType::ftLargeint:
            return pg_type::kInt8;
        case FieldType::ftBoolean:
            return pg_type::kBool;
        case FieldType::ftFloat:
            return pg_type::kFloat8;
        case FieldType::ftBlob:
        case FieldType::ftBytes:
            return pg_type::kBytea;
        case FieldType::ftGuid:
            return pg_type::kUuid;
        case FieldType::ftDate:
            return pg_type::kDate;
        case FieldType::ftDateTime:
            return pg_type::kTimestamp;
        case FieldType::ftUnknown:
            break;
    }
    return pg_type::kUnknown;
}

// The type that a parameter is sent with, and its text (or bytes). A declared type is sent as
// declared, for NULL too, so that the server need not infer it (":p IS NULL" has nothing to
// infer from); a value without a declared type goes as its kind suggests, text untyped.
void BindOne(const DbValue& value, FieldType declared, BoundParams& out, std::size_t index) {
    out.storage[index].clear();
    if (value.IsEmpty()) {
        out.values[index] = nullptr;
        out.types[index] = DeclaredOid(declared);
        return;
    }
    std::string& text = out.storage[index];
    if (value.Kind() == DbValueKind::Array) {
        PgArrayParameter array = BindArrayParameter(value.AsArray(), declared);
        text = std::move(array.text);
        if (text.find('\0') != std::string::npos)
            throw DbDevError("An element of an array parameter holds a NUL character");
        out.types[index] = array.type;
        out.values[index] = text.data();
        out.lengths[index] = static_cast<int>(text.size());
        return;
    }
    PgOid oid = pg_type::kUnknown;
    FieldType type = declared;
    if (type == FieldType::ftUnknown) {
        switch (value.Kind()) {
            case DbValueKind::Boolean:
                type = FieldType::ftBoolean;
                break;
            case DbValueKind::Integer: {
                std::int64_t i = value.AsInt64();
                // A number that fits 32 bits goes as int4, as a literal would.
                type = i >= std::numeric_limits<std::int32_t>::min() &&
                               i <= std::numeric_limits<std::int32_t>::max()
                           ? FieldType::ftInteger
                           : FieldType::ftLargeint;
                break;
            }
            case DbValueKind::Float:
                type = FieldType::ftFloat;
                break;
            case DbValueKind::Bytes:
                type = FieldType::ftBlob;
                break;
            case DbValueKind::Guid:
                type = FieldType::ftGuid;
                break;
            case DbValueKind::DateTime:
                type = FieldType::ftDateTime;
                break;
            default:
                type = FieldType::ftString;
                break;
        }
    }
    if (IsTextType(type)) {
        // Undeclared text goes untyped, so the server reads it as it would read a literal in
        // that place (json, citext, dates, ...); declared text is text.
        text = value.Kind() == DbValueKind::Bytes ? value.AsBytes().data : value.AsString();
        oid = DeclaredOid(declared);
    } else {
        switch (type) {
            case FieldType::ftSmallint:
                oid = pg_type::kInt2;
                text = std::to_string(value.AsInt64());
                break;
            case FieldType::ftInteger:
                oid = pg_type::kInt4;
                text = std::to_string(value.AsInt64());
                break;
            case FieldType::ftLargeint:
                oid = pg_type::kInt8;
                text = std::to_string(value.AsInt64());
                break;
            case FieldType::ftBoolean:
                oid = pg_type::kBool;
                text.assign(1, value.AsBool() ? 't' : 'f');
                break;
            case FieldType::ftFloat:
                oid = pg_type::kFloat8;
                text = DbValue(value.AsDouble()).ToText();
                break;
            case FieldType::ftGuid:
                oid = pg_type::kUuid;
                text = value.AsGuid().ToString();
                break;
            case FieldType::ftDate:
                oid = pg_type::kDate;
                text = FormatDbDateTime(value.AsDateTime()).substr(0, 10);
                break;
            case FieldType::ftDateTime:
                oid = pg_type::kTimestamp;
                text = FormatDbDateTime(value.AsDateTime());
                break;
            case FieldType::ftBlob:
            case FieldType::ftBytes:
                // Sent in binary: every byte value arrives as it is, no escaping involved.
                oid = pg_type::kBytea;
                text = value.AsBytes().data;
                out.formats[index] = 1;
                break;
            default:
                break;
        }
    }
    if (out.formats[index] == 0 && text.find('\0') != std::string::npos) {
        throw DbDevError("A text parameter holds a NUL character; send bytes as ftBlob");
    }
    out.types[index] = oid;
    out.values[index] = text.data();
    out.lengths[index] = static_cast<int>(text.size());
}

}  // namespace

BoundParams BindParameters(std::span<const DbValue> params, std::span<const FieldType> types) {
    BoundParams bound;
    const std::size_t n = params.size();
    bound.storage.resize(n);
    bound.values.resize(n);
    bound.lengths.resize(n);
    bound.formats.assign(n, 0);
    bound.types.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        BindOne(params[i], i < types.size() ? types[i] : FieldType::ftUnknown, bound, i);
    return bound;
}

}  // namespace mendrake
