/*
 * Walks a class's property table to build, copy, reset, load and write objects that map onto JSON.
 * The steps branch on the property's kind: simple values go through the table's accessors, nested
 * objects recurse into the same operation, and lists go element by element. Construction has to
 * end with Initialize, which binds the table the other operations iterate. Virtual hooks are
 * called at fixed points in between, so their order is part of what derived classes rely on. Lists
 * report additions and removals to the object that owns them.
 */
#include "config/configuration.h"

#include <typeinfo>

namespace mendrake {
namespace {

[[noreturn]] void Fail(const std::string& message) {
    throw EConfigurationAssertion(message);
}

[[noreturn]] void FailKind(const TPropertyItem& item) {
    Fail("Assertion failed: property \"" + item.Name + "\" has no known kind");
}

}  // namespace

// ---- Construction -------------------------------------------------------------------------------

void TTkConfiguration::Initialize(const TTkConfiguration* copyFrom) {
    // The table pointer is null until here, and ClassType() is virtual, so this runs on the
    // finished object and not in the base constructor.
    FProperties = &ClassType().Properties();
    if (copyFrom != nullptr && typeid(*copyFrom) != typeid(*this))
        Fail("Assertion failed: a " + ClassType().QualifiedName + " cannot be copied from a " +
             copyFrom->ClassType().QualifiedName);

    for (const TPropertyItem& item : *FProperties) {
        switch (item.Kind) {
            case TPropertyKind::pkItem: {
                // A copy recurses through CreateItem with the source's nested object; without a
                // source the nested object is created fresh.
                const TTkConfiguration* source = copyFrom ? &item.GetItem(*copyFrom) : nullptr;
                item.ReplaceItem(*this, CreateItem(*item.Rtti->ItemClass(), source));
                break;
            }
            case TPropertyKind::pkItems: {
                TkConfigurationListBase& list = item.GetItems(*this);
                // Set before the first Append below, so that ItemListNotify on this object also
                // hears of copied elements.
                list.owner_ = this;
                if (copyFrom == nullptr)
                    break;
                // Each element is copied as what it is, so an element of a derived class copies
                // too.
                for (const auto& element : item.GetItems(*copyFrom).items_)
                    list.Append(CreateItem(element->ClassType(), element.get()));
                break;
            }
            case TPropertyKind::pkValue:
                if (copyFrom != nullptr)
                    item.Rtti->CopyValue(*this, *copyFrom);
                break;
        }
        // Runs while later properties are not set up yet; in a fresh object the simple values have
        // not received their declared defaults either.
        AfterInitProperty(item, copyFrom);
    }

    // A copy skips all three steps, since defaults would overwrite the values just copied. For a
    // fresh object SetDefaults comes second so that it can override the declared defaults, and
    // AfterClear sees the final state.
    if (copyFrom == nullptr) {
        ApplyValueDefaults();
        SetDefaults();
        AfterClear();
    }
}

// Handles simple values only: nested objects were made by CreateItem in Initialize, and list
// elements that an AfterInitProperty hook added stay in place.
void TTkConfiguration::ApplyValueDefaults() {
    for (const TPropertyItem& item : *FProperties) {
        if (item.Kind != TPropertyKind::pkValue)
            continue;
        if (item.Attributes.DefaultAttr)
            item.Rtti->SetJson(*this, item.Attributes.DefaultAttr->Value);
        else
            item.Rtti->SetEmpty(*this);
    }
}

// ---- Clear, replace, load, write
// -------------------------------------------------------------------

void TTkConfiguration::Clear(bool ADefaultValues) {
    // Nested objects are reset in place, not replaced, so references to them stay valid. Each
    // finishes its own SetDefaults and AfterClear before this object's SetDefaults runs, which can
    // therefore still adjust them.
    for (const TPropertyItem& item : *FProperties) {
        switch (item.Kind) {
            case TPropertyKind::pkValue:
                if (item.Attributes.DefaultAttr)
                    item.Rtti->SetJson(*this, item.Attributes.DefaultAttr->Value);
                else
                    item.Rtti->SetEmpty(*this);
                break;
            case TPropertyKind::pkItem:
                item.GetItem(*this).Clear(ADefaultValues);
                break;
            case TPropertyKind::pkItems:
                item.GetItems(*this).Clear();
                break;
        }
    }
    if (ADefaultValues)
        SetDefaults();
    AfterClear();
}

void TTkConfiguration::ReplacePropertyItem(std::string_view APropertyName,
                                           std::shared_ptr<TTkConfiguration> APropertyItem) {
    for (const TPropertyItem& item : *FProperties) {
        if (item.Name != APropertyName)
            continue;
        // The null test has to precede the typeid comparison, which dereferences the pointer. An
        // object of a derived class is refused too, because the match is exact.
        if (item.Kind != TPropertyKind::pkItem || APropertyItem == nullptr ||
            typeid(item.GetItem(*this)) != typeid(*APropertyItem))
            Fail("Assertion failed: property \"" + item.Name + "\" of " +
                 ClassType().QualifiedName + " can only be replaced by an object of its own class");
        item.ReplaceItem(*this, std::move(APropertyItem));
        return;
    }
    Fail("Assertion failed: " + ClassType().QualifiedName + " has no property \"" +
         std::string(APropertyName) + "\"");
}

void TTkConfiguration::FromJson(const Json& AJson, bool AClear) {
    // With two elements in a list and three in the document, the list ends with three after a
    // clear and with five without one.
    if (AClear)
        Clear(true);
    Load(&AJson);
}

void TTkConfiguration::Load(const Json* json) {
    BeforeFromJson(json);
    for (const TPropertyItem& item : *FProperties) {
        const Json* candidate = json != nullptr ? JsonMember(*json, item.JsonName) : nullptr;
        // A value that does not fit is treated like a missing one instead of skipping the
        // property: custom serializers and nested objects are still called, with null. Overrides
        // of CanLoadProperty must therefore cope with null.
        if (!CanLoadProperty(item, candidate))
            candidate = nullptr;
        // False from the serializer means it did not handle the property, and the standard loading
        // below takes over.
        if (item.Attributes.CustomSerializerAttr &&
            item.Attributes.CustomSerializerAttr->DeserializeProperty(*this, candidate, item))
            continue;
        switch (item.Kind) {
            case TPropertyKind::pkItem:
                // Called even with null, so BeforeFromJson runs in nested objects whose member is
                // missing.
                item.GetItem(*this).Load(candidate);
                break;
            case TPropertyKind::pkItems: {
                // Checked again because an override of CanLoadProperty may let through something
                // other than an array.
                if (candidate == nullptr || !candidate->is_array())
                    break;
                TkConfigurationListBase& list = item.GetItems(*this);
                for (const Json& element : *candidate) {
                    std::shared_ptr<TTkConfiguration> created =
                        CreateItem(*item.ListItemClassType, nullptr);
                    // Taken before the move empties the pointer. The owner is notified while the
                    // element still has its initial values; the clear and load follow.
                    TTkConfiguration& loaded = *created;
                    list.Append(std::move(created));  // kept even when its loading fails
                    loaded.FromJson(element, true);
                }
                break;
            }
            case TPropertyKind::pkValue:
                if (candidate != nullptr)
                    item.Rtti->SetJson(*this, *candidate);
                break;
        }
    }
}

Json TTkConfiguration::ToJson(bool ACanSaveCheck) const {
    Json result = Json::object();
    for (const TPropertyItem& item : *FProperties) {
        Json value;
        // The standard conversion runs when there is no custom serializer or when it returns
        // false.
        if (!item.Attributes.CustomSerializerAttr ||
            !item.Attributes.CustomSerializerAttr->SerializeProperty(*this, item, value)) {
            switch (item.Kind) {
                case TPropertyKind::pkValue:
                    value = item.Rtti->GetJson(*this);
                    break;
                case TPropertyKind::pkItem:
                    value = item.GetItem(*this).ToJson(ACanSaveCheck);
                    break;
                case TPropertyKind::pkItems: {
                    value = Json::array();
                    const TkConfigurationListBase& list = item.GetItems(*this);
                    // An upper bound, as CanSaveListItem may leave elements out.
                    value.get_ref<Json::array_t&>().reserve(list.Count());
                    for (const auto& element : list.items_)
                        if (!ACanSaveCheck || CanSaveListItem(item, *element))
                            value.push_back(element->ToJson(false));
                    break;
                }
            }
        }
        // Decided on the finished JSON value. By the default rule a null simple value is left out,
        // while an empty object or array is still written.
        if (!ACanSaveCheck || CanSaveProperty(item, value))
            result[item.JsonName] = std::move(value);
    }
    return result;
}

// ---- Hooks
// ----------------------------------------------------------------------------------------

std::shared_ptr<TTkConfiguration> TTkConfiguration::CreateItem(
    const TTkConfigurationClass& AClass, const TTkConfiguration* ACopyFrom) const {
    return AClass.Create(ACopyFrom);
}

void TTkConfiguration::ItemListNotify(const TkConfigurationListBase&, TTkConfiguration&,
                                      CollectionNotification) {}

void TTkConfiguration::AfterInitProperty(const TPropertyItem&, const TTkConfiguration*) {}

void TTkConfiguration::BeforeFromJson(const Json*) {}

bool TTkConfiguration::CanLoadProperty(const TPropertyItem& AItem, const Json* AJson) const {
    if (AJson == nullptr)
        return false;
    switch (AItem.Kind) {
        case TPropertyKind::pkValue:
            return !AJson->is_null();
        case TPropertyKind::pkItem:
            return AJson->is_object();
        case TPropertyKind::pkItems:
            return AJson->is_array();
    }
    // Reached only when the kind is none of the three enumerators; FailKind does not return, so no
    // result is needed here.
    FailKind(AItem);
}

bool TTkConfiguration::CanSaveListItem(const TPropertyItem&, const TTkConfiguration&) const {
    return true;
}

// The call is virtual, so a class that overrides CanLoadProperty changes what is saved as well,
// unless it overrides this too.
bool TTkConfiguration::CanSaveProperty(const TPropertyItem& AItem, const Json& AJson) const {
    return CanLoadProperty(AItem, &AJson);
}

// ---- Lists
// ----------------------------------------------------------------------------------------

void TkConfigurationListBase::Append(std::shared_ptr<TTkConfiguration> newItem) {
    if (newItem == nullptr || !Accepts(*newItem))
        Fail("Assertion failed: a list of " + ItemClass().QualifiedName +
             " only holds objects of that class");
    // The reference outlives the move, because the list then holds the object. Notification comes
    // last, so the owner finds the element already in the list.
    TTkConfiguration& item = *newItem;
    items_.push_back(std::move(newItem));
    Notify(item, CollectionNotification::Added);
}

void TkConfigurationListBase::Delete(std::size_t index) {
    // An index out of range throws before anything changes. The local pointer keeps the element
    // alive through the notification: deleting index 1 of a, b, c leaves a, c and then reports b.
    std::shared_ptr<TTkConfiguration> removed = std::move(items_.at(index));
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    Notify(*removed, CollectionNotification::Removed);
}

void TkConfigurationListBase::Clear() {
    std::vector<std::shared_ptr<TTkConfiguration>> removed;
    // Swapping first makes the list empty before the first notification, and the loop runs over
    // the local vector, so a hook may append to the list without disturbing it.
    removed.swap(items_);
    for (const auto& item : removed)
        Notify(*item, CollectionNotification::Removed);
}

void TkConfigurationListBase::Notify(TTkConfiguration& item, CollectionNotification action) {
    // A list that Initialize has not bound to an object has no owner and changes silently.
    if (owner_ != nullptr)
        owner_->ItemListNotify(*this, item, action);
}

}  // namespace mendrake
