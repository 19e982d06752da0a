#pragma once

// The property table of a configuration class: one Published(...) line per published property,
// in declaration order. The property's type comes from the member or accessor named; what a line
// can say:
//
//   Published("Port", &TFoo::Port)                           a field, read and written directly
//   Published("Logo", &TFoo::logo_, &TFoo::SetLogo)          a field read directly, written by its
//   setter Published("Mode", &TFoo::GetMode, &TFoo::SetMode)        a getter and a setter
//   Published("Cert", &TFoo::Cert)                           ConfigurationItem<T>: a nested object
//   Published("Certs", &TFoo::Certs)                         TTkConfigurationList<T>: a list
//
// and the annotations that may follow:
//
//   .JsonName("port_no")          the JSON member name, used exactly as written
//   .Default(8080)                the value taken on construction and Clear (simple values only)
//   .CustomSerializer(serializer) a JsonCustomSerializerAttributeBase that takes over the property
//   .Annotate(attribute)          any other CustomAttribute, for the class's own hooks
//
// Simple values are those with a JsonValueConverter (config/value_conversion.h): bool, integers,
// enumerations with EnumerationSize, EnumSet, floating point, std::string, LocalDateTime,
// LocalDate, TimeOfDay and std::vector of any of them. Any other class type is refused by the
// compiler.

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "config/configuration.h"
#include "config/value_conversion.h"

namespace mendrake {

namespace property_access {

template <class Owner, class V>
struct FieldGetter {
    V Owner::*Field;
    const V& operator()(const Owner& owner) const { return owner.*Field; }
};

template <class Owner, class V>
struct FieldSetter {
    V Owner::*Field;
    void operator()(Owner& owner, V value) const { owner.*Field = std::move(value); }
};

template <class Owner, class R>
struct MethodGetter {
    R (Owner::*Method)() const;
    R operator()(const Owner& owner) const { return (owner.*Method)(); }
};

template <class Owner, class Arg>
struct MethodSetter {
    void (Owner::*Method)(Arg);
    template <class V>
    void operator()(Owner& owner, V&& value) const {
        (owner.*Method)(std::forward<V>(value));
    }
};

}  // namespace property_access

template <class Owner, class V, class Getter, class Setter>
class SimplePropertyAccess final : public ValueAccess<V> {
  public:
    SimplePropertyAccess(Getter get, Setter set) : get_(get), set_(set) {}

    TPropertyKind Kind() const override { return TPropertyKind::pkValue; }
    const std::type_info& PropertyType() const override { return typeid(V); }

    V Get(const TTkConfiguration& instance) const override { return get_(Of(instance)); }
    void Set(TTkConfiguration& instance, V value) const override {
        set_(Of(instance), std::move(value));
    }

    Json GetJson(const TTkConfiguration& instance) const override {
        return JsonValueConverter<V>::Write(get_(Of(instance)));
    }
    bool SetJson(TTkConfiguration& instance, const Json& json) const override {
        std::optional<V> value = JsonValueConverter<V>::Read(json);
        if (!value)
            return false;
        set_(Of(instance), std::move(*value));
        return true;
    }
    void SetEmpty(TTkConfiguration& instance) const override {
        if constexpr (requires { JsonValueConverter<V>::Empty(); })
            set_(Of(instance), JsonValueConverter<V>::Empty());
        else
            set_(Of(instance), V{});
    }
    void CopyValue(TTkConfiguration& to, const TTkConfiguration& from) const override {
        set_(Of(to), V(get_(Of(from))));
    }

  private:
    static Owner& Of(TTkConfiguration& instance) { return static_cast<Owner&>(instance); }
    static const Owner& Of(const TTkConfiguration& instance) {
        return static_cast<const Owner&>(instance);
    }
    Getter get_;
    Setter set_;
};

template <class Owner, class T>
class ItemPropertyAccess final : public PropertyAccess {
  public:
    explicit ItemPropertyAccess(ConfigurationItem<T> Owner::*member) : member_(member) {}

    TPropertyKind Kind() const override { return TPropertyKind::pkItem; }
    const std::type_info& PropertyType() const override { return typeid(T); }
    const TTkConfigurationClass* ItemClass() const override { return &ClassOf<T>(); }

    TTkConfiguration* ItemOf(const TTkConfiguration& instance) const override {
        return Holder(instance).item_.get();
    }
    std::shared_ptr<TTkConfiguration> SharedItemOf(
        const TTkConfiguration& instance) const override {
        return Holder(instance).item_;
    }
    void StoreItem(TTkConfiguration& instance,
                   std::shared_ptr<TTkConfiguration> newItem) const override {
        std::shared_ptr<T> item = std::dynamic_pointer_cast<T>(std::move(newItem));
        if (item == nullptr)
            throw EConfigurationAssertion("Assertion failed: a nested " +
                                          ClassOf<T>().QualifiedName +
                                          " cannot be replaced by an object of another class");
        const_cast<ConfigurationItem<T>&>(Holder(instance)).item_ = std::move(item);
    }

  private:
    const ConfigurationItem<T>& Holder(const TTkConfiguration& instance) const {
        return static_cast<const Owner&>(instance).*member_;
    }
    ConfigurationItem<T> Owner::*member_;
};

template <class Owner, class T>
class ItemsPropertyAccess final : public PropertyAccess {
  public:
    explicit ItemsPropertyAccess(TTkConfigurationList<T> Owner::*member) : member_(member) {}

