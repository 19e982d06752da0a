#include "db/sql_parameters.h"

#include <gtest/gtest.h>

#include "db/quoted_sql.h"

namespace mendrake {
namespace {

struct ConversionCase {
    const char* label;
    const char* sql;
    const char* expected;
    std::vector<std::string> names;
};

class ConvertNamedParametersTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConvertNamedParametersTest, ConvertsOnlyRealMarkers) {
    const auto& c = GetParam();
    ConvertedSql converted = ConvertNamedParameters(c.sql);
    EXPECT_EQ(converted.text, c.expected);
    EXPECT_EQ(converted.names, c.names);
}

const ConversionCase kCases[] = {
    {"no markers", "SELECT 1", "SELECT 1", {}},
    {"two names in order",
     "UPDATE t SET a=:a WHERE id=:id",
     "UPDATE t SET a=$1 WHERE id=$2",
     {"a", "id"}},
    {"repeated name reuses its number",
     "SELECT :x, :y, :x, :X",
     "SELECT $1, $2, $1, $1",
     {"x", "y"}},
    {"cast is no marker", "SELECT :v::json, a::text", "SELECT $1::json, a::text", {"v"}},
    {"cast right after a marker name", "SELECT :v::int", "SELECT $1::int", {"v"}},
    {"string", "SELECT ':no', :yes", "SELECT ':no', $1", {"yes"}},
    {"doubled quote inside a string",
     "SELECT 'it''s :no', :yes",
     "SELECT 'it''s :no', $1",
     {"yes"}},
    {"backslash in a standard string ends nothing",
     "SELECT 'a\\', :yes",
     "SELECT 'a\\', $1",
     {"yes"}},
    {"escape string", "SELECT E'a\\' :no', :yes", "SELECT E'a\\' :no', $1", {"yes"}},
    {"e after an identifier is no escape string",
     "SELECT type'a\\', :yes",
     "SELECT type'a\\', $1",
     {"yes"}},
    {"quoted identifier",
     "SELECT \"a:no\"\"b\" FROM t WHERE x=:yes",
     "SELECT \"a:no\"\"b\" FROM t WHERE x=$1",
     {"yes"}},
    {"dollar quote",
     "DO $$ BEGIN x := :no; END $$; SELECT :yes",
     "DO $$ BEGIN x := :no; END $$; SELECT $1",
     {"yes"}},
    {"tagged dollar quote holding $$",
     "SELECT $f$ :no $$ :no $f$, :yes",
     "SELECT $f$ :no $$ :no $f$, $1",
     {"yes"}},
    {"positional $1 is no dollar quote", "SELECT $1, :a", "SELECT $1, $1", {"a"}},
    {"identifier holding $",
     "SELECT a$b$ FROM t WHERE x=:yes",
     "SELECT a$b$ FROM t WHERE x=$1",
     {"yes"}},
    {"line comment", "SELECT 1 -- :no\n, :yes", "SELECT 1 -- :no\n, $1", {"yes"}},
    {"nested block comment",
     "SELECT /* a /* :no */ :no */ :yes",
     "SELECT /* a /* :no */ :no */ $1",
     {"yes"}},
    {"macro characters stay", "SELECT 'a' & :b, !c", "SELECT 'a' & $1, !c", {"b"}},
    {"colon before digit or space", "SELECT a[1:2], x : y", "SELECT a[1:2], x : y", {}},
    {"unclosed string swallows the rest", "SELECT ':no", "SELECT ':no", {}},
    {"marker at the very end", "SELECT :last", "SELECT $1", {"last"}},
    {"underscore and digits in a name", "SELECT :_a1b", "SELECT $1", {"_a1b"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConvertNamedParametersTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.label; *p; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST(QuotedSQLStrTest, DoublesQuotesAndKeepsTheRest) {
    EXPECT_EQ(QuotedSQLStr(""), "''");
    EXPECT_EQ(QuotedSQLStr("O'Brien"), "'O''Brien'");
    EXPECT_EQ(QuotedSQLStr("''"), "''''''");
    EXPECT_EQ(QuotedSQLStr("a\\'b"), "'a\\''b'");
    EXPECT_EQ(QuotedSQLStr("ünï"), "'ünï'");
    EXPECT_THROW(QuotedSQLStr(std::string_view("a\0b", 3)), std::exception);
}

}  // namespace
}  // namespace mendrake
