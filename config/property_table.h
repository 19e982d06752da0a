#pragma once

// The property table of a configuration class: one Published(...) line per published property,
// in declaration order. The property's type comes from the member or accessor named; what a line
// can say:
//
//   Published("Port", &TFoo::Port)                           a field, read and written directly
//   Published("Logo", &TFoo::FLogo, &TFoo::SetLogo)          a field read directly, written by its
//   setter Published("Mode", &TFoo::GetMode, &TFoo::SetMode)        a getter and a setter
//   Published("Cert", &TFoo::Cert)                           TConfigurationItem<T>: a nested object
//   Published("Certs", &TFoo::Certs)                         TTkConfigurationList<T>: a list
//
// and the annotations that may follow:
//
//   .JsonName("port_no")          the JSON member name, used exactly as written
//   .Default(8080)                the value taken on construction and Clear (simple values only)
//   .CustomSerializer(serializer) a JsonCustomSerializerAttributeBase that takes over the property
//   .Annotate(attribute)          any other TCustomAttribute, for the class's own hooks
//
// Simple values are those with a TJsonValueConverter (config/value_conversion.h): bool, integers,
// enumerations with EnumerationSize, TSet, floating point, std::string, TDateTime, TDate, TTime
// and std::vector of any of them. Any other class type is refused by the compiler.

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
    const V& operator()(const Owner& AOwner) const { return AOwner.*Field; }
};

template <class Owner, class V>
struct FieldSetter {
    V Owner::*Field;
    void operator()(Owner& AOwner, V AValue) const { AOwner.*Field = std::move(AValue); }
};

template <class Owner, class R>
struct MethodGetter {
    R (Owner::*Method)() const;
    R operator()(const Owner& AOwner) const { return (AOwner.*Method)(); }
};

template <class Owner, class Arg>
struct MethodSetter {
    void (Owner::*Method)(Arg);
    template <class V>
    void operator()(Owner& AOwner, V&& AValue) const {
        (AOwner.*Method)(std::forward<V>(AValue));
    }
};

}  // namespace property_access

template <class Owner, class V, class Getter, class Setter>
class TSimplePropertyAccess final : public TValueAccess<V> {
  public:
    TSimplePropertyAccess(Getter AGet, Setter ASet) : FGet(AGet), FSet(ASet) {}

    TPropertyKind Kind() const override { return TPropertyKind::pkValue; }
    const std::type_info& PropertyType() const override { return typeid(V); }

    V Get(const TTkConfiguration& AInstance) const override { return FGet(Of(AInstance)); }
    void Set(TTkConfiguration& AInstance, V AValue) const override {
        FSet(Of(AInstance), std::move(AValue));
    }

    Json GetJson(const TTkConfiguration& AInstance) const override {
        return TJsonValueConverter<V>::Write(FGet(Of(AInstance)));
    }
    bool SetJson(TTkConfiguration& AInstance, const Json& AJson) const override {
        std::optional<V> value = TJsonValueConverter<V>::Read(AJson);
        if (!value)
            return false;
        FSet(Of(AInstance), std::move(*value));
        return true;
    }
    void SetEmpty(TTkConfiguration& AInstance) const override {
        if constexpr (requires { TJsonValueConverter<V>::Empty(); })
            FSet(Of(AInstance), TJsonValueConverter<V>::Empty());
        else
            FSet(Of(AInstance), V{});
    }
    void CopyValue(TTkConfiguration& ATo, const TTkConfiguration& AFrom) const override {
        FSet(Of(ATo), V(FGet(Of(AFrom))));
    }

  private:
    static Owner& Of(TTkConfiguration& AInstance) { return static_cast<Owner&>(AInstance); }
    static const Owner& Of(const TTkConfiguration& AInstance) {
        return static_cast<const Owner&>(AInstance);
    }
    Getter FGet;
    Setter FSet;
};

template <class Owner, class T>
class TItemPropertyAccess final : public TPropertyAccess {
  public:
    explicit TItemPropertyAccess(TConfigurationItem<T> Owner::*AMember) : FMember(AMember) {}

    TPropertyKind Kind() const override { return TPropertyKind::pkItem; }
    const std::type_info& PropertyType() const override { return typeid(T); }
    const TTkConfigurationClass* ItemClass() const override { return &ClassOf<T>(); }

    TTkConfiguration* ItemOf(const TTkConfiguration& AInstance) const override {
        return Holder(AInstance).FItem.get();
    }
    std::shared_ptr<TTkConfiguration> SharedItemOf(
        const TTkConfiguration& AInstance) const override {
        return Holder(AInstance).FItem;
    }
    void StoreItem(TTkConfiguration& AInstance,
                   std::shared_ptr<TTkConfiguration> AItem) const override {
        std::shared_ptr<T> item = std::dynamic_pointer_cast<T>(std::move(AItem));
        if (item == nullptr)
            throw EConfigurationAssertion("Assertion failed: a nested " +
                                          ClassOf<T>().QualifiedName +
                                          " cannot be replaced by an object of another class");
        const_cast<TConfigurationItem<T>&>(Holder(AInstance)).FItem = std::move(item);
    }

  private:
    const TConfigurationItem<T>& Holder(const TTkConfiguration& AInstance) const {
        return static_cast<const Owner&>(AInstance).*FMember;
    }
    TConfigurationItem<T> Owner::*FMember;
};

