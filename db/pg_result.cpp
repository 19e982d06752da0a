// PgResult: reading rows of a libpq result.
#include <libpq-fe.h>

#include <charconv>

#include "db/pg_connection.h"
#include "db/pg_types.h"
#include "platform/ascii.h"

namespace mendrake {
// Reads both text forms of bytea. For "\x4a6f" the size is 6, so (6 - 2) / 2 = 2 bytes result:
// digits 4 and a give 0x4a, digits 6 and f give 0x6f.
std::string DecodeByteaText(std::string_view text) {
    std::string out;
    if (text.starts_with("\\x")) {
        out.resize((text.size() - 2) / 2);
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = static_cast<char>(ascii::HexValue(text[2 + 2 * i]) << 4 |
                                       ascii::HexValue(text[3 + 2 * i]));
        }
        return out;
    }
    // The old escape format, when the server is set to bytea_output = escape.
    std::size_t length = 0;
    // PQunescapeBytea needs a NUL-terminated text, which a view does not promise; the temporary
    // string lives until the call is over. The length comes back separately because the bytes may
    // include zeros. libpq allocates the buffer, so PQfreemem has to release it, and a null buffer
    // leaves the outcome empty.
    unsigned char* raw =
        PQunescapeBytea(reinterpret_cast<const unsigned char*>(std::string(text).c_str()), &length);
    if (raw != nullptr) {
        out.assign(reinterpret_cast<const char*>(raw), length);
        PQfreemem(raw);
    }
    return out;
}

// Takes ownership of the result; a null one counts as 0 rows.
PgResult::PgResult(pg_result* res) : res_(res), rows_(res == nullptr ? 0 : PQntuples(res)) {}

PgResult::~PgResult() {
    if (res_ != nullptr)
        PQclear(res_);
}

PgResult& PgResult::operator=(PgResult&& other) noexcept {
    // Without this test a self-assignment would clear the very result it is meant to keep. The
    // exchanges below leave the source empty, so its destructor frees nothing.
    if (this != &other) {
        if (res_ != nullptr)
            PQclear(res_);
        res_ = std::exchange(other.res_, nullptr);
        rows_ = std::exchange(other.rows_, 0);
    }
    return *this;
}

int PgResult::ColumnCount() const {
    return res_ == nullptr ? 0 : PQnfields(res_);
}

std::string_view PgResult::ColumnName(int column) const {
    // PQfname gives null for a column number out of range, and a view cannot be built from null.
    const char* name = PQfname(res_, column);
    return name == nullptr ? std::string_view() : std::string_view(name);
}

PgOid PgResult::ColumnType(int column) const {
    return PQftype(res_, column);
}
PgOid PgResult::ColumnTable(int column) const {
    return PQftable(res_, column);
}
int PgResult::ColumnTableColumn(int column) const {
    return PQftablecol(res_, column);
}

bool PgResult::IsNull(int row, int column) const {
    return PQgetisnull(res_, row, column) != 0;
}

// The view points into the libpq result, so it must not outlive this object. A NULL cell reads as
// empty text here too; only IsNull() or Cell() tells the two apart.
std::string_view PgResult::Text(int row, int column) const {
    return std::string_view(PQgetvalue(res_, row, column),
                            static_cast<std::size_t>(PQgetlength(res_, row, column)));
}

std::string_view PgResult::Cell(int row, int column, bool& isNull) const {
    isNull = PQgetisnull(res_, row, column) != 0;
    return std::string_view(PQgetvalue(res_, row, column),
                            static_cast<std::size_t>(PQgetlength(res_, row, column)));
}

// Picks the kind of value by the column's oid. Text that does not parse as its type leaves the
// switch and is returned as text, so an odd value still reaches the caller.
DbValue PgResult::Value(int row, int column) const {
    if (IsNull(row, column))
        return DbValue::Null();
    std::string_view text = Text(row, column);
    switch (ColumnType(column)) {
        case pg_type::kBool:
            return DbValue(text == "t");
        case pg_type::kInt2:
        case pg_type::kInt4:
        case pg_type::kInt8:
        case pg_type::kOid: {
            std::int64_t i = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
            // Both tests are needed: a number too large sets ec, while "12x" parses as 12 without
            // error but stops before the end.
            if (ec == std::errc() && end == text.data() + text.size())
                return DbValue(i);
            break;
        }
        case pg_type::kFloat4:
        case pg_type::kFloat8: {
            DbValue asText{text};
            // A text that AsDouble() refuses comes back as it was instead of failing the read of
            // the whole row.
            try {
                return DbValue(asText.AsDouble());
            } catch (...) {
                return asText;
            }
        }
        case pg_type::kBytea:
            return DbValue(DbBytes{DecodeByteaText(text)});
        case pg_type::kUuid:
            if (auto guid = DbGuid::Parse(text))
                return DbValue(*guid);
            break;
        case pg_type::kDate:
        case pg_type::kTimestamp:
        case pg_type::kTimestampTz:
            if (auto when = ParseDbDateTime(text))
                return DbValue(*when);
            break;
        default:
            break;
    }
    return DbValue(text);
}

std::int64_t PgResult::AffectedRows() const {
    if (res_ == nullptr)
        return 0;
    // PQcmdTuples gives "" for commands without a count (SET, CREATE, ...): that is 0 rows.
    std::string_view count = PQcmdTuples(res_);
    std::int64_t rows = 0;
    // "12" gives 12; with no digits from_chars leaves rows at its initial 0.
    std::from_chars(count.data(), count.data() + count.size(), rows);
    return rows;
}

std::string_view PgResult::CommandStatus() const {
    return res_ == nullptr ? std::string_view() : std::string_view(PQcmdStatus(res_));
}

}  // namespace mendrake
