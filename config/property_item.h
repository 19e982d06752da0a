#pragma once

// Property descriptors of configuration classes: what a class declares in its property table
// (config/property_table.h) and what the mapping walks when it constructs, clears, loads and
// writes an object (config/configuration.h).

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "config/json.h"

namespace mendrake {

class TTkConfiguration;
class TkConfigurationListBase;
class TPropertyItem;
struct TTkConfigurationClass;

enum class TPropertyKind {
    pkValue,  // a simple value: boolean, integer, enumeration, set, string, number, date, array
    pkItem,   // a nested configuration object
    pkItems,  // a list of configuration objects
};

// ---- Annotations -------------------------------------------------------------------------------

class CustomAttribute {
  public:
    virtual ~CustomAttribute() = default;
};

// The JSON member name of a property, used exactly as written.
class JsonAttribute : public CustomAttribute {
  public:
    explicit JsonAttribute(std::string name) : Name(std::move(name)) {}
    const std::string Name;
};

// The value a property takes when its object is cleared (held as JSON, the way it is converted).
class DefaultAttribute : public CustomAttribute {
  public:
    explicit DefaultAttribute(Json value) : Value(std::move(value)) {}
    const Json Value;
};

// A class annotation: a configuration class that derives from it (directly or through an
// ancestor) names its JSON members by the camel-case rule (JsonCamelCaseName).
class JsonCamelCaseAttribute {};

// Takes over writing or reading one property. Returning false lets the standard mapping run.
// AFrom of DeserializeProperty is nullptr when the member is missing or was refused by
// CanLoadProperty.
class JsonCustomSerializerAttributeBase : public CustomAttribute {
  public:
    virtual bool SerializeProperty(const TTkConfiguration& AInstance, const TPropertyItem& AFrom,
                                   Json& ATo) const = 0;
    virtual bool DeserializeProperty(TTkConfiguration& AInstance, const Json* AFrom,
                                     const TPropertyItem& ATo) const = 0;
};

using AttributePtr = std::shared_ptr<const CustomAttribute>;

// The annotations of one property. The first annotation of each class wins.
struct TAttributes {
    std::map<std::type_index, AttributePtr> Dict;
    std::shared_ptr<const DefaultAttribute> DefaultAttr;
    std::shared_ptr<const JsonAttribute> JsonAttr;
    std::shared_ptr<const JsonCustomSerializerAttributeBase> CustomSerializerAttr;

    void Merge(const AttributePtr& annotation);

    template <class A>
    const A* Find() const {
        const auto found = Dict.find(typeid(A));
        return found == Dict.end() ? nullptr : static_cast<const A*>(found->second.get());
    }
};

// ---- Access to one property on an instance
// -------------------------------------------------------

// Implemented by config/property_table.h for each declared property; shared by every class that
// inherits the declaration. Instances passed in are always of the declaring class or below it.
class PropertyAccess {
  public:
    virtual ~PropertyAccess() = default;
    virtual TPropertyKind Kind() const = 0;
    virtual const std::type_info& PropertyType() const = 0;

    // pkValue. Values are written through the property's setter, when it has one.
    virtual Json GetJson(
        const TTkConfiguration& instance) const;  // null: the value has no JSON form
    virtual bool SetJson(TTkConfiguration& instance, const Json& json) const;  // false: refused
    virtual void SetEmpty(TTkConfiguration& instance) const;
    virtual void CopyValue(TTkConfiguration& to, const TTkConfiguration& from) const;

