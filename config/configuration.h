#pragma once

// JSON-mapped configuration objects: classes whose published properties map one to one onto the
// members of a JSON object. Writing produces exactly the declared members; reading takes only
// the declared members and skips any value that does not fit.
//
// A settings class in a few lines (the property table lives in the .cpp file, see
// config/property_table.h for every form of line):
//
//   class TCertificate : public TkConfigurationOf<TCertificate, TTkConfigurationCamelCase> {
//   public:
//       using TkConfigurationOf::TkConfigurationOf;
//       static PropertyDeclarations PublishedProperties();
//       std::string X509PEMChain;
//       std::string PrivateKeyPEM;
//   };
//   PropertyDeclarations TCertificate::PublishedProperties() {
//       return {Published("X509PEMChain", &TCertificate::X509PEMChain),
//               Published("PrivateKeyPEM", &TCertificate::PrivateKeyPEM)};
//   }
//
//   auto config = TCertificate::Create();                // defaults
//   config->FromJson(document, /*AClear=*/true);
//   Json written = config->ToJson(/*ACanSaveCheck=*/true);
//   auto copy = TCertificate::Create(*config);           // deep copy
//
// Ownership: objects live in std::shared_ptr. A nested object (ConfigurationItem<T>) is held by
// its owner, a list element by its list; code that keeps either beyond its owner's life keeps
// the shared_ptr (Get()). Objects are made only by Create, never copied or moved, so a nested
// object or list element is never shared by two owners by accident.
//
// Values of simple properties: C++ member initialisers do not count as defaults. Construction
// and Clear give every simple property its declared default (.Default(v) in the table) or the
// empty value of its type.

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "config/json.h"
#include "config/property_item.h"
#include "platform/type_name.h"

namespace mendrake {

enum class CollectionNotification { Added, Removed };

class TTkConfiguration {
  protected:
    // Only the mapping constructs objects (through Create), so that each one is complete.
    struct ConstructionKey {
        explicit ConstructionKey() = default;
    };

  public:
    explicit TTkConfiguration(ConstructionKey) {}
    virtual ~TTkConfiguration() = default;
    TTkConfiguration(const TTkConfiguration&) = delete;
    TTkConfiguration& operator=(const TTkConfiguration&) = delete;

    virtual const TTkConfigurationClass& ClassType() const = 0;
    // The descriptors of this object's class, in mapping order.
    const PropertyList& Properties() const { return *FProperties; }

    // Resets every property, recursively: declared defaults or empty values, nested objects
    // cleared, lists emptied. ADefaultValues decides only whether SetDefaults runs.
    void Clear(bool ADefaultValues);
    // Replaces the nested object of the pkItem property APropertyName (exact name) by
    // APropertyItem, which must be of exactly the class of the current one.
    void ReplacePropertyItem(std::string_view APropertyName,
                             std::shared_ptr<TTkConfiguration> APropertyItem);
    // Loads the declared members of AJson (an object; anything else loads nothing). With AClear
    // the object is first cleared with defaults; without it lists grow by the loaded elements.
    void FromJson(const Json& AJson, bool AClear);
    // A new JSON object with one member per property. With ACanSaveCheck, CanSaveProperty and
    // CanSaveListItem decide what is written.
    Json ToJson(bool ACanSaveCheck) const;

    // A class without a table of its own declares no properties.
    static PropertyDeclarations PublishedProperties() { return {}; }

