// Reading the default report dump with checked access: a dump that lacks a member, or holds one
// of the wrong kind, fails with the path of that member instead of reading past it.

#include <gtest/gtest.h>

#include <string>

#include "platform/error.h"
#include "tasks/reports/default_reports.h"

namespace mendrake {
namespace {

constexpr const char* kGood = R"({"EN": [
  {"reportType": 1, "reportDefinitions": [
     {"reportType": 1, "reportName": "A", "definition": "<report/>\r\n"},
     {"reportType": 2, "reportName": "B \u00e9", "definition": "<r\u00e9port/>"}],
   "categoryName": "Top 10 rankings"}],
  "DE": []})";

TEST(DefaultReportsReader, ReadsTheCategoriesOfOneLanguageInOrder) {
    const auto categories = ReadDefaultReports(kGood, "EN");
    // ASSERT stops the test here, because the lines below index into the vector.
    ASSERT_EQ(categories.size(), 1u);
    EXPECT_EQ(categories[0].reportType, 1);
    EXPECT_EQ(categories[0].categoryName, "Top 10 rankings");
    ASSERT_EQ(categories[0].definitions.size(), 2u);
    EXPECT_EQ(categories[0].definitions[0].reportName, "A");
    EXPECT_EQ(categories[0].definitions[0].definition, "<report/>\r\n");
    EXPECT_EQ(categories[0].definitions[1].reportType, 2);
    EXPECT_EQ(categories[0].definitions[1].reportName, "B \xC3\xA9");
    // A language with an empty list is valid and gives no categories; only an absent language is
    // an error.
    EXPECT_TRUE(ReadDefaultReports(kGood, "DE").empty());
}

TEST(DefaultReportsReader, AMissingOrMistypedMemberFailsWithItsPath) {
    struct Case {
        const char* dump;
        const char* language;
        // The path starts at the language and counts list entries from 0. In the row with two
        // definitions the first is complete and the second lacks its text, so the path has to name
        // index 1.
        const char* path;
    };
    const Case cases[] = {
        {R"({"EN": [{"reportType": 0, "reportDefinitions": []}]})", "EN", "EN[0].categoryName"},
        {R"({"EN": [{"reportType": "0", "reportDefinitions": [], "categoryName": "x"}]})", "EN",
         "EN[0].reportType"},
        {R"({"EN": [{"reportType": 0, "categoryName": "x"}]})", "EN", "EN[0].reportDefinitions"},
        {R"({"EN": [{"reportType": 0, "categoryName": "x", "reportDefinitions": {}}]})", "EN",
         "EN[0].reportDefinitions"},
        {R"({"EN": [{"reportType": 0, "categoryName": "x", "reportDefinitions": [
            {"reportType": 0, "reportName": "a", "definition": "d"},
            {"reportType": 0, "reportName": "b"}]}]})",
         "EN", "EN[0].reportDefinitions[1].definition"},
        {R"({"EN": [{"reportType": 0, "categoryName": "x", "reportDefinitions": [
            {"reportType": 0, "reportName": null, "definition": "d"}]}]})",
         "EN", "EN[0].reportDefinitions[0].reportName"},
        {R"({"EN": [{"reportType": 0, "categoryName": "x", "reportDefinitions": [7]}]})", "EN",
         "EN[0].reportDefinitions[0]"},
        {R"({"EN": [1]})", "EN", "EN[0]"},
        {R"({"PL": {}})", "PL", "PL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dump);
        try {
            ReadDefaultReports(c.dump, c.language);
            // Without this line a read that raises no error would pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            // A member of the wrong kind is reported with the same words as an absent one, so one
            // search serves all rows.
            EXPECT_NE(std::string(e.what()).find(std::string(c.path) + " is missing"),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST(DefaultReportsReader, ALanguageWithoutAMemberIsNamedInTheError) {
    // The names are compared with their case: "en" fails although the dump holds "EN".
    for (const char* language : {"FR", "", "en"}) {
        SCOPED_TRACE(language);
        try {
            ReadDefaultReports(kGood, language);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("\"" + std::string(language) + "\""),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST(DefaultReportsReader, TextThatIsNotAJsonObjectIsRefused) {
    // The first text breaks off inside a list; the second is valid JSON, but its top level is a
    // list and not an object.
    EXPECT_THROW(ReadDefaultReports("{\"EN\": [", "EN"), Error);
    EXPECT_THROW(ReadDefaultReports("[]", "EN"), Error);
}

TEST(DefaultReportsReader, TheCompiledInDumpHoldsEveryLanguageOfTheSuite) {
    for (const char* language : {"PL", "ES", "EN", "DE"}) {
        SCOPED_TRACE(language);
        // The count is fixed, so adding or removing a category in the compiled-in dump means
        // changing it here, for all four languages alike.
        EXPECT_EQ(DefaultReportsFor(language).size(), 10u);
    }
}

}  // namespace
}  // namespace mendrake
