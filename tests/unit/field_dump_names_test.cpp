// The names of per-row dump files: one name per row, and back to the same row.

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "platform/error.h"
#include "tasks/framework/data_dumps.h"

namespace mendrake {
namespace {

TEST(FieldDumpNames, KeysBecomeEightUpperCaseHexDigitsAndBack) {
    struct Case {
        // The type is wider than the int32_t read back, so the cast below narrows, which loses
        // nothing because each key here fits in 32 bits.
        long long key;
        const char* name;
    };
    // A negative key appears as its two's complement bits, so eight digits cover the whole 32-bit
    // range: -1 gives FFFFFFFF and INT_MIN gives 80000000.
    const Case cases[] = {
        {31, "ID_0000001F.txt"},       {0, "ID_00000000.txt"},       {1, "ID_00000001.txt"},
        {0xABCDEF, "ID_00ABCDEF.txt"}, {INT_MAX, "ID_7FFFFFFF.txt"}, {-1, "ID_FFFFFFFF.txt"},
        {INT_MIN, "ID_80000000.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(FieldDumpFileName(c.key), c.name);
        EXPECT_EQ(FieldDumpFileKey(c.name), std::optional<std::int32_t>(c.key));
    }
}

TEST(FieldDumpNames, KeysOutsideThe32BitRangeAreRefusedWithTheKey) {
    // 2^32 + 31 would share "ID_0000001F.txt" with row 31, 2^31 with row -2^31.
    for (long long key : {4294967327LL, 2147483648LL, 4294967295LL, -2147483649LL, LLONG_MAX}) {
        // Likewise 4294967295 has the low 32 bits of row -1, and -2147483649 would wrap round to
        // 7FFFFFFF, the name of row INT_MAX.
        SCOPED_TRACE(key);
        try {
            FieldDumpFileName(key);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(std::to_string(key)), std::string::npos)
                << e.what();
        }
    }
}

TEST(FieldDumpNames, OnlyTheExactFormNamesARowInAnyLetterCase) {
    EXPECT_EQ(FieldDumpFileKey("id_0000001f.TXT"), 31);
    EXPECT_EQ(FieldDumpFileKey("Id_0000001F.Txt"), 31);
    // The names with a sign, a blank or "0x" still have eight characters after "ID_", and strtol
    // would accept them, so checking the length alone is not enough: each character must be a hex
    // digit.
    for (const char* name :
         {"ID_0000001F - copy.txt", "ID_1F.txt", "ID_000001F.txt", "ID_00000001F.txt",
          "ID_0000001G.txt", "ID_0000001F.txt.txt", "ID_0000001F.dat", "XD_0000001F.txt",
          "ID_+000001F.txt", "ID_ 000001F.txt", "ID_0x00001F.txt", "ID_.txt", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(FieldDumpFileKey(name), std::nullopt);
    }
}

}  // namespace
}  // namespace mendrake
