// The default report definitions compiled into the program: the restore tasks read them by
// language, category type and name, so the shape, names and texts must be exactly right.

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/json.h"
#include "config/json_reader.h"
#include "config/json_writer.h"
#include "platform/embedded_resource.h"
#include "support/well_formed_xml.h"

namespace mendrake {
namespace {

using test::ParseWellFormedXml;
using test::XmlElement;

// The order counts: it is compared with the member order of the dump, and the tests pass positions
// in this array as the language.
constexpr std::array<const char*, 4> kLanguages = {"PL", "ES", "EN", "DE"};
// The position of "EN" in kLanguages; it must follow if that array is reordered.
constexpr std::size_t kEnglish = 2;

// What one category must look like in every language. Definitions is an exact count, which later
// tests also use as their loop bound.
struct CategoryRow {
    int Type;
    const char* EnglishName;
    std::size_t Definitions;
};

// The categories of every language, in order; names as in the "EN" member.
constexpr std::array<CategoryRow, 10> kCategories = {{
    {0, "Availability reports", 5},
    {0, "Service performance reports", 2},
    {1, "Availability reports", 4},
    {1, "Top 10 rankings", 8},
    {0, "System and application performance", 2},
    {0, "User activity reports", 4},
    {0, "Inventory reports", 2},
    {1, "Inventory reports", 5},
    {1, "User activity reports", 4},
    {2, "User activity reports", 3},
}};

// Compared byte for byte, with the closing CR LF, so the attribute order and spacing matter. Its
// length is also the bound that the other definitions must exceed.
constexpr std::string_view kMostOftenEvents =
    "<report name=\"Most often events\" description=\"\"><segment name=\"Report details\">"
    "<component type=\"2\"/><source type=\"2\"/></segment><segment name=\"Top 10 most often "
    "events\" header=\"The following table lists the most often events.\"><component "
    "type=\"1\"/><source type=\"5\" limit=\"10\" sorted=\"True\"/></segment></report>\r\n";

// The text of a string value; anything else throws, which fails the test that asked.
const std::string& Str(const Json& AValue) {
    // The result refers into the parsed value and must not outlive it.
    return AValue.get_ref<const std::string&>();
}

// Names come in the object's own iteration order, so comparing the result with a vector checks the
// order of members as well as their names.
std::vector<std::string> MemberNames(const Json& AObject) {
    std::vector<std::string> names;
    for (const auto& [name, value] : AObject.items())
        names.push_back(name);
    return names;
}

// The dump as the restore tasks see it, parsed once.
class ReportDump : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        Text = EmbeddedResource("sfReportsFullDump");
        auto parsed = ParseJson(Text);
        // A failed assertion leaves this function with Dump still null; SetUp then stops each test
        // before it can use the pointer.
        ASSERT_TRUE(parsed.has_value()) << "the dump is not JSON";
        Dump = new Json(std::move(*parsed));
    }
    void SetUp() override { ASSERT_NE(Dump, nullptr); }
    static void TearDownTestSuite() {
        delete Dump;
        // Cleared so that a repeated run of the suite in the same process starts from null again,
        // not from a deleted object.
        Dump = nullptr;
    }

    static const Json& Categories(std::size_t ALanguage) { return Dump->at(kLanguages[ALanguage]); }
    static const Json& Definitions(std::size_t ALanguage, std::size_t ACategory) {
        return Categories(ALanguage).at(ACategory).at("reportDefinitions");
    }

    // A view of the embedded bytes, which this class neither copies nor frees; Dump, in contrast,
    // is owned and deleted with the suite.
    static std::string_view Text;
    static const Json* Dump;
};

std::string_view ReportDump::Text;
const Json* ReportDump::Dump = nullptr;