    TPropertyKind Kind() const override { return TPropertyKind::pkItems; }
    const std::type_info& PropertyType() const override { return typeid(TTkConfigurationList<T>); }
    const TTkConfigurationClass* ItemClass() const override { return &ClassOf<T>(); }

    TkConfigurationListBase* ListOf(const TTkConfiguration& instance) const override {
        return const_cast<TTkConfigurationList<T>*>(
            &(static_cast<const Owner&>(instance).*member_));
    }

  private:
    TTkConfigurationList<T> Owner::*member_;
};

// One line of a property table. IsSimple: a pkValue property, which may carry a default.
template <class V, bool IsSimple>
class PublishedProperty : public PropertyDeclaration {
  public:
    PublishedProperty(std::string name, std::shared_ptr<const PropertyAccess> access)
        : PropertyDeclaration{std::move(name), std::move(access), {}} {}

    PublishedProperty JsonName(std::string jsonName) && {
        return std::move(*this).Annotate(std::make_shared<JsonAttribute>(std::move(jsonName)));
    }
    PublishedProperty Default(const V& defaultValue) && requires IsSimple {
        Json value = JsonValueConverter<V>::Write(defaultValue);
        // A default that would not read back would silently keep stale values on Clear.
        if (!JsonValueConverter<V>::Read(value))
            throw EConfigurationAssertion("Assertion failed: the default of property \"" + Name +
                                          "\" is not a value of its type");
        return std::move(*this).Annotate(std::make_shared<DefaultAttribute>(std::move(value)));
    }
    PublishedProperty CustomSerializer(
        std::shared_ptr<const JsonCustomSerializerAttributeBase> serializer) && {
        return std::move(*this).Annotate(std::move(serializer));
    }
    PublishedProperty Annotate(AttributePtr attribute) && {
        Annotations.push_back(std::move(attribute));
        return std::move(*this);
    }
};

namespace property_access {

template <class T>
struct NestedKind {
    static constexpr bool IsItem = false, IsItems = false;
};
template <class T>
struct NestedKind<ConfigurationItem<T>> {
    static constexpr bool IsItem = true, IsItems = false;
    using Class = T;
};
template <class T>
struct NestedKind<TTkConfigurationList<T>> {
    static constexpr bool IsItem = false, IsItems = true;
    using Class = T;
};

template <class V>
constexpr void CheckSimpleType() {
    static_assert(
        !std::is_class_v<V> || JsonConvertible<V>,
        "Published property does not inherits from \"TTkConfiguration\" or is not excactly "
        "\"TTkConfigurationList<T>\" (a nested object is declared as ConfigurationItem<T>)");
    static_assert(
        JsonConvertible<V>,
        "Published property has no JSON conversion (an enumeration needs EnumerationSize)");
}

template <class Owner, class V, class Getter, class Setter>
PublishedProperty<V, true> Simple(std::string name, Getter get, Setter set) {
    CheckSimpleType<V>();
    return {std::move(name),
            std::make_shared<SimplePropertyAccess<Owner, V, Getter, Setter>>(get, set)};
}

}  // namespace property_access

// A field: a simple value, a nested object (ConfigurationItem<T>) or a list
// (TTkConfigurationList<T>).
template <class Owner, class V>
requires(!std::is_function_v<V>) auto Published(std::string name, V Owner::*field) {
    using Kind = property_access::NestedKind<V>;
    if constexpr (Kind::IsItem) {
        static_assert(std::is_base_of_v<TTkConfiguration, typename Kind::Class>);
        return PublishedProperty<V, false>(
            std::move(name),
            std::make_shared<ItemPropertyAccess<Owner, typename Kind::Class>>(field));
    } else if constexpr (Kind::IsItems) {
        static_assert(std::is_base_of_v<TTkConfiguration, typename Kind::Class>);
        return PublishedProperty<V, false>(
            std::move(name),
            std::make_shared<ItemsPropertyAccess<Owner, typename Kind::Class>>(field));
    } else {
        return property_access::Simple<Owner, V>(std::move(name),
                                                 property_access::FieldGetter<Owner, V>{field},
                                                 property_access::FieldSetter<Owner, V>{field});
    }
}

// A simple value read from its field and written through its setter.
template <class Owner, class V, class Arg>
requires(!std::is_function_v<V>) PublishedProperty<V, true> Published(std::string name,
                                                                      V Owner::*field,
                                                                      void (Owner::*setter)(Arg)) {
    static_assert(std::is_same_v<std::remove_cvref_t<Arg>, V>, "the setter takes the field's type");
    return property_access::Simple<Owner, V>(std::move(name),
                                             property_access::FieldGetter<Owner, V>{field},
                                             property_access::MethodSetter<Owner, Arg>{setter});
}

// A simple value with a getter and a setter.
template <class Owner, class R, class Arg>
PublishedProperty<std::remove_cvref_t<R>, true> Published(std::string name,
                                                          R (Owner::*getter)() const,
                                                          void (Owner::*setter)(Arg)) {
    using V = std::remove_cvref_t<R>;
    static_assert(std::is_same_v<std::remove_cvref_t<Arg>, V>,
                  "the setter takes the getter's type");
    return property_access::Simple<Owner, V>(std::move(name),
                                             property_access::MethodGetter<Owner, R>{getter},
                                             property_access::MethodSetter<Owner, Arg>{setter});
}

}  // namespace mendrake
