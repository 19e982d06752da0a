/*
 * Builds and caches the property descriptors of configuration classes and forwards operations on a
 * property to its access object. Properties() asks the process-wide dictionary, which on first use
 * walks the class and its ancestors, merges their declarations by name and settles the JSON names.
 * A descriptor then reaches an instance through Rtti; an access class overrides the operations of
 * its own kind, and the defaults here throw for the others.
 */
#include "config/property_item.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "config/configuration.h"
#include "platform/type_name.h"

namespace mendrake {
namespace {

[[noreturn]] void WrongKind(const char* operation) {
    throw EConfigurationAssertion(std::string("Assertion failed: ") + operation +
                                  " on a property of another kind");
}

// The per-class descriptor lists, one per process. A class's list is built on the first
// construction of one of its objects, under the lock, so two threads that construct the first
// objects of a class at once still build it once; once built it never changes.
class TPropertiesDict {
  public:
    static TPropertiesDict& Instance() {
        static TPropertiesDict dict;
        return dict;
    }

    // The mutex is not recursive and is held while Build runs, so a property table must not ask
    // for a descriptor list while it is being made. If Build throws, the slot stays null and the
    // next call tries again. The returned reference outlives the lock because the list is never
    // replaced.
    const PropertyList& PropertiesOf(const TTkConfigurationClass& configClass) {
        std::lock_guard lock(lock_);
        auto& list = lists_[&configClass];
        if (!list)
            list = std::make_unique<const PropertyList>(Build(configClass));
        return *list;
    }

  private:
    // The class's own declarations first, then its parent's, and so on; a name declared again
    // further up adds only the annotations that are still missing.
    static PropertyList Build(const TTkConfigurationClass& configClass) {
        PropertyList list;
        for (const TTkConfigurationClass* c = &configClass; c != nullptr; c = c->Parent) {
            // A class with the same table function as its parent adds nothing of its own; the
            // table is read once, on the parent's turn.
            if (c->Parent != nullptr && c->DeclaredProperties == c->Parent->DeclaredProperties)
                continue;
            for (const PropertyDeclaration& declaration : c->DeclaredProperties()) {
                auto item =
                    std::find_if(list.begin(), list.end(), [&](const TPropertyItem& existing) {
                        return existing.Name == declaration.Name;
                    });
                if (item == list.end()) {
                    TPropertyItem& added = list.emplace_back();
                    added.Rtti = declaration.Access;
                    added.RttiPropertyType = &declaration.Access->PropertyType();
                    added.Name = declaration.Name;
                    added.Kind = declaration.Access->Kind();
                    if (added.Kind == TPropertyKind::pkItems)
                        added.ListItemClassType = declaration.Access->ItemClass();
                    // Set again because emplace_back may have moved the vector's storage, and the
                    // merge below needs a valid iterator.
                    item = list.end() - 1;
                }
                // Runs for new and repeated names alike. If a class declares a default of 80 and
                // its parent declares a default of 22 and a JSON name for the same property, the
                // result is 80 with the parent's JSON name.
                for (const AttributePtr& annotation : declaration.Annotations)
                    item->Attributes.Merge(annotation);
            }
        }
        // Names wait until all ancestors are merged, since a JsonAttribute may come from any of
        // them. The camel-case flag is that of the class being built, so an inherited property can
        // have another JSON name here than in its parent's list.
        for (TPropertyItem& item : list) {
            if (item.Attributes.JsonAttr)
                item.JsonName = item.Attributes.JsonAttr->Name;
            else
                item.JsonName =
                    configClass.JsonCamelCase ? JsonCamelCaseName(item.Name) : item.Name;
        }
        return list;
    }