  protected:
    // ---- Hooks, in the order of the mapping's calls -----------------------------------------
    // Makes nested objects and list elements: a fresh object with defaults or a deep copy.
    virtual std::shared_ptr<TTkConfiguration> CreateItem(const TTkConfigurationClass& AClass,
                                                         const TTkConfiguration* ACopyFrom) const;
    // An element was added to or removed from one of this object's lists.
    virtual void ItemListNotify(const TkConfigurationListBase& sender, TTkConfiguration& item,
                                CollectionNotification action);
    // After construction has set up one property (ACopyFrom is the copy source or null).
    virtual void AfterInitProperty(const TPropertyItem& AItem, const TTkConfiguration* ACopyFrom);
    // After the declared defaults, when defaults are applied.
    virtual void SetDefaults() {}
    // At the start of loading this object; AJson is null when its member is missing.
    virtual void BeforeFromJson(const Json* AJson);
    // At the end of every clear.
    virtual void AfterClear() {}
    // Whether a JSON value may be loaded: a simple value needs one that is present and not null,
    // a nested object a JSON object, a list a JSON array.
    virtual bool CanLoadProperty(const TPropertyItem& AItem, const Json* AJson) const;
    virtual bool CanSaveListItem(const TPropertyItem& AItem,
                                 const TTkConfiguration& AElement) const;
    // Whether a property's JSON value is written; the same rule as CanLoadProperty.
    virtual bool CanSaveProperty(const TPropertyItem& AItem, const Json& AJson) const;

    // Runs the construction steps once the object is complete, so that the hooks reach the
    // derived class.
    void Initialize(const TTkConfiguration* copyFrom);

  private:
    friend class TkConfigurationListBase;
    void Load(const Json* json);
    void ApplyValueDefaults();

    const PropertyList* FProperties = nullptr;
};

// Configuration classes that derive from this one name their JSON members by the camel-case rule.
class TTkConfigurationCamelCase : public TTkConfiguration, public JsonCamelCaseAttribute {
  public:
    using TTkConfiguration::TTkConfiguration;
};

// A pkItem property: the nested object, never null while its owner lives.
template <class T>
class ConfigurationItem {
  public:
    ConfigurationItem() = default;
    ConfigurationItem(const ConfigurationItem&) = delete;
    ConfigurationItem& operator=(const ConfigurationItem&) = delete;

    T* operator->() { return item_.get(); }
    const T* operator->() const { return item_.get(); }
    T& operator*() { return *item_; }
    const T& operator*() const { return *item_; }
    // A reference of one's own, to keep the object beyond its owner's life.
    const std::shared_ptr<T>& Get() const { return item_; }

  private:
    template <class, class>
    friend class ItemPropertyAccess;
    std::shared_ptr<T> item_;
};

// ---- Lists
// ---------------------------------------------------------------------------------------

class TkConfigurationListBase {
  public:
    TkConfigurationListBase() = default;
    TkConfigurationListBase(const TkConfigurationListBase&) = delete;
    TkConfigurationListBase& operator=(const TkConfigurationListBase&) = delete;
    virtual ~TkConfigurationListBase() = default;  // elements lose this list's reference

    virtual const TTkConfigurationClass& ItemClass() const = 0;

    std::size_t Count() const { return items_.size(); }
    bool IsEmpty() const { return items_.empty(); }
    TTkConfiguration& ItemAt(std::size_t index) { return *items_.at(index); }
    const TTkConfiguration& ItemAt(std::size_t index) const { return *items_.at(index); }
    const std::shared_ptr<TTkConfiguration>& SharedItemAt(std::size_t index) const {
        return items_.at(index);
    }

    // Appends an element of the list's class (or one derived from it).
    void Append(std::shared_ptr<TTkConfiguration> newItem);
    void Delete(std::size_t index);
    void Clear();

  protected:
    virtual bool Accepts(const TTkConfiguration& item) const = 0;
    std::vector<std::shared_ptr<TTkConfiguration>> items_;

  private:
    friend class TTkConfiguration;
    void Notify(TTkConfiguration& item, CollectionNotification action);
    TTkConfiguration* owner_ = nullptr;  // the object whose property this list is
};

template <class T>
const TTkConfigurationClass& ClassOf();

// A list of configuration objects of class T, as a pkItems property.
template <class T>
class TTkConfigurationList : public TkConfigurationListBase {
    template <class U>
    class Iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::remove_const_t<U>;
        using difference_type = std::ptrdiff_t;
        using pointer = U*;
        using reference = U&;
        Iterator() = default;
        explicit Iterator(std::vector<std::shared_ptr<TTkConfiguration>>::const_iterator at)
            : at_(at) {}
        U& operator*() const { return static_cast<U&>(**at_); }
        U* operator->() const { return &**this; }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        Iterator operator++(int) { return Iterator(at_++); }
        friend bool operator==(const Iterator&, const Iterator&) = default;

