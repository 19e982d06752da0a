// Construction, copies, ownership, defaults, hooks, annotations and the descriptor cache.

#include <gtest/gtest.h>

#include <thread>

#include "config/json_reader.h"
#include "config/json_writer.h"
#include "configuration_test_classes.h"

namespace mendrake {
namespace {

using namespace testing_classes;

// Text that is not JSON becomes a default-constructed Json without a failure of its own, so a
// mistyped literal shows only in the values that the test expects later.
Json Parse(std::string_view AText) {
    return ParseJson(AText).value_or(Json());
}

TEST(Construction, NestedObjectsAndListsExistAtOnce) {
    auto sample = TSample::Create();
    ASSERT_NE(sample->Inner.Get(), nullptr);
    EXPECT_EQ(sample->Inner->Value, 0);
    EXPECT_TRUE(sample->Items.IsEmpty());
    EXPECT_EQ(&sample->Properties(), &TSample::Create()->Properties());  // one list per class
}

// Compares the written form of both objects first, then changes the copy at every depth and checks
// that the source still writes its old content.
TEST(Copies, AreDeepAndIndependentOfTheirSource) {
    auto source = TSample::Create();
    source->FromJson(
        Parse(
            R"({"port":7,"tags":["t"],"inner":{"name":"in"},"items":[{"name":"a"},{"name":"b"}]})"),
        true);
    auto copy = TSample::Create(*source);
    EXPECT_EQ(JsonToText(copy->ToJson(true)), JsonToText(source->ToJson(true)));

    copy->Port = 8;
    copy->Inner->Name = "changed";
    copy->Items[0].Name = "changed";
    // Removing "b" and adding two new elements leaves the copy with three elements, while the
    // source must still write its own two.
    copy->Items.Delete(1);
    copy->Items.AddNew();
    copy->Items.AddNew();
    EXPECT_EQ(JsonToText(source->ToJson(true)["inner"]), R"({"name":"in","value":0})");
    EXPECT_EQ(JsonToText(source->ToJson(true)["items"]),
              R"([{"name":"a","value":0},{"name":"b","value":0}])");
    EXPECT_EQ(source->Port, 7);
    EXPECT_NE(copy->Inner.Get(), source->Inner.Get());

    // The object copied is already in the same list, so the new element must equal it in content
    // but have an address of its own.
    auto element = source->Items.AddCopy(source->Items[0]);
    EXPECT_EQ(element->Name, "a");
    EXPECT_NE(element.get(), &source->Items[0]);
}

class TOtherSample : public TkConfigurationOf<TOtherSample, TSample> {
  public:
    using TkConfigurationOf::TkConfigurationOf;
};

// A TOtherSample is a TSample to the compiler, so the call compiles; the class is compared at run
// time, and a derived object is refused with an exception.
TEST(Copies, OnlyFromExactlyTheSameClass) {
    auto derived = TOtherSample::Create();
    EXPECT_THROW(TSample::Create(*derived), EConfigurationAssertion);
    // A class without a table of its own maps its parent's properties.
    EXPECT_EQ(derived->Properties().size(), TSample::Create()->Properties().size());
}

TEST(Ownership, ElementsAndNestedObjectsLiveAsLongAsSomeoneHoldsThem) {
    std::weak_ptr<TInner> droppedElement;
    std::shared_ptr<TInner> keptNested;
    {
        auto sample = TSample::Create();
        // Only a weak pointer is kept, so after this statement the list is the element's sole
        // owner and Delete(0) must destroy it.
        droppedElement = sample->Items.AddNew();
        keptNested = sample->Inner.Get();
        sample->Items.Delete(0);
        EXPECT_TRUE(droppedElement.expired());
        // Leaves an element in the list, so that the sample is destroyed while it still owns one.
        sample->Items.AddNew();
    }
    ASSERT_NE(keptNested, nullptr);
    keptNested->Name = "still here";
}

TEST(ReplacePropertyItem, StoresAnObjectOfTheSameClassOnly) {
    auto sample = TSample::Create();
    // Watches the old nested object without holding it: had this been a shared pointer, the object
    // could not expire when it is replaced.
    std::weak_ptr<TInner> old = sample->Inner.Get();
    auto replacement = TInner::Create();
    replacement->Name = "new";
    sample->ReplacePropertyItem("Inner", replacement);
    EXPECT_TRUE(old.expired());
    EXPECT_EQ(sample->Inner.Get(), replacement);

    // The name is the property's own, matched by case: "inner" is its JSON name and is refused. So
    // are a null object, an object of another class and a property that holds no object.
    EXPECT_THROW(sample->ReplacePropertyItem("inner", TInner::Create()), EConfigurationAssertion);
    EXPECT_THROW(sample->ReplacePropertyItem("Inner", nullptr), EConfigurationAssertion);
    EXPECT_THROW(sample->ReplacePropertyItem("Inner", TSample::Create()), EConfigurationAssertion);
    EXPECT_THROW(sample->ReplacePropertyItem("Port", TInner::Create()), EConfigurationAssertion);
    // The four refused calls must leave the earlier replacement in place.
    EXPECT_EQ(sample->Inner->Name, "new");
}

// Records every hook call, declares defaults, renames through a custom serializer and refuses
// to save some values.
class TRecorded;

// Puts a prefix before the text and takes it off again; the letters keep their case. Returning
// false from either method declines the value, and the standard mapping then handles it.
class TUpperCaseSerializer : public JsonCustomSerializerAttributeBase {
  public:
    bool SerializeProperty(const TTkConfiguration& AInstance, const TPropertyItem& AFrom,
                           Json& ATo) const override {
        const std::string value = AFrom.GetValue<std::string>(AInstance);
        if (value.empty())
            return false;  // the standard mapping writes ""
        ATo = "UPPER:" + value;
        return true;
    }
    bool DeserializeProperty(TTkConfiguration& AInstance, const Json* AFrom,
                             const TPropertyItem& ATo) const override {
        // AFrom is tested for null before it is used. rfind with position 0 can match only at the
        // start, so this asks whether the text begins with the prefix.
        if (AFrom == nullptr || !AFrom->is_string() ||
            AFrom->get<std::string>().rfind("UPPER:", 0) != 0)
            return false;
        // The prefix has six characters, so "UPPER:back" is stored as "back". A longer or shorter
        // prefix needs this number changed too.
        ATo.SetValue<std::string>(AInstance, AFrom->get<std::string>().substr(6));
        return true;
    }
};

class TRecorded : public TkConfigurationOf<TRecorded> {
  public:
    using TkConfigurationOf::TkConfigurationOf;
    // The order here fixes the order of the "init" entries in Calls and the indexes the tests use,
    // such as 2 for Label. Color goes through its accessors, so that its writes can be counted.
    static PropertyDeclarations PublishedProperties() {
        return {
            Published("Level", &TRecorded::Level).Default(3),
            Published("Color", &TRecorded::GetColor, &TRecorded::SetColor).Default(TColor::clGreen),
            Published("Label", &TRecorded::Label)
                .CustomSerializer(std::make_shared<TUpperCaseSerializer>()),
            Published("Inner", &TRecorded::Inner),
            Published("Items", &TRecorded::Items),
        };
    }
    int Level = 0;
    std::string Label;
    ConfigurationItem<TInner> Inner;
    TTkConfigurationList<TInner> Items;
    // Neither Calls nor ColorSets is a published property, so a copy starts with its own empty
    // record and zero count.
    std::vector<std::string> Calls;
    int ColorSets = 0;