template <class Owner, class T>
class TItemsPropertyAccess final : public TPropertyAccess {
  public:
    explicit TItemsPropertyAccess(TTkConfigurationList<T> Owner::*AMember) : FMember(AMember) {}

    TPropertyKind Kind() const override { return TPropertyKind::pkItems; }
    const std::type_info& PropertyType() const override { return typeid(TTkConfigurationList<T>); }
    const TTkConfigurationClass* ItemClass() const override { return &ClassOf<T>(); }

    TTkConfigurationListBase* ListOf(const TTkConfiguration& AInstance) const override {
        return const_cast<TTkConfigurationList<T>*>(
            &(static_cast<const Owner&>(AInstance).*FMember));
    }

  private:
    TTkConfigurationList<T> Owner::*FMember;
};

// One line of a property table. ASimple: a pkValue property, which may carry a default.
template <class V, bool ASimple>
class TPublished : public TPropertyDeclaration {
  public:
    TPublished(std::string AName, std::shared_ptr<const TPropertyAccess> AAccess)
        : TPropertyDeclaration{std::move(AName), std::move(AAccess), {}} {}

    TPublished JsonName(std::string AJsonName) && {
        return std::move(*this).Annotate(std::make_shared<JsonAttribute>(std::move(AJsonName)));
    }
    TPublished Default(const V& AValue) && requires ASimple {
        Json value = TJsonValueConverter<V>::Write(AValue);
        // A default that would not read back would silently keep stale values on Clear.
        if (!TJsonValueConverter<V>::Read(value))
            throw EConfigurationAssertion("Assertion failed: the default of property \"" + Name +
                                          "\" is not a value of its type");
        return std::move(*this).Annotate(std::make_shared<DefaultAttribute>(std::move(value)));
    }
    TPublished CustomSerializer(
        std::shared_ptr<const JsonCustomSerializerAttributeBase> ASerializer) && {
        return std::move(*this).Annotate(std::move(ASerializer));
    }
    TPublished Annotate(TAttributePtr AAttribute) && {
        Annotations.push_back(std::move(AAttribute));
        return std::move(*this);
    }
};

namespace property_access {

template <class T>
struct NestedKind {
    static constexpr bool IsItem = false, IsItems = false;
};
template <class T>
struct NestedKind<TConfigurationItem<T>> {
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
        "\"TTkConfigurationList<T>\" (a nested object is declared as TConfigurationItem<T>)");
    static_assert(
        JsonConvertible<V>,
        "Published property has no JSON conversion (an enumeration needs EnumerationSize)");
}

template <class Owner, class V, class Getter, class Setter>
TPublished<V, true> Simple(std::string AName, Getter AGet, Setter ASet) {
    CheckSimpleType<V>();
    return {std::move(AName),
            std::make_shared<TSimplePropertyAccess<Owner, V, Getter, Setter>>(AGet, ASet)};
}

}  // namespace property_access

// A field: a simple value, a nested object (TConfigurationItem<T>) or a list
// (TTkConfigurationList<T>).
template <class Owner, class V>
requires(!std::is_function_v<V>) auto Published(std::string AName, V Owner::*AField) {
    using Kind = property_access::NestedKind<V>;
    if constexpr (Kind::IsItem) {
        static_assert(std::is_base_of_v<TTkConfiguration, typename Kind::Class>);
        return TPublished<V, false>(
            std::move(AName),
            std::make_shared<TItemPropertyAccess<Owner, typename Kind::Class>>(AField));
    } else if constexpr (Kind::IsItems) {
        static_assert(std::is_base_of_v<TTkConfiguration, typename Kind::Class>);
        return TPublished<V, false>(
            std::move(AName),
            std::make_shared<TItemsPropertyAccess<Owner, typename Kind::Class>>(AField));
    } else {
        return property_access::Simple<Owner, V>(std::move(AName),
                                                 property_access::FieldGetter<Owner, V>{AField},
                                                 property_access::FieldSetter<Owner, V>{AField});
    }
}

// A simple value read from its field and written through its setter.
template <class Owner, class V, class Arg>
requires(!std::is_function_v<V>) TPublished<V, true> Published(std::string AName, V Owner::*AField,
                                                               void (Owner::*ASetter)(Arg)) {
    static_assert(std::is_same_v<std::remove_cvref_t<Arg>, V>, "the setter takes the field's type");
    return property_access::Simple<Owner, V>(std::move(AName),
                                             property_access::FieldGetter<Owner, V>{AField},
                                             property_access::MethodSetter<Owner, Arg>{ASetter});
}

// A simple value with a getter and a setter.
template <class Owner, class R, class Arg>
TPublished<std::remove_cvref_t<R>, true> Published(std::string AName, R (Owner::*AGetter)() const,
                                                   void (Owner::*ASetter)(Arg)) {
    using V = std::remove_cvref_t<R>;
    static_assert(std::is_same_v<std::remove_cvref_t<Arg>, V>,
                  "the setter takes the getter's type");
    return property_access::Simple<Owner, V>(std::move(AName),
                                             property_access::MethodGetter<Owner, R>{AGetter},
                                             property_access::MethodSetter<Owner, Arg>{ASetter});
}

}  // namespace mendrake
