/*
 * Names the PostgreSQL type oids that parameter binding sends with values and that
 * PgResult::Value() switches on to turn a column's text into a value. Built-in oids are fixed, so
 * no lookup on the server is needed.
 */
#pragma once

// The oids of the server's built-in types that the layer maps to DbValue kinds.

#include "db/pg_connection.h"

namespace mendrake::pg_type {

inline constexpr PgOid kUnknown = 0;
inline constexpr PgOid kBool = 16;
inline constexpr PgOid kBytea = 17;
inline constexpr PgOid kInt8 = 20;
inline constexpr PgOid kInt2 = 21;
inline constexpr PgOid kInt4 = 23;
inline constexpr PgOid kText = 25;
inline constexpr PgOid kOid = 26;
inline constexpr PgOid kFloat4 = 700;
inline constexpr PgOid kFloat8 = 701;
inline constexpr PgOid kDate = 1082;
inline constexpr PgOid kTimestamp = 1114;
inline constexpr PgOid kTimestampTz = 1184;
// PgResult::Value() has no case for it, so numeric columns come back as text.
inline constexpr PgOid kNumeric = 1700;
inline constexpr PgOid kUuid = 2950;
inline constexpr PgOid kInt2Array = 1005;
inline constexpr PgOid kInt4Array = 1007;
inline constexpr PgOid kTextArray = 1009;
inline constexpr PgOid kInt8Array = 1016;

}  // namespace mendrake::pg_type