TEST_F(ReportDump, IsPureAsciiWithCrLfLineEndsAndLowerCaseEscapes) {
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const auto c = static_cast<unsigned char>(Text[i]);
        // The range ends at 0x7E, so DEL is refused, and so is a tab or any other control
        // character but CR and LF.
        ASSERT_TRUE((c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n') << "byte " << i;
        if (c == '\n') {
            // With the CR check below, this leaves CR and LF only as pairs. The bounds are tested
            // first, so the neighbour is read only if it exists.
            ASSERT_TRUE(i > 0 && Text[i - 1] == '\r') << "lone LF at byte " << i;
        }
        if (c == '\r') {
            ASSERT_TRUE(i + 1 < Text.size() && Text[i + 1] == '\n') << "lone CR at byte " << i;
        }
    }
    EXPECT_TRUE(Text.ends_with("}\r\n"));

    std::size_t unicodeEscapes = 0;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] != '\\')
            continue;
        ++i;  // the escaped character; an escaped backslash is skipped whole
        if (Text[i] != 'u')
            continue;
        ++unicodeEscapes;
        const std::string_view digits = Text.substr(i + 1, 4);
        ASSERT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string_view::npos)
            << "escape at byte " << i;
    }
    // Polish, Spanish and German texts cannot be written without them.
    EXPECT_GT(unicodeEscapes, 1000u);
}

// One blank per level: a line opens at the depth of the structure around it, and a closing
// bracket goes back to the depth of the line that opened it.
TEST_F(ReportDump, IndentsOneBlankPerLevel) {
    // depth counts the brackets open before position i, and lineStart is the offset at which the
    // current line begins. Lines count from 1 for the messages.
    std::size_t depth = 0, line = 1, lineStart = 0;
    bool inString = false;
    for (std::size_t i = 0; i <= Text.size(); ++i) {
        // The last line feed sets lineStart to the size of the text; there is no line there to
        // measure.
        if (i == lineStart && i < Text.size()) {
            std::size_t blanks = 0;
            while (Text[i + blanks] == ' ')
                ++blanks;
            const char first = Text[i + blanks];
            // A closing bracket is not yet counted off when its line is measured. In an array
            // opened at depth 1, the items stand at depth 2 and the line with ']' expects 2 - 1 =
            // 1 blank. A stray bracket at depth 0 wraps to a huge number and fails the comparison.
            const std::size_t expected = (first == '}' || first == ']') ? depth - 1 : depth;
            ASSERT_EQ(blanks, expected) << "line " << line;
        }
        if (i == Text.size())
            break;
        const char c = Text[i];
        // Brackets, colons and blanks inside a string are text, not layout. The report XML is full
        // of blanks, which the rule below would otherwise refuse.
        if (inString) {
            // Steps over the escaped character, so that the quote in \" doesn't end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        // CR, commas, colons and bare values match no branch and pass. A blank passes after a
        // colon, at the start of a line or after another blank, which lets the indentation
        // through.
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']')
            --depth;
        else if (c == '\n') {
            ++line;
            lineStart = i + 1;
        } else if (c == ' ' && Text[i - 1] != ':' && i != lineStart && Text[i - 1] != ' ')
            FAIL() << "a blank between tokens other than after ':' on line " << line;
    }
    // Every bracket and string that was opened must also have been closed by the end.
    EXPECT_EQ(depth, 0u);
    EXPECT_FALSE(inString);
    EXPECT_GT(line, 1000u);
}

TEST_F(ReportDump, IsWhatTheProgramsWriterWritesOfIt) {
    // The parsed dump is written again and compared with the original bytes. The loop puts a CR
    // before each LF of the writer's text, and the final line end is added after it.
    std::string expected;
    for (const char c : JsonToIndentedText(*Dump, 1)) {
        if (c == '\n')
            expected += '\r';
        expected += c;
    }
    expected += "\r\n";
    // Compared as a condition, so a failure prints the short message and not both whole texts.
    EXPECT_TRUE(Text == expected) << "escapes, member order or layout differ";
}

