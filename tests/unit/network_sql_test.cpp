/*
 * Checks the helpers that put IDs and values into the network tasks' SQL. IsIntegerList judges a
 * list's form, CheckedIdList returns an accepted list unchanged or throws, and FormatSql fills %d
 * and %s in order.
 */
#include "tasks/network/network_sql.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace mendrake::network_sql {
namespace {

// No spaces, empty items or second signs pass; 12345678901 shows that items may exceed 32 bits.
TEST(IdList, OnlyCommaSeparatedIntegersPass) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"7", true},     {"1,2,3", true},       {"-5,7,12345678901", true},
        {"", false},     {"1,", false},         {",1", false},
        {"1,,2", false}, {"1, 2", false},       {" 1", false},
        {"-", false},    {"--1", false},        {"1-2", false},
        {"1.5", false},  {"1) OR (1=1", false}, {"1;DROP TABLE customfile", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsIntegerList(c.text), c.valid) << '"' << c.text << '"';
        if (c.valid)
            EXPECT_EQ(CheckedIdList(c.text), c.text);
        else
            EXPECT_THROW(CheckedIdList(c.text), mendrake::Error) << '"' << c.text << '"';
    }
}

TEST(FormatSql, FillsNumbersAndTextsInOrder) {
    EXPECT_EQ(FormatSql("UPDATE Maps SET network_id=%d WHERE id=%d",
                        {std::int64_t{4294967296}, std::int64_t{-1}}),
              "UPDATE Maps SET network_id=4294967296 WHERE id=-1");
    // The lone percent sign at the end is kept as text and takes no value.
    EXPECT_EQ(FormatSql("DELETE FROM %s WHERE Id IN(%s) -- 100%", {"t", "1,2"}),
              "DELETE FROM t WHERE Id IN(1,2) -- 100%");
    // Too few values, too many, and a text given for %d each throw.
    EXPECT_THROW(FormatSql("%d %d", {std::int64_t{1}}), mendrake::Error);
    EXPECT_THROW(FormatSql("%d", {std::int64_t{1}, std::int64_t{2}}), mendrake::Error);
    EXPECT_THROW(FormatSql("%d", {"1"}), mendrake::Error);
}

}  // namespace
}  // namespace mendrake::network_sql