    TColor GetColor() const { return FColor; }
    void SetColor(TColor AColor) {
        FColor = AColor;
        ++ColorSets;
    }

  protected:
    void ItemListNotify(const TkConfigurationListBase&, TTkConfiguration&,
                        CollectionNotification AAction) override {
        // Whatever is not an addition is recorded as "removed".
        Calls.push_back(AAction == CollectionNotification::Added ? "added" : "removed");
    }
    void AfterInitProperty(const TPropertyItem& AItem, const TTkConfiguration*) override {
        Calls.push_back("init " + AItem.Name);
    }
    void SetDefaults() override { Calls.push_back("SetDefaults"); }
    void BeforeFromJson(const Json* AJson) override {
        Calls.push_back(AJson ? "BeforeFromJson" : "BeforeFromJson(missing)");
    }
    void AfterClear() override { Calls.push_back("AfterClear"); }
    // The cast relies on Items being the one list of this class, with TInner elements; a second
    // list of another type would need the property checked first.
    bool CanSaveListItem(const TPropertyItem&, const TTkConfiguration& AElement) const override {
        return static_cast<const TInner&>(AElement).Value >= 0;
    }
    // Only Level has a rule of its own, which refuses 0; the other properties keep the inherited
    // check.
    bool CanSaveProperty(const TPropertyItem& AItem, const Json& AJson) const override {
        return AItem.Name != "Level" ? TkConfigurationOf::CanSaveProperty(AItem, AJson)
                                     : AJson != 0;
    }

