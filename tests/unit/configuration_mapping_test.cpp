// Names, loading and writing of whole configuration objects.

#include <gtest/gtest.h>

#include "config/json_reader.h"
#include "config/json_writer.h"
#include "configuration_test_classes.h"

namespace mendrake {
namespace {

using namespace testing_classes;

// Marks the test as failed when the text is not JSON, then goes on with a default Json so that the
// remaining checks still run. The text "null" is valid and passes.
Json Parse(std::string_view AText) {
    auto value = ParseJson(AText);
    if (!value)
        ADD_FAILURE() << "not JSON: " << AText;
    return value.value_or(Json());
}

// Returns the names in the order the object keeps them; the tests below rely on that being the
// order of writing, not the alphabet.
std::vector<std::string> MemberNames(const Json& AObject) {
    std::vector<std::string> names;
    for (const auto& [name, value] : AObject.items())
        names.push_back(name);
    return names;
}

// "Ab" becomes "ab", but "GUIDBanList" keeps its G because an upper-case U follows. "X" has no
// second letter and "A_b" has no letter in second place, so both stay.
TEST(CamelCaseRule, LowersTheFirstLetterOnlyBeforeALowerCaseLetter) {
    const std::pair<const char*, const char*> cases[] = {
        {"CustomConsolePort", "customConsolePort"},
        {"MigrationWizard_v10", "migrationWizard_v10"},
        {"PrivateKeyPEM", "privateKeyPEM"},
        {"GUIDBanList", "GUIDBanList"},
        {"X509PEMChain", "X509PEMChain"},
        {"X", "X"},
        {"Ab", "ab"},
        {"A_b", "A_b"},
        {"already", "already"},
        {"", ""},
    };
    for (const auto& [property, json] : cases)
        EXPECT_EQ(JsonCamelCaseName(property), json) << property;
}

// Names as written by a plain class, a camel-case class and a camel-case class derived from it.
class TPlain : public TkConfigurationOf<TPlain, TTkConfiguration> {
  public:
    using TkConfigurationOf::TkConfigurationOf;
    static PropertyDeclarations PublishedProperties() {
        return {Published("CustomConsolePort", &TPlain::Port),
                Published("Renamed", &TPlain::Other).JsonName("Other_Name")};
    }
    int Port = 0;
    int Other = 0;
};

// Gives no parent class, unlike TPlain, and so gets the camel-case rule for its names.
class TCamel : public TkConfigurationOf<TCamel> {
  public:
    using TkConfigurationOf::TkConfigurationOf;
    // An explicit JsonName is taken as written: without it "Exact" would become "exact".
    static PropertyDeclarations PublishedProperties() {
        return {Published("GUIDBanList", &TCamel::Guids), Published("X", &TCamel::X),
                Published("PrivateKeyPEM", &TCamel::Key),
                Published("Exact", &TCamel::Exact).JsonName("Exact")};
    }
    std::vector<std::string> Guids;
    int X = 0;
    std::string Key;
    bool Exact = false;
};

class TCamelChild : public TkConfigurationOf<TCamelChild, TCamel> {
  public:
    using TkConfigurationOf::TkConfigurationOf;
    static PropertyDeclarations PublishedProperties() {
        // Declares its own property first and renames an inherited one.
        return {Published("ChildPort", &TCamelChild::ChildPort),
                Published("X", &TCamel::X).JsonName("theX")};
    }
    int ChildPort = 0;
};

TEST(JsonNames, FollowTheClassRuleAndExplicitNames) {
    EXPECT_EQ(MemberNames(TPlain::Create()->ToJson(true)),
              (std::vector<std::string>{"CustomConsolePort", "Other_Name"}));
    EXPECT_EQ(MemberNames(TCamel::Create()->ToJson(true)),
              (std::vector<std::string>{"GUIDBanList", "X", "privateKeyPEM", "Exact"}));
    // Own properties first, then the parent's; the first declaration of a name wins its
    // annotations.
    EXPECT_EQ(
        MemberNames(TCamelChild::Create()->ToJson(true)),
        (std::vector<std::string>{"childPort", "theX", "GUIDBanList", "privateKeyPEM", "Exact"}));
}

// The three members differ from "X" and "privateKeyPEM" in case only, and none of them may be
// loaded.
TEST(JsonNames, MembersAreMatchedExactly) {
    auto camel = TCamel::Create();
    camel->FromJson(Parse(R"({"x":1,"privatekeypem":"k","PrivateKeyPEM":"K"})"), true);
    EXPECT_EQ(camel->X, 0);
    EXPECT_EQ(camel->Key, "");
}

// Members follow the order of the property table, and empty values are written too. A date that
// was never set appears as 1899-12-30, so this text must change with any property added to
// TSample.
TEST(Writing, FreshObjectIsWrittenInFull) {
    EXPECT_EQ(
        JsonToText(TSample::Create()->ToJson(true)),
        R"({"flag":false,"port":0,"small":0,"mask":0,"color":0,"colors":0,"text":"","ratio":0.0,)"
        R"("tags":[],"stamp":"1899-12-30T00:00:00.000Z","day":"1899-12-30","at":"00:00:00.000",)"
        R"("inner":{"name":"","value":0},"items":[]})");
}

// Unknown members vanish at the root, in the nested object and in list elements. "Port" is unknown
// as well, since the JSON name is "port", so the 3 is not overwritten by 9.
TEST(Writing, OneMemberPerPropertyWhateverWasLoaded) {
    auto sample = TSample::Create();
    sample->FromJson(Parse(R"({"unknown":1,"port":3,"inner":{"name":"n","extra":[1]},
                              "items":[{"value":1,"junk":true}],"Port":9})"),
                     true);
    const Json written = sample->ToJson(true);
    EXPECT_EQ(written.size(), sample->Properties().size());
    EXPECT_EQ(JsonToText(written["inner"]), R"({"name":"n","value":0})");
    EXPECT_EQ(JsonToText(written["items"]), R"([{"name":"","value":1}])");
    EXPECT_EQ(written["port"], 3);
}

// An array for the object and an object for the list load nothing, but the old content is still
// gone because the call clears first.
TEST(Loading, NestedMemberOfTheWrongTypeLeavesTheNestedObjectCleared) {
    auto sample = TSample::Create();
    sample->Inner->Name = "before";
    sample->Items.AddNew();
    sample->FromJson(Parse(R"({"inner":[{"name":"x"}],"items":{"name":"y"}})"), true);
    EXPECT_EQ(sample->Inner->Name, "");
    EXPECT_EQ(sample->Items.Count(), 0u);
}

TEST(Loading, RootThatIsNotAnObjectLoadsNothing) {
    for (const char* text : {"[1]", "12", "null", R"("port")"}) {
        auto sample = TSample::Create();
        sample->Port = 4;
        // Without clearing, a root of the wrong kind leaves the object as it was; with clearing,
        // the second call still empties it although there is nothing to load.
        sample->FromJson(Parse(text), false);
        EXPECT_EQ(sample->Port, 4) << text;
        sample->FromJson(Parse(text), true);
        EXPECT_EQ(sample->Port, 0) << text;
    }
}

// Without clearing, "kept" stays first and the two loaded elements follow, which makes three; with
// clearing, only the two remain. The "2" given as a string is converted to a number.
TEST(Loading, ListsAppendWithoutClearAndAreReplacedWithClear) {
    const Json document = Parse(R"({"items":[{"name":"a"},{"name":"b","value":"2"}]})");
    auto sample = TSample::Create();
    sample->Items.AddNew()->Name = "kept";

    sample->FromJson(document, false);
    ASSERT_EQ(sample->Items.Count(), 3u);
    EXPECT_EQ(sample->Items[0].Name, "kept");
    EXPECT_EQ(sample->Items[1].Name, "a");
    EXPECT_EQ(sample->Items[2].Value, 2);

    sample->FromJson(document, true);
    ASSERT_EQ(sample->Items.Count(), 2u);
    EXPECT_EQ(sample->Items[0].Name, "a");
    EXPECT_EQ(sample->Items[1].Name, "b");
}

// 7 and null each yield an element with empty values, so the elements after them would keep their
// positions.
TEST(Loading, ListElementsThatAreNotObjectsStillCount) {
    auto sample = TSample::Create();
    sample->FromJson(Parse(R"({"items":[{"value":1},7,null]})"), true);
    ASSERT_EQ(sample->Items.Count(), 3u);
    EXPECT_EQ(sample->Items[1].Value, 0);
}

// The text must be exactly what the writer produces, down to member order, three-digit
// milliseconds and the escapes for the accented letter and the slash. Colors 6 is 2 + 4, that is
// clGreen and clBlue.
TEST(Loading, ThenWritingKeepsListContentAndOrder) {
    const std::string text =
        R"({"flag":true,"port":1,"small":2,"mask":3,"color":2,"colors":6,"text":"\u00e9\/","ratio":0.25,)"
        R"("tags":["a","b"],"stamp":"2024-03-05T07:08:09.010Z","day":"2024-03-05","at":"07:08:09.010",)"
        R"("inner":{"name":"i","value":-1},"items":[{"name":"x","value":1},{"name":"y","value":2}]})";
    auto sample = TSample::Create();
    sample->FromJson(Parse(text), true);
    EXPECT_EQ(JsonToText(sample->ToJson(true)), text);
}

}  // namespace
}  // namespace mendrake
