#include "app/count_query.h"

#include <string_view>

#include "tasks/framework/statement_facts.h"

namespace mendrake {
namespace {

constexpr std::string_view kCountPrefix = "SELECT count(*) ";

// The facts read only the first statement: a second one after its ";" would change rows that no
// count of ours stands for.
bool HasFurtherStatement(const std::string& sql, const ParsedStatement& first) {
    return first.sql.size() < sql.size() &&
           !ParseStatement(std::string_view(sql).substr(first.sql.size() + 1)).words.empty();
}

}  // namespace

std::optional<CountQuery> CountQueryFor(const std::string& sql) {
    const ParsedStatement statement = ParseStatement(sql);
    if (HasFurtherStatement(sql, statement))
        return std::nullopt;
    const std::optional<std::string> count = TouchedRowsCountSql(statement);
    if (!count || !count->starts_with(kCountPrefix))
        return std::nullopt;
    return CountQuery{statement.verb, std::string(statement.Text(statement.targetNameSpan)),
                      count->substr(kCountPrefix.size()),
                      statement.whereSpan.Empty() && statement.otherTablesSpan.Empty()};
}

}  // namespace mendrake
