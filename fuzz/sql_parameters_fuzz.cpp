// Parameter-marker conversion against any text: the result equals the text but where a ":name"
// became "$n" (numbered by first appearance, the whole name taken, one number per name in any
// letter case), and converting the result again changes nothing and leaves it open or closed at
// its end as the text was, which it would not if quoting or comments had opened or closed
// anywhere else than in the text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/sql_parameters.h"
#include "fuzz_property.h"

namespace mendrake::fuzz {
namespace {

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
}

void RequireOnlyMarkersChanged(std::string_view sql, const ConvertedSql& converted) {
    const std::string& out = converted.text;
    const std::string detail = std::string(sql) + "  ->  " + out;
    std::size_t i = 0;
    std::size_t j = 0;
    std::size_t highest = 0;
    while (i < sql.size() || j < out.size()) {
        if (i < sql.size() && j < out.size() && sql[i] == out[j]) {
            ++i;
            ++j;
            continue;
        }
        Require(i + 1 < sql.size() && sql[i] == ':' && j < out.size() && out[j] == '$',
                "the text changes only where a marker stands", detail);
        std::size_t nameEnd = i + 1;
        while (nameEnd < sql.size() && IsNameChar(sql[nameEnd]))
            ++nameEnd;
        std::size_t numberEnd = j + 1;
        while (numberEnd < out.size() && IsDigit(out[numberEnd]))
            ++numberEnd;
        Require(nameEnd > i + 1 && numberEnd > j + 1, "a marker becomes $ and a number", detail);
        const std::string digits = out.substr(j + 1, numberEnd - j - 1);
        Require(digits.size() <= 6 && digits[0] != '0', "a marker's number is small, no 0 before",
                detail);
        const std::size_t number = std::stoul(digits);
        Require(number >= 1 && number <= converted.names.size(),
                "a marker's number names one of the names", detail);
        Require(number <= highest + 1, "names are numbered in order of first appearance", detail);
        highest = number > highest ? number : highest;
        Require(Lower(sql.substr(i + 1, nameEnd - i - 1)) == Lower(converted.names[number - 1]),
                "a marker's number is the number of its whole name", detail);
        i = nameEnd;
        j = numberEnd;
    }
    Require(highest == converted.names.size(), "every name listed has a marker", detail);
    for (std::size_t a = 0; a < converted.names.size(); ++a) {
        for (std::size_t b = 0; b < a; ++b) {
            Require(Lower(converted.names[a]) != Lower(converted.names[b]),
                    "a name is listed once, in any letter case", detail);
        }
    }
}

}  // namespace
}  // namespace mendrake::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mendrake;
    using namespace mendrake::fuzz;
    const std::string_view sql(reinterpret_cast<const char*>(data), size);
    const ConvertedSql converted = ConvertNamedParameters(sql);
    RequireOnlyMarkersChanged(sql, converted);
    const ConvertedSql again = ConvertNamedParameters(converted.text);
    Require(again.text == converted.text && again.names.empty(),
            "converting the result again changes nothing",
            std::string(sql) + "  ->  " + converted.text + "  ->  " + again.text);
    // A marker after the text is one exactly when the text ends outside quotes and comments;
    // the conversion must not change where the text ends.
    const std::string_view probe = " :fuzz_probe";
    const bool textEndsInside =
        ConvertNamedParameters(std::string(sql) + std::string(probe)).text.ends_with(probe);
    const bool resultEndsInside =
        ConvertNamedParameters(converted.text + std::string(probe)).text.ends_with(probe);
    Require(textEndsInside == resultEndsInside,
            "the result ends inside quotes or a comment exactly when the text does",
            std::string(sql) + "  ->  " + converted.text);
    return 0;
}