    // pkItem: the nested object's class. pkItems: the element class.
    virtual const TTkConfigurationClass* ItemClass() const;
    // pkItem
    virtual TTkConfiguration* ItemOf(const TTkConfiguration& instance) const;
    virtual std::shared_ptr<TTkConfiguration> SharedItemOf(const TTkConfiguration& instance) const;
    virtual void StoreItem(TTkConfiguration& instance,
                           std::shared_ptr<TTkConfiguration> item) const;
    // pkItems
    virtual TkConfigurationListBase* ListOf(const TTkConfiguration& instance) const;
};

// Typed access to a simple value, for custom serializers (TPropertyItem::GetValue/SetValue).
template <class V>
class ValueAccess : public PropertyAccess {
  public:
    virtual V Get(const TTkConfiguration& instance) const = 0;
    virtual void Set(TTkConfiguration& instance, V value) const = 0;
};

// ---- Declarations and descriptors
// ------------------------------------------------------------------

// One line of a class's property table: made by Published() in config/property_table.h.
struct PropertyDeclaration {
    std::string Name;
    std::shared_ptr<const PropertyAccess> Access;
    std::vector<AttributePtr> Annotations;
};
using PropertyDeclarations = std::vector<PropertyDeclaration>;

// The descriptor of one published property of one class, built once per class and shared by all
// its instances.
class TPropertyItem {
  public:
    std::shared_ptr<const PropertyAccess> Rtti;
    const std::type_info* RttiPropertyType = nullptr;
    TAttributes Attributes;
    std::string Name;
    TPropertyKind Kind = TPropertyKind::pkValue;
    std::string JsonName;
    const TTkConfigurationClass* ListItemClassType = nullptr;  // pkItems only

    // pkItem
    TTkConfiguration& GetItem(TTkConfiguration& AInstance) const;
    const TTkConfiguration& GetItem(const TTkConfiguration& AInstance) const;
    // Gives up the instance's reference to its current nested object and stores AItem, which must
    // be of the property's class.
    void ReplaceItem(TTkConfiguration& AInstance, std::shared_ptr<TTkConfiguration> AItem) const;
    // pkItems
    TkConfigurationListBase& GetItems(TTkConfiguration& AInstance) const;
    const TkConfigurationListBase& GetItems(const TTkConfiguration& AInstance) const;

    // pkValue of type V, for custom serializers; std::logic_error for another type or kind.
    template <class V>
    V GetValue(const TTkConfiguration& instance) const {
        return TypedAccess<V>().Get(instance);
    }
    template <class V>
    void SetValue(TTkConfiguration& instance, V value) const {
        TypedAccess<V>().Set(instance, std::move(value));
    }

  private:
    template <class V>
    const ValueAccess<V>& TypedAccess() const {
        const auto* access = dynamic_cast<const ValueAccess<V>*>(Rtti.get());
        if (access == nullptr)
            ThrowWrongValueType(typeid(V));
        return *access;
    }
    [[noreturn]] void ThrowWrongValueType(const std::type_info& wanted) const;
};

using PropertyList = std::vector<TPropertyItem>;

// The class reference of a configuration class: its name, its parent, its virtual constructor
// and its property table. One per class, made by ClassOf<T>() (config/configuration.h).
struct TTkConfigurationClass {
    std::string QualifiedName;
    const TTkConfigurationClass* Parent;
    // A fresh object with defaults (copyFrom null) or a deep copy; null for abstract classes.
    std::shared_ptr<TTkConfiguration> (*CreateInstance)(const TTkConfiguration* copyFrom);
    PropertyDeclarations (*DeclaredProperties)();
    bool JsonCamelCase;

    // The descriptor list, from the per-class cache (built on first use).
    const PropertyList& Properties() const;
    std::shared_ptr<TTkConfiguration> Create(const TTkConfiguration* ACopyFrom) const;
};

// The JSON name of a property under the camel-case rule: the first character lowered when the
// name has at least two characters and the second is a lower-case letter ("CustomConsolePort"
// -> "customConsolePort"; "GUIDBanList", "X509PEMChain" and "X" stay).
std::string JsonCamelCaseName(std::string_view propertyName);

// A broken invariant of the mapping (a programming error, never bad JSON).
class EConfigurationAssertion : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

}  // namespace mendrake