    std::mutex lock_;
    std::unordered_map<const TTkConfigurationClass*, std::unique_ptr<const PropertyList>> lists_;
};

}  // namespace

// Dict is keyed by the annotation's dynamic type, while the three shortcuts also accept derived
// types. A subclass of DefaultAttribute therefore fills DefaultAttr, but Find<DefaultAttribute>()
// does not see it. The annotation must not be null.
void TAttributes::Merge(const AttributePtr& annotation) {
    const CustomAttribute& attribute = *annotation;
    Dict.try_emplace(typeid(attribute), annotation);
    if (!DefaultAttr)
        DefaultAttr = std::dynamic_pointer_cast<const DefaultAttribute>(annotation);
    if (!JsonAttr)
        JsonAttr = std::dynamic_pointer_cast<const JsonAttribute>(annotation);
    if (!CustomSerializerAttr)
        CustomSerializerAttr =
            std::dynamic_pointer_cast<const JsonCustomSerializerAttributeBase>(annotation);
}

// ---- Default access: every operation belongs to one kind
// -------------------------------------------

Json PropertyAccess::GetJson(const TTkConfiguration&) const {
    WrongKind("GetJson");
}
bool PropertyAccess::SetJson(TTkConfiguration&, const Json&) const {
    WrongKind("SetJson");
}
void PropertyAccess::SetEmpty(TTkConfiguration&) const {
    WrongKind("SetEmpty");
}
void PropertyAccess::CopyValue(TTkConfiguration&, const TTkConfiguration&) const {
    WrongKind("CopyValue");
}
const TTkConfigurationClass* PropertyAccess::ItemClass() const {
    // Unlike the other defaults this one does not throw: null says that the property has no class
    // to offer.
    return nullptr;
}
TTkConfiguration* PropertyAccess::ItemOf(const TTkConfiguration&) const {
    WrongKind("GetItem");
}
std::shared_ptr<TTkConfiguration> PropertyAccess::SharedItemOf(const TTkConfiguration&) const {
    WrongKind("GetItem");
}
void PropertyAccess::StoreItem(TTkConfiguration&, std::shared_ptr<TTkConfiguration>) const {
    WrongKind("ReplaceItem");
}
TkConfigurationListBase* PropertyAccess::ListOf(const TTkConfiguration&) const {
    WrongKind("GetItems");
}

// ---- Descriptors
// ------------------------------------------------------------------------------------

TTkConfiguration& TPropertyItem::GetItem(TTkConfiguration& AInstance) const {
    // ItemOf returns a mutable pointer even for a const instance; the two overloads carry the
    // instance's constness over to the result. The pointer is not checked, so the property must
    // hold an object.
    return *Rtti->ItemOf(AInstance);
}

const TTkConfiguration& TPropertyItem::GetItem(const TTkConfiguration& AInstance) const {
    return *Rtti->ItemOf(AInstance);
}

void TPropertyItem::ReplaceItem(TTkConfiguration& AInstance,
                                std::shared_ptr<TTkConfiguration> AItem) const {
    Rtti->StoreItem(AInstance, std::move(AItem));
}

TkConfigurationListBase& TPropertyItem::GetItems(TTkConfiguration& AInstance) const {
    return *Rtti->ListOf(AInstance);
}

const TkConfigurationListBase& TPropertyItem::GetItems(const TTkConfiguration& AInstance) const {
    return *Rtti->ListOf(AInstance);
}

// Reached from TypedAccess when the access object is not a ValueAccess of the wanted type, which
// covers both another value type and a nested object or list.
void TPropertyItem::ThrowWrongValueType(const std::type_info& wanted) const {
    throw EConfigurationAssertion("Assertion failed: property \"" + Name +
                                  "\" is not a simple value of type " + DemangledName(wanted));
}

// ---- Classes
// ----------------------------------------------------------------------------------------

const PropertyList& TTkConfigurationClass::Properties() const {
    return TPropertiesDict::Instance().PropertiesOf(*this);
}

std::shared_ptr<TTkConfiguration> TTkConfigurationClass::Create(
    const TTkConfiguration* ACopyFrom) const {
    // Abstract classes have a null CreateInstance; this turns a call through it into an exception
    // that names the class.
    if (CreateInstance == nullptr)
        throw EConfigurationAssertion("Assertion failed: " + QualifiedName +
                                      " cannot be constructed");
    return CreateInstance(ACopyFrom);
}

std::string JsonCamelCaseName(std::string_view propertyName) {
    std::string name(propertyName);
    // The size test comes first so that name[1] exists. Only ASCII letters count, whatever the
    // locale: 'C' is 67, and 67 - 65 + 97 gives 99, 'c'.
    if (name.size() >= 2 && name[1] >= 'a' && name[1] <= 'z' && name[0] >= 'A' && name[0] <= 'Z')
        name[0] = static_cast<char>(name[0] - 'A' + 'a');
    return name;
}

}  // namespace mendrake