TEST_F(ReportDump, HasTheDocumentedShapeInEveryLanguage) {
    ASSERT_TRUE(Dump->is_object());
    EXPECT_EQ(MemberNames(*Dump), std::vector<std::string>(kLanguages.begin(), kLanguages.end()));

    for (std::size_t language = 0; language < kLanguages.size(); ++language) {
        SCOPED_TRACE(kLanguages[language]);
        const Json& categories = Categories(language);
        ASSERT_TRUE(categories.is_array());
        // Fatal, because the loop below indexes the categories by the length of the table.
        ASSERT_EQ(categories.size(), kCategories.size());
        // Both arrays start at zero for each language and are indexed by report type.
        std::array<int, 3> definitionsOfType{}, categoriesOfType{};
        for (std::size_t c = 0; c < kCategories.size(); ++c) {
            SCOPED_TRACE("category " + std::to_string(c));
            const Json& category = categories[c];
            ASSERT_TRUE(category.is_object());
            ASSERT_EQ(
                MemberNames(category),
                (std::vector<std::string>{"reportType", "reportDefinitions", "categoryName"}));
            // The kinds are asserted before the values are read, so the reads below find an
            // integer and an array.
            ASSERT_EQ(JsonKindOf(category["reportType"]), JsonKind::stInt);
            ASSERT_EQ(JsonKindOf(category["reportDefinitions"]), JsonKind::stArray);
            ASSERT_EQ(JsonKindOf(category["categoryName"]), JsonKind::stString);
            const int type = category["reportType"].get<int>();
            EXPECT_EQ(type, kCategories[c].Type);
            ASSERT_EQ(category["reportDefinitions"].size(), kCategories[c].Definitions);
            for (const Json& definition : category["reportDefinitions"]) {
                ASSERT_TRUE(definition.is_object());
                ASSERT_EQ(MemberNames(definition),
                          (std::vector<std::string>{"reportType", "reportName", "definition"}));
                ASSERT_EQ(JsonKindOf(definition["reportType"]), JsonKind::stInt);
                ASSERT_EQ(JsonKindOf(definition["reportName"]), JsonKind::stString);
                ASSERT_EQ(JsonKindOf(definition["definition"]), JsonKind::stString);
                // Each definition repeats the type of the category that holds it.
                EXPECT_EQ(definition["reportType"].get<int>(), type);
            }
            // The type check above doesn't stop the test, so a wrong type can get here; this keeps
            // it from indexing outside the three counters.
            if (type >= 0 && type <= 2) {
                ++categoriesOfType[type];
                definitionsOfType[type] += static_cast<int>(category["reportDefinitions"].size());
            }
        }
        // From the table: type 0 has five categories with 5 + 2 + 2 + 4 + 2 = 15 definitions, type
        // 1 has four with 4 + 8 + 5 + 4 = 21, and type 2 has one with 3.
        EXPECT_EQ(categoriesOfType, (std::array<int, 3>{5, 4, 1}));
        EXPECT_EQ(definitionsOfType, (std::array<int, 3>{15, 21, 3}));
    }
}

TEST_F(ReportDump, EnglishCategoriesHaveTheDocumentedNames) {
    for (std::size_t c = 0; c < kCategories.size(); ++c)
        EXPECT_EQ(Str(Categories(kEnglish)[c].at("categoryName")), kCategories[c].EnglishName) << c;
}

// The restore tasks match categories by type and name and definitions by name within their
// category, so every language needs its own names, and the same names where English repeats one.
TEST_F(ReportDump, EveryLanguageHasItsOwnNames) {
    for (std::size_t language = 0; language < kLanguages.size(); ++language) {
        SCOPED_TRACE(kLanguages[language]);
        for (std::size_t c = 0; c < kCategories.size(); ++c) {
            const std::string& name = Str(Categories(language)[c].at("categoryName"));
            EXPECT_FALSE(name.empty()) << c;
            if (language != kEnglish) {
                EXPECT_NE(name, kCategories[c].EnglishName) << "untranslated category " << c;
            }
            // Each category is compared with all of them, itself included. Categories 0 and 2 are
            // both "Availability reports" in English, so their names must match in every language,
            // while 0 and 1 must differ.
            for (std::size_t other = 0; other < kCategories.size(); ++other) {
                // One side is made a string_view so that the characters are compared; two plain
                // pointers would compare addresses.
                const bool sameInEnglish =
                    std::string_view(kCategories[c].EnglishName) == kCategories[other].EnglishName;
                EXPECT_EQ(Str(Categories(language)[other].at("categoryName")) == name,
                          sameInEnglish)
                    << "categories " << c << " and " << other;
            }

            // A new set for each category: a report name may return in another category but not
            // within one.
            std::set<std::string> names;
            for (std::size_t d = 0; d < kCategories[c].Definitions; ++d) {
                const std::string& reportName = Str(Definitions(language, c)[d].at("reportName"));
                EXPECT_FALSE(reportName.empty()) << c << "/" << d;
                EXPECT_TRUE(names.insert(reportName).second) << "twice: " << reportName;
                if (language != kEnglish) {
                    // Definitions are paired by position, so this relies on each language listing
                    // them in the same order.
                    EXPECT_NE(reportName, Str(Definitions(kEnglish, c)[d].at("reportName")))
                        << "untranslated: " << reportName;
                }
            }
        }
    }
}

