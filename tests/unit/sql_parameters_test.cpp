/*
 * Checks two ways of putting values into SQL text: ConvertNamedParameters, which turns ":name"
 * markers into "$n" and lists the names, and QuotedSQLStr, which builds a quoted literal. A table
 * of cases compares exact results for each kind of quoting, comment and near-marker. A property
 * test then feeds texts from RandomSql to the converter, and ExpectOnlyMarkersChanged walks input
 * and output together without knowing the expected text. Converting the result a second time must
 * change nothing, which shows that the quoting still opens and closes at the same places.
 */
#include "db/sql_parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>

#include "db/quoted_sql.h"

namespace mendrake {
namespace {

// One row of the table below. The label also becomes the test's name, so it has to stay distinct
// once its spaces and punctuation are replaced.
struct ConversionCase {
    const char* label;
    const char* sql;
    const char* expected;
    // In order of first appearance, each name once: "$n" stands for names[n - 1], so ":x, :y, :x,
    // :X" gives {"x", "y"} and the numbers 1, 2, 1, 1.
    std::vector<std::string> names;
};

class ConvertNamedParametersTest : public ::testing::TestWithParam<ConversionCase> {};

// Text and names are checked together, since a right text with names in another order would bind
// values to the wrong numbers.
TEST_P(ConvertNamedParametersTest, ConvertsOnlyRealMarkers) {
    const auto& c = GetParam();
    ConvertedSql converted = ConvertNamedParameters(c.sql);
    EXPECT_EQ(converted.text, c.expected);
    EXPECT_EQ(converted.names, c.names);
}

// The SQL is written as C++ literals, so "\\" is one backslash in the statement. For a row without
// markers the expected text repeats the input and the list of names is empty.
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
    // "$1" after a lone "$" would open the dollar quote "$$".
    {"colon right after a lone dollar is no marker", "$:a $$:b$$", "$:a $$:b$$", {}},
    {"colon glued to an identifier is no marker", "SELECT x:a, y1:b", "SELECT x:a, y1:b", {}},
    {"marker right after a closing dollar quote", "SELECT $$x$$:a", "SELECT $$x$$$1", {"a"}},
    {"marker right after a number", "SELECT 1:a", "SELECT 1$1", {"a"}},
    // The name "e" is taken by the marker, so the quote after it is a standard string.
    {"one-letter marker e opens no escape string",
     "SELECT :e'\\' :b'",
     "SELECT $1'\\' $2'",
     {"e", "b"}},
    {"escape string after a marker",
     "SELECT :a E'\\' :no', :b",
     "SELECT $1 E'\\' :no', $2",
     {"a", "b"}},
    {"escape string after a colon that is no marker",
     "SELECT x:e'\\' :no'",
     "SELECT x:e'\\' :no'",
     {}},
    {"carriage return ends a line comment", "-- x\r:p", "-- x\r$1", {"p"}},
    {"carriage return and line feed end a line comment",
     "SELECT 1 -- :no\r\n, :yes",
     "SELECT 1 -- :no\r\n, $1",
     {"yes"}},
    // A number or a positional parameter does not swallow the "$" after it.
    {"dollar quote right after a number",
     "SELECT 1$$ :no $$, :yes",
     "SELECT 1$$ :no $$, $1",
     {"yes"}},
    {"dollar quote right after a positional parameter",
     "SELECT $2$$ :no $$, :yes",
     "SELECT $2$$ :no $$, $1",
     {"yes"}},
    // Left in the text, the "$b$" of the name would open a dollar quote after "$1".
    {"dollar signs belong to the marker name",
     "SELECT :a$b$ :x $b$",
     "SELECT $1 $2 $b$",
     {"a$b$", "x"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConvertNamedParametersTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             // GoogleTest takes only letters, digits and underscores in a test
                             // name and refuses duplicates: "two names in order" becomes
                             // "two_names_in_order".
                             std::string name;
                             for (const char* p = info.param.label; *p; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// Texts glued together from pieces that open or close quoting, comments and markers, in any order.
std::string RandomSql(std::mt19937& ARandom) {
    // Pieces may join into new tokens: ":" before "a" makes a marker, "$" before "$" a dollar
    // quote, "E" forms an escape string only through its own pieces. "\xc3\xa9" is a two-byte
    // UTF-8 letter, there to try name bytes above 0x7f.
    static const char* const kPieces[] = {":a",  ":e", ":Bc",      ":x$y", ":",  "::", "$",  "$$",
                                          "$t$", "$1", "'",        "''",   "E'", "e'", "\\", "\"",
                                          "--",  "/*", "*/",       "\n",   "\r", " ",  "a",  "e",
                                          "1",   "x_", "\xc3\xa9", ",",    "="};
    // Both bounds of the distribution are inclusive, hence the size less one.
    std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
    std::string sql;
    // The length is drawn once, before the first piece. Zero pieces give an empty text, which the
    // converter has to accept too.
    for (int n = std::uniform_int_distribution<int>(0, 14)(ARandom); n > 0; --n)
        sql += kPieces[piece(ARandom)];
    return sql;
}

// The characters that continue a marker's name. "$" counts, so ":x$y" is one name, and so do all
// bytes from 0x80 up, which keeps a multibyte letter whole. The cast is needed because isalnum is
// undefined for negative char values.
bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Walks the text and its conversion side by side: they must be equal but where ":name" became
// "$n", with n the number of that name (first seen, first numbered) and the whole name taken.
void ExpectOnlyMarkersChanged(const std::string& ASql, const ConvertedSql& AConverted) {
    const std::string& out = AConverted.text;
    // i runs through the input and j through the result. They drift apart after a marker, as ":Bc"
    // takes three characters and "$1" two.
    std::size_t i = 0;
    std::size_t j = 0;
    std::size_t highest = 0;
    while (i < ASql.size() || j < out.size()) {
        // A colon left alone matches itself here. A converted marker differs at its very first
        // character, ":" against "$", so a mismatch is met exactly where a marker starts.
        if (i < ASql.size() && j < out.size() && ASql[i] == out[j]) {
            ++i;
            ++j;
            continue;
        }
        // A failed ASSERT leaves only this function; the caller goes on with its own checks for
        // the same text.
        ASSERT_TRUE(i < ASql.size() && ASql[i] == ':' && j < out.size() && out[j] == '$')
            << "changed at " << i << " / " << j;
        std::size_t nameEnd = i + 1;
        while (nameEnd < ASql.size() && IsNameChar(ASql[nameEnd]))
            ++nameEnd;
        // Reading digits greedily is sound because the name was taken to its end: what follows it
        // in the input is no digit, so none can run into the number. For ":a1," the result is
        // "$1,".
        std::size_t numberEnd = j + 1;
        while (numberEnd < out.size() && std::isdigit(static_cast<unsigned char>(out[numberEnd])))
            ++numberEnd;
        ASSERT_GT(numberEnd, j + 1);
        const std::size_t number = std::stoul(out.substr(j + 1, numberEnd - j - 1));
        // Numbers start at 1, and this has to hold before names[number - 1] is read below.
        ASSERT_TRUE(number >= 1 && number <= AConverted.names.size());
        EXPECT_LE(number, highest + 1);  // numbered in order of first appearance
        highest = std::max(highest, number);
        std::string name = ASql.substr(i + 1, nameEnd - i - 1);
        std::string expected = AConverted.names[number - 1];
        // Names are compared in lower case because ":x" and ":X" share one number, while the list
        // holds a single entry for both.
        for (std::string* text : {&name, &expected})
            std::transform(text->begin(), text->end(), text->begin(),
                           [](unsigned char c) { return std::tolower(c); });
        EXPECT_EQ(name, expected);
        i = nameEnd;
        j = numberEnd;
    }
    // Catches listed names that no marker uses: three names with "$2" as the highest number would
    // fail here.
    EXPECT_EQ(highest, AConverted.names.size());
}

TEST(ConvertNamedParametersProperties, ChangesOnlyMarkersAndKeepsTheQuoting) {
    // A fixed seed repeats the same texts on every run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(1958);
    for (int round = 0; round < 5000; ++round) {
        const std::string sql = RandomSql(random);
        // Prints the random text with a failure, including those reported inside
        // ExpectOnlyMarkersChanged.
        SCOPED_TRACE(sql);
        const ConvertedSql converted = ConvertNamedParameters(sql);
        ExpectOnlyMarkersChanged(sql, converted);
        // Were strings, quotes or comments to open or close elsewhere in the result, a marker
        // left alone would come out of them, or one converted would have moved into them.
        const ConvertedSql again = ConvertNamedParameters(converted.text);
        EXPECT_EQ(again.text, converted.text);
        EXPECT_TRUE(again.names.empty());
    }
}

TEST(QuotedSQLStrTest, DoublesQuotesAndKeepsTheRest) {
    EXPECT_EQ(QuotedSQLStr(""), "''");
    EXPECT_EQ(QuotedSQLStr("O'Brien"), "'O''Brien'");
    // Two quotes are doubled to four, and the enclosing pair makes six.
    EXPECT_EQ(QuotedSQLStr("''"), "''''''");
    // The backslash stays single, as it is an ordinary character in a standard string; only the
    // quote is doubled.
    EXPECT_EQ(QuotedSQLStr("a\\'b"), "'a\\''b'");
    EXPECT_EQ(QuotedSQLStr("ünï"), "'ünï'");
    // The length is given explicitly because a plain literal would end at the zero byte. Such a
    // value is refused, not cut short.
    EXPECT_THROW(QuotedSQLStr(std::string_view("a\0b", 3)), std::exception);
}

}  // namespace
}  // namespace mendrake
