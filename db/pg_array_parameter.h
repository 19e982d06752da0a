#pragma once

// Arrays as parameters: a page of ids or texts goes to the server as one bigint[] or text[]
// value, so that a whole page changes in one statement
// (UPDATE t SET c = u.c FROM unnest(:ids::bigint[], :texts::text[]) AS u(id, c) WHERE ...).
// The value is sent in the server's text form of an array; elements are integers, text or
// NULL.

#include <string>
#include <vector>

#include "db/db_value.h"
#include "db/pg_connection.h"

namespace mendrake {

struct PgArrayParameter {
    PgOid type = 0;  // 0: left to the server (an empty or all-NULL array, not declared)
    std::string text;
};

// The array type follows the declared element type (ftSmallint, ftInteger, ftLargeint or a text
// type); undeclared, integers go as bigint[] and text as text[], and an array with no element
// to tell by goes untyped, so a cast in the SQL ($1::bigint[]) decides. Other element kinds,
// nested arrays, a mix of integers and text without a declared type, and other declared types
// are a DbDevError.
PgArrayParameter BindArrayParameter(const std::vector<DbValue>& elements, FieldType declared);

}  // namespace mendrake