// Writes the element tree as nested names in document order, leaving out attributes and text. A
// report with one segment gives "report(segment(component()source()))", which stays the same when
// the texts are translated.
void CollectTags(const XmlElement& AElement, std::string& AOut) {
    AOut += AElement.Name + "(";
    for (const auto& child : AElement.Children)
        CollectTags(child, AOut);
    AOut += ")";
}

std::set<std::string> AttributeNames(const XmlElement& AElement) {
    std::set<std::string> names;
    for (const auto& [name, value] : AElement.Attributes)
        names.insert(name);
    return names;
}

// report(name, description[, type]) > segment(name[, header][, footer]) > one component(type)
// with serie, counter or windowsCounter children, then one source(type).
void CheckReportStructure(const XmlElement& AReport) {
    // A failed ASSERT leaves this function but not the test that called it, so the caller must
    // make its own checks before relying on the result.
    ASSERT_EQ(AReport.Name, "report");
    const auto attributes = AttributeNames(AReport);
    EXPECT_TRUE(attributes.contains("name") && attributes.contains("description"));
    // count gives 0 or 1, so the allowed size is 2, or 3 with a type. As name and description are
    // both required above, any other attribute makes the sizes differ.
    EXPECT_EQ(attributes.size(), 2u + attributes.count("type"));
    EXPECT_FALSE(AReport.Children.empty());
    for (const XmlElement& segment : AReport.Children) {
        ASSERT_EQ(segment.Name, "segment");
        // Attribute gives a null pointer for an absent attribute, so this must hold before the
        // next line dereferences it.
        ASSERT_NE(segment.Attribute("name"), nullptr);
        EXPECT_FALSE(segment.Attribute("name")->empty());
        for (const auto& name : AttributeNames(segment))
            EXPECT_TRUE(name == "name" || name == "header" || name == "footer") << name;
        // Fatal, because both children are taken by position below.
        ASSERT_EQ(segment.Children.size(), 2u);
        const XmlElement& component = segment.Children[0];
        const XmlElement& source = segment.Children[1];
        EXPECT_EQ(component.Name, "component");
        EXPECT_NE(component.Attribute("type"), nullptr);
        for (const XmlElement& part : component.Children)
            EXPECT_TRUE(part.Name == "serie" || part.Name == "counter" ||
                        part.Name == "windowsCounter")
                << part.Name;
        EXPECT_EQ(source.Name, "source");
        EXPECT_NE(source.Attribute("type"), nullptr);
        EXPECT_TRUE(source.Children.empty());
    }
}

TEST_F(ReportDump, DefinitionsAreWellFormedReportXmlTranslatedAsAWhole) {
    for (std::size_t language = 0; language < kLanguages.size(); ++language) {
        for (std::size_t c = 0; c < kCategories.size(); ++c) {
            for (std::size_t d = 0; d < kCategories[c].Definitions; ++d) {
                const Json& definition = Definitions(language, c)[d];
                const std::string& xml = Str(definition.at("definition"));
                SCOPED_TRACE(std::string(kLanguages[language]) + " " +
                             Str(definition.at("reportName")));
                EXPECT_TRUE(xml.ends_with("\r\n"));
                XmlElement report;
                // A definition that can't be parsed is recorded and skipped, so the remaining ones
                // are still checked.
                try {
                    report = ParseWellFormedXml(xml);
                } catch (const std::runtime_error& e) {
                    ADD_FAILURE() << e.what();
                    continue;
                }
                CheckReportStructure(report);
                // CheckReportStructure may have failed and returned, so the attribute is asserted
                // again before it is dereferenced.
                ASSERT_NE(report.Attribute("name"), nullptr);
                EXPECT_EQ(*report.Attribute("name"), Str(definition.at("reportName")));

                // Only the texts differ between languages.
                const XmlElement english =
                    ParseWellFormedXml(Str(Definitions(kEnglish, c)[d].at("definition")));
                std::string tags, englishTags;
                CollectTags(report, tags);
                CollectTags(english, englishTags);
                // Equal strings mean the same elements in the same order and nesting. In the
                // English round, the definition is compared with itself.
                EXPECT_EQ(tags, englishTags);
                if (language != kEnglish) {
                    // The structure must match, but the whole text must not: an identical string
                    // is a definition left in English.
                    EXPECT_NE(xml, Str(Definitions(kEnglish, c)[d].at("definition")));
                }
            }
        }
    }
}