      private:
        std::vector<std::shared_ptr<TTkConfiguration>>::const_iterator at_;
    };

  public:
    using iterator = Iterator<T>;
    using const_iterator = Iterator<const T>;

    const TTkConfigurationClass& ItemClass() const override { return ClassOf<T>(); }

    // A new element with defaults, not added.
    std::shared_ptr<T> CreateNew() const { return T::Create(); }
    // A new element with defaults, appended.
    std::shared_ptr<T> AddNew() {
        auto item = CreateNew();
        Append(item);
        return item;
    }
    // A deep copy of ACopyFrom, appended.
    std::shared_ptr<T> AddCopy(const T& ACopyFrom) {
        auto item = T::Create(ACopyFrom);
        Append(item);
        return item;
    }
    void Add(std::shared_ptr<T> item) { Append(std::move(item)); }

    T& operator[](std::size_t index) { return static_cast<T&>(ItemAt(index)); }
    const T& operator[](std::size_t index) const { return static_cast<const T&>(ItemAt(index)); }
    std::shared_ptr<T> Get(std::size_t index) const {
        return std::static_pointer_cast<T>(SharedItemAt(index));
    }

    iterator begin() { return iterator(items_.cbegin()); }
    iterator end() { return iterator(items_.cend()); }
    const_iterator begin() const { return const_iterator(items_.cbegin()); }
    const_iterator end() const { return const_iterator(items_.cend()); }

  protected:
    bool Accepts(const TTkConfiguration& item) const override {
        return dynamic_cast<const T*>(&item) != nullptr;
    }
};

// ---- Class references
// ------------------------------------------------------------------------------

template <class T>
const TTkConfigurationClass& ClassOf() {
    static_assert(std::is_base_of_v<TTkConfiguration, T>);
    static const TTkConfigurationClass configurationClass = [] {
        TTkConfigurationClass c{};
        c.QualifiedName = DemangledName(typeid(T));
        if constexpr (requires { typename T::ConfigurationParent; })
            c.Parent = &ClassOf<typename T::ConfigurationParent>();
        if constexpr (requires { T::CreateInstance(nullptr); })
            c.CreateInstance = &T::CreateInstance;
        c.DeclaredProperties = &T::PublishedProperties;
        c.JsonCamelCase = std::is_base_of_v<JsonCamelCaseAttribute, T>;
        return c;
    }();
    return configurationClass;
}

// The base of every concrete configuration class Self, derived from Parent (TTkConfiguration,
// TTkConfigurationCamelCase or another configuration class). Gives Self its class reference and
// its virtual constructor.
template <class Self, class Parent = TTkConfigurationCamelCase>
class TkConfigurationOf : public Parent {
    static_assert(std::is_base_of_v<TTkConfiguration, Parent>);

  public:
    using ConfigurationParent = Parent;
    using Parent::Parent;

    // A new object with default values.
    static std::shared_ptr<Self> Create() { return Make(nullptr); }
    // A deep copy of ACopyFrom, which must be exactly a Self.
    static std::shared_ptr<Self> Create(const Self& ACopyFrom) { return Make(&ACopyFrom); }
    static std::shared_ptr<TTkConfiguration> CreateInstance(const TTkConfiguration* copyFrom) {
        return Make(copyFrom);
    }

    const TTkConfigurationClass& ClassType() const override { return ClassOf<Self>(); }

  private:
    static std::shared_ptr<Self> Make(const TTkConfiguration* copyFrom) {
        auto object = std::make_shared<Self>(typename TTkConfiguration::ConstructionKey{});
        object->Initialize(copyFrom);
        return object;
    }
};

}  // namespace mendrake
