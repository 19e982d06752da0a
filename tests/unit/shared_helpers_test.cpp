// The small shared pieces that every task family stands on: ASCII case rules, GUIDs, the JSON
// number check and the per-row dump file names.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "config/json_numbers.h"
#include "platform/ascii.h"
#include "platform/guid.h"
#include "platform/type_name.h"
#include "tasks/framework/data_dumps.h"

namespace mendrake {
namespace {

TEST(Ascii, FoldsOnlyAsciiLetters) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"DBVacuum", "dbvacuum", true},
        {"DBVACUUM", "DBVacuum", true},
        {"", "", true},
        {"DBVacuum", "DBVacuu", false},
        {"Ä", "ä", false},    // beyond ASCII: bytes compare as they are
        {"a[", "A{", false},  // '[' and '{' are 32 apart but are not letters
        {"a@", "A`", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ascii::EqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(ascii::ToLower("SF_Zovir ÄB"), "sf_zovir Äb");
    EXPECT_TRUE(ascii::StartsWithIgnoreCase("Service TkDBSrvr", "service "));
    EXPECT_FALSE(ascii::StartsWithIgnoreCase("Serv", "service "));
}

TEST(Ascii, HexDigitsInEitherCase) {
    EXPECT_EQ(ascii::HexValue('0'), 0);
    EXPECT_EQ(ascii::HexValue('9'), 9);
    EXPECT_EQ(ascii::HexValue('a'), 10);
    EXPECT_EQ(ascii::HexValue('F'), 15);
    EXPECT_EQ(ascii::HexValue('g'), -1);
    EXPECT_EQ(ascii::HexValue('/'), -1);
}

// One trim serves INI lines, service command output and typed task names: each row is a text one
// of them meets, and the blanks of the C locale (isspace) are what each of them must shed.
TEST(Ascii, TrimTakesTheBlanksOfTheCLocaleFromBothEnds) {
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    };
    const Case cases[] = {
        {"  Port = 5432 \r", "Port = 5432"},  // an INI line from a file with CR LF
        {"0\n", "0"},                         // an exit code printed by a service command
        {" 3\r\n", "3"},                      // the same from a shell that writes CR LF
        {"\tDBVacuum \n", "DBVacuum"},        // a task name typed with stray blanks
        {"\v\fDBVacuum\f\v", "DBVacuum"},     // vertical tab and form feed are blanks too
        {"a \t b", "a \t b"},                 // blanks inside stay
        {" \t\r\n\v\f", ""},
        {"", ""},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // a no-break space is not ASCII: kept
        {std::string_view("\0x\0", 3), std::string_view("\0x\0", 3)},  // NUL is no blank
    };
    for (const Case& c : cases)
        EXPECT_EQ(ascii::Trim(c.text), c.trimmed) << '"' << c.text << '"';
}

// RFC 9562: version 4 in the high nibble of byte 6, variant 10xx in byte 8.
TEST(Guid, BracedUpperCaseVersionFourWithTheRfcVariant) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string guid = NewGuidText();
        ASSERT_EQ(guid.size(), 38u) << guid;
        EXPECT_EQ(guid.front(), '{');
        EXPECT_EQ(guid.back(), '}');
        for (std::size_t at : {9u, 14u, 19u, 24u})
            EXPECT_EQ(guid[at], '-') << guid;
        for (std::size_t at = 1; at < 37; ++at) {
            if (at == 9 || at == 14 || at == 19 || at == 24)
                continue;
            const char c = guid[at];
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << guid;
        }
        EXPECT_EQ(guid[15], '4') << guid;
        EXPECT_NE(std::string("89AB").find(guid[20]), std::string::npos) << guid;
        seen.insert(guid);
    }
    EXPECT_EQ(seen.size(), 2000u);
}

struct OuterForTypeNames {
    struct Inner {};
};

TEST(TypeName, AsWrittenInTheSourceWithAndWithoutNamespaces) {
    EXPECT_EQ(DemangledName(typeid(std::runtime_error)), "std::runtime_error");
    EXPECT_EQ(ShortTypeName(typeid(std::runtime_error)), "runtime_error");
    EXPECT_EQ(DemangledName(typeid(int)), "int");
    EXPECT_EQ(ShortTypeName(typeid(int)), "int");
    // A nested class keeps only its own name: the last part after "::".
    EXPECT_EQ(ShortTypeName(typeid(OuterForTypeNames::Inner)), "Inner");
}

TEST(JsonNumbers, OnlyANumberWhoseValueWouldChangeKeepsTheDocumentAsItIs) {
    struct Case {
        const char* text;
        bool survives;
    };
    const Case cases[] = {
        // Integers keep their exact value within 64 bits, signed or unsigned, also beyond the
        // 2^53 that a double holds exactly.
        {R"({"a":1,"b":-9223372036854775808,"c":18446744073709551615})", true},
        {R"([9007199254740993,-9007199254740993])", true},  // 2^53 + 1
        {R"([-0])", true},                                  // the integer 0
        {R"({"a":18446744073709551616})", false},           // 2^64: beyond 64 bits
        {R"([-9223372036854775809])", false},               // below the signed range
        {R"({"a":123456789012345678901234})", false},
        // Decimals keep the double they read as, however they are written.
        {R"({"f":0.5,"g":1.0,"h":-2.25})", true},
        {R"({"f":1.50})", true},
        {R"([1e5,1E5,1e+5,100000.000])", true},
        {R"([2.5E-3,-2.5e-3,0.0025])", true},
        {R"([-0.0,0e0,0.0E+00])", true},
        {R"([1.7976931348623157e308,4.9e-324])", true},  // the largest and the smallest double
        {R"({"f":0.1000000000000000055511151231257827})", true},  // exactly the double 0.1
        {R"({"f":3.14159265358979323846264338327950288})", true},
        // A value beyond the double's range would come back as another number (or null).
        {R"({"e":1e400})", false},
        {R"([-1E400])", false},
        {R"([1e-400])", false},
        {R"([1.5,1e400])", false},                              // one such number is enough
        {R"({"s":"12345678901234567890123","n":null})", true},  // digits inside a string
        {"{'lenient': 12, /* 123456789012345678901234567890 */ x: 3}", true},
        {"// 99999999999999999999999\n{\"a\":2}", true},
        {R"({"key2":7})", true},  // digits inside a name
        {"", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonNumbersSurviveRewrite(c.text), c.survives) << c.text;
}

TEST(FieldDumpFileName, EightUpperCaseHexDigitsAndThirtyTwoBitKeysOnly) {
    EXPECT_EQ(FieldDumpFileName(31), "ID_0000001F.txt");
    EXPECT_EQ(FieldDumpFileName(0), "ID_00000000.txt");
    EXPECT_EQ(FieldDumpFileName(0x7FFFFFFF), "ID_7FFFFFFF.txt");
    EXPECT_EQ(FieldDumpFileName(-1), "ID_FFFFFFFF.txt");  // a 32-bit key printed as %.8x
    EXPECT_EQ(FieldDumpFileName(-0x80000000LL), "ID_80000000.txt");
    // Beyond the signed range a key would take the name of a negative one (2^32 - 1 and -1).
    for (long long key : {0x80000000LL, 0xFFFFFFFFLL, 0x100000000LL, -0x80000001LL}) {
        try {
            FieldDumpFileName(key);
            ADD_FAILURE() << key << " was accepted";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(std::to_string(key)), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace mendrake