  private:
    // Differs from the declared default clGreen, so a default that was not applied would show.
    TColor FColor = TColor::clRed;
};

TEST(Hooks, RunInTheirOrder) {
    auto recorded = TRecorded::Create();
    // The recorded calls need the overrides and the Calls member, so they can only come once the
    // object is fully constructed, not from a base class constructor.
    EXPECT_EQ(recorded->Calls,
              (std::vector<std::string>{"init Level", "init Color", "init Label", "init Inner",
                                        "init Items", "SetDefaults", "AfterClear"}));
    recorded->Items.AddNew();
    recorded->Calls.clear();
    // SetDefaults is not called here, yet declared defaults still apply, as the Defaults test
    // shows.
    recorded->Clear(false);
    EXPECT_EQ(recorded->Calls, (std::vector<std::string>{"removed", "AfterClear"}));
    recorded->Calls.clear();
    // Loading with clearing does call SetDefaults, and clears before BeforeFromJson. The list is
    // already empty, so no "removed" appears.
    recorded->FromJson(Parse(R"({"items":[{},{}]})"), true);
    EXPECT_EQ(recorded->Calls, (std::vector<std::string>{"SetDefaults", "AfterClear",
                                                         "BeforeFromJson", "added", "added"}));
    recorded->Calls.clear();
    // The copy is a temporary that ends with this statement, so its record is swapped out into the
    // source. The elements are added before the list's own "init Items", and neither SetDefaults
    // nor AfterClear runs for a copy.
    TRecorded::Create(*recorded)->Calls.swap(recorded->Calls);
    EXPECT_EQ(recorded->Calls,
              (std::vector<std::string>{"init Level", "init Color", "init Label", "init Inner",
                                        "added", "added", "init Items"}));
}

TEST(Defaults, DeclaredDefaultsApplyOnConstructionAndEveryClearThroughTheSetter) {
    auto recorded = TRecorded::Create();
    EXPECT_EQ(recorded->Level, 3);
    EXPECT_EQ(recorded->GetColor(), TColor::clGreen);
    // The default reaches the color through SetColor exactly once during construction.
    EXPECT_EQ(recorded->ColorSets, 1);
    recorded->Level = 9;
    recorded->SetColor(TColor::clBlue);
    recorded->Clear(false);
    EXPECT_EQ(recorded->Level, 3);
    EXPECT_EQ(recorded->GetColor(), TColor::clGreen);
    // A copy writes each value through its setter too.
    EXPECT_EQ(TRecorded::Create(*recorded)->ColorSets, 1);
}

TEST(Annotations, CustomSerializerTakesOverUntilItDeclines) {
    auto recorded = TRecorded::Create();
    // An empty label makes the serializer decline, so the standard mapping writes "" without the
    // prefix.
    EXPECT_EQ(recorded->ToJson(true)["label"], "");
    recorded->Label = "x";
    EXPECT_EQ(recorded->ToJson(true)["label"], "UPPER:x");
    recorded->FromJson(Parse(R"({"label":"UPPER:back"})"), true);
    EXPECT_EQ(recorded->Label, "back");
    // Without the prefix the serializer declines again, and the standard mapping stores the text
    // as it stands.
    recorded->FromJson(Parse(R"({"label":"plain"})"), true);
    EXPECT_EQ(recorded->Label, "plain");

    const TPropertyItem& label = recorded->Properties()[2];
    EXPECT_NE(label.Attributes.CustomSerializerAttr, nullptr);
    EXPECT_NE(label.Attributes.Find<TUpperCaseSerializer>(), nullptr);
    EXPECT_EQ(recorded->Properties()[0].Attributes.DefaultAttr->Value, 3);
    // Label holds a string; reading it as another type throws and does not convert.
    EXPECT_THROW(label.GetValue<int>(*recorded), EConfigurationAssertion);
}

TEST(SaveChecks, DecideWhatIsWrittenOnlyWithTheCheck) {
    auto recorded = TRecorded::Create();
    // Level starts at its default 3, so it must be set to 0 to be refused. The element with -1 is
    // refused by CanSaveListItem, the one with 1 passes.
    recorded->Level = 0;
    recorded->Items.AddNew()->Value = -1;
    recorded->Items.AddNew()->Value = 1;
    const Json checked = recorded->ToJson(true);
    EXPECT_FALSE(checked.contains("level"));
    EXPECT_EQ(JsonToText(checked["items"]), R"([{"name":"","value":1}])");
    const Json unchecked = recorded->ToJson(false);
    EXPECT_EQ(unchecked["level"], 0);
    EXPECT_EQ(unchecked["items"].size(), 2u);
}

// TColor has the values 0 to 2, so 3 is the first one outside. The declaration itself throws,
// before any object is made.
TEST(Defaults, MustBeValuesOfTheirType) {
    EXPECT_THROW(Published("Color", &TSample::Color).Default(static_cast<TColor>(3)),
                 EConfigurationAssertion);
}

// Only this test constructs it, so its descriptor list is built here, by racing threads.
class TRaced : public TkConfigurationOf<TRaced> {
  public:
    using TkConfigurationOf::TkConfigurationOf;
    static PropertyDeclarations PublishedProperties() {
        return {Published("Alpha", &TRaced::A), Published("Beta", &TRaced::B)};
    }
    int A = 0;
    std::string B;
};

TEST(DescriptorCache, BuildsEachClassOnceUnderConcurrentFirstUse) {
    // Sized before the threads start: each thread writes only its own slot, and the vector never
    // reallocates under them.
    std::vector<const PropertyList*> seen(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &TRaced::Create()->Properties(); });
    // All threads must have ended before their slots are read. The pointers outlive the temporary
    // objects they were taken from because the list belongs to the class.
    for (auto& thread : threads)
        thread.join();
    for (const PropertyList* list : seen)
        EXPECT_EQ(list, seen[0]);
    EXPECT_EQ(seen[0]->size(), 2u);
    EXPECT_EQ((*seen[0])[1].JsonName, "beta");
}

}  // namespace
}  // namespace mendrake