TEST_F(ReportDump, MostOftenEventsIsTheDocumentedShortestDefinition) {
    const Json* found = nullptr;
    // Position 3 is "Top 10 rankings" of type 1 in kCategories; it must follow if that table
    // changes.
    for (const Json& definition : Definitions(kEnglish, 3))
        if (Str(definition.at("reportName")) == "Most often events")
            found = &definition;
    ASSERT_NE(found, nullptr) << "not in \"Top 10 rankings\" of type 1";
    EXPECT_EQ(Str(found->at("definition")), kMostOftenEvents);

    // The address leaves out just the one English definition, as Definitions returns references
    // into the same Dump. Its translations are not exempt and must be longer than the English text
    // too.
    for (std::size_t language = 0; language < kLanguages.size(); ++language)
        for (std::size_t c = 0; c < kCategories.size(); ++c)
            for (const Json& definition : Definitions(language, c))
                if (&definition != found) {
                    EXPECT_GT(Str(definition.at("definition")).size(), kMostOftenEvents.size())
                        << kLanguages[language] << " " << Str(definition.at("reportName"));
                }
}

// The checker above must refuse what is not well-formed, or the definitions test proves nothing.
TEST(WellFormedXml, RefusesBrokenDocumentsAndResolvesReferences) {
    // Each text breaks one rule, so the name printed on failure tells which rule the parser let
    // through.
    const struct {
        const char* Name;
        const char* Text;
    } broken[] = {
        {"unclosed element", "<report><segment></report>"},
        {"crossed end tags", "<a><b></a></b>"},
        {"two roots", "<a/><b/>"},
        {"text after the root", "<a/>x"},
        {"unquoted attribute", "<a n=1/>"},
        {"attribute twice", "<a n=\"1\" n=\"2\"/>"},
        {"attributes run together", "<a n=\"1\"m=\"2\"/>"},
        {"lt in an attribute", "<a n=\"<\"/>"},
        {"bare ampersand", "<a n=\"R&D\"/>"},
        {"unknown entity", "<a>&nbsp;</a>"},
        {"reference to NUL", "<a>&#0;</a>"},
        {"control character", "<a>\x01</a>"},
        {"cdata end in text", "<a>]]></a>"},
        {"bad name", "<1a/>"},
        {"empty document", "\r\n"},
    };
    for (const auto& c : broken)
        EXPECT_THROW(ParseWellFormedXml(c.Text), std::runtime_error) << c.Name;

    // A valid document with the less common forms: line ends around the root, both kinds of
    // quotes, decimal and hexadecimal references, an empty element, and a blank before the '>' of
    // an end tag.
    const XmlElement root =
        ParseWellFormedXml("\r\n<r a='x&amp;y' b=\"&lt;&#233;&#x20AC;&quot;\">t&gt;<c/>u</r >\r\n");
    EXPECT_EQ(root.Name, "r");
    EXPECT_EQ(*root.Attribute("a"), "x&y");
    // References become UTF-8: &#233; is U+00E9, bytes C3 A9, and &#x20AC; is U+20AC, bytes E2 82
    // AC.
    EXPECT_EQ(*root.Attribute("b"), "<\xc3\xa9\xe2\x82\xac\"");
    // Text joins the pieces on both sides of the child element: "t>" before it and "u" after it.
    EXPECT_EQ(root.Text, "t>u");
    ASSERT_EQ(root.Children.size(), 1u);
    EXPECT_EQ(root.Children[0].Name, "c");
}

}  // namespace
}  // namespace mendrake
