/*
 * Ties class members to names through static tables that the configuration base classes read when
 * an object is created, loaded, copied or written. TSample contains TInner both as a nested object
 * and as list elements, so one document can reach every level.
 */
#pragma once

// Small configuration classes that exercise every kind of property, shared by the
// configuration tests.

#include <string>
#include <vector>

#include "config/configuration.h"
#include "config/property_table.h"

namespace mendrake::testing_classes {

enum class TColor { clRed, clGreen, clBlue };
// Must match the number of enumerators: single values run from 0 to 2, and a set uses the bits 1,
// 2 and 4, so 7 is its largest value.
constexpr int EnumerationSize(TColor) {
    return 3;
}

class TInner : public TkConfigurationOf<TInner> {
  public:
    using TkConfigurationOf::TkConfigurationOf;
    static PropertyDeclarations PublishedProperties() {
        return {Published("Name", &TInner::Name), Published("Value", &TInner::Value)};
    }
    std::string Name;
    int Value = 0;
};

// One property of every simple type, a nested object and a list; camel-case names.
class TSample : public TkConfigurationOf<TSample> {
  public:
    using TkConfigurationOf::TkConfigurationOf;
    // The order decides the order of the written members, which tests compare as whole text.
    static PropertyDeclarations PublishedProperties() {
        return {
            Published("Flag", &TSample::Flag),   Published("Port", &TSample::Port),
            Published("Small", &TSample::Small), Published("Mask", &TSample::Mask),
            Published("Color", &TSample::Color), Published("Colors", &TSample::Colors),
            Published("Text", &TSample::Text),   Published("Ratio", &TSample::Ratio),
            Published("Tags", &TSample::Tags),   Published("Stamp", &TSample::Stamp),
            Published("Day", &TSample::Day),     Published("At", &TSample::At),
            Published("Inner", &TSample::Inner), Published("Items", &TSample::Items),
        };
    }
    bool Flag = false;
    std::int32_t Port = 0;
    std::int8_t Small = 0;
    std::uint32_t Mask = 0;
    TColor Color = TColor::clRed;
    EnumSet<TColor> Colors;
    std::string Text;
    double Ratio = 0;
    std::vector<std::string> Tags;
    LocalDateTime Stamp{};
    LocalDate Day{};
    TimeOfDay At{};
    ConfigurationItem<TInner> Inner;
    TTkConfigurationList<TInner> Items;
};

}  // namespace mendrake::testing_classes
