#pragma once

// Statements shared by more than one task of the family, and the composition of statements
// from ids read from the database.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace mendrake::network_sql {

// Networks that no address, map or child network refers to. Each branch leaves out NULLs: a
// single NULL in a NOT IN list makes the test unknown for every row, so nothing would count as
// unused and nothing would be removed while the task reported success. Counted and removed
// with the same filter.
inline constexpr std::string_view kUnusedNetworksWhere =
    "FROM Networks\r\n"
    "WHERE ID NOT IN(\r\n"
    "  SELECT DISTINCT Network_ID AS ID FROM Addresses WHERE Network_ID IS NOT NULL\r\n"
    "  UNION\r\n"
    "  SELECT DISTINCT Network_ID AS ID FROM Maps WHERE Network_ID IS NOT NULL\r\n"
    "  UNION\r\n"
    "  SELECT DISTINCT ParentNetwork_ID AS ID FROM Networks WHERE ParentNetwork_ID IS NOT NULL\r\n"
    ")";

inline const std::string kUnusedNetworksCount =
    "SELECT Count(ID)\r\n" + std::string(kUnusedNetworksWhere);

inline const std::string kUnusedNetworksRemove = "DELETE\r\n" + std::string(kUnusedNetworksWhere);

inline constexpr std::string_view kVacuumNetworks = "VACUUM FULL Networks";

// The counts the merge logs before and after.
inline constexpr std::string_view kCountNetworks = "SELECT COUNT(*) FROM Networks";
inline constexpr std::string_view kCountMaps = "SELECT COUNT(*) FROM Maps";
// Of the top-level networks, each one that repeats an earlier (lower id) one, with the id of the
// first of its kind, in id order. The key is the merge's text key "%s|%s|%d" itself: the text of
// the start address and of the mask as the client reads them (a missing one as the empty text,
// as format() writes it) and the router flag as 0 or 1 (missing: 0). The joined text, not the
// three columns, is compared, so an address and a mask that hold "|" match as they always did.
inline constexpr std::string_view kTopLevelNetworks =
    "SELECT id, kept FROM (SELECT id, first_value(id) OVER (PARTITION BY format('%s|%s|%s', "
    "startaddress, networkmask, CASE WHEN behindrouter THEN 1 ELSE 0 END) ORDER BY id) AS kept "
    "FROM Networks WHERE NOT Deleted AND ((parentnetwork_id <= 0) OR parentnetwork_id IS NULL)) "
    "t WHERE id <> kept ORDER BY id";

// The rows of one timeline table that repeat user, node, date and time, all but the longest.
// Of equal lengths the oldest row stays, so the choice does not depend on the order the server
// happens to scan in; DESC alone would put a row without a length first and keep it.
std::string DuplicatedTimelineDelete(std::string_view table);

// The pattern with each "%d" replaced by the next number and each "%s" by the next text, in
// order. Numbers are 64-bit: the suite's keys may outgrow 32 bits.
using SqlArg = std::variant<std::int64_t, std::string_view>;
std::string FormatSql(std::string_view pattern, std::initializer_list<SqlArg> args);

// True for a comma-separated list of decimal integers ("3,17,-2"), nothing else: no blanks, no
// empty items.
bool IsIntegerList(std::string_view text);

// A list of ids read from the database goes into the text of a statement, so it must be exactly
// what it claims to be; anything else is refused before a statement is formed from it.
const std::string& CheckedIdList(const std::string& list);

}  // namespace mendrake::network_sql
