/*
 * Checks how INI text is turned into values, mostly by passing literal text to IniFile::Parse and
 * asking the result for one key at a time. A table of ReadCase rows drives a single test body for
 * the string lookup rules. Separate tests then cover the length limit, the conversions to integer
 * and bool, and the section queries. Only the last test goes through the disk, with a scratch
 * folder that holds one real file.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scratch_folder.h"

namespace mendrake {
namespace {

// The unnamed namespace keeps this type apart from the ReadCase of the JSON reader tests, which
// has other fields.
struct ReadCase {
    const char* text;
    const char* section;
    const char* key;
    const char* expected;
};

class IniReadStringTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniReadStringTest, FollowsTheProfileRules) {
    const ReadCase& c = GetParam();
    // No row stores the text "<default>", so a key that is not found can be told from one with an
    // empty value, which reads as "".
    EXPECT_EQ(IniFile::Parse(c.text).ReadString(c.section, c.key, "<default>"), c.expected)
        << c.text;
}

// One pair of matching quotes is removed and the blanks inside it are kept, so ""inner"" still has
// its inner pair, while a lone quote stays as text. Of two equal keys the first wins. A repeated
// section is not merged: Other stands only under the second [s], so it is not found.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniReadStringTest,
    ::testing::Values(
        ReadCase{"[S]\nKey=Value\n", "S", "Key", "Value"},
        ReadCase{"[ServerPG]\nServer Port=5432\n", "serverpg", "SERVER PORT", "5432"},
        ReadCase{"  [ S ]  \r\n  Key  =   spaced value  \r\n", "S", "Key", "spaced value"},
        ReadCase{"[S]\nKey=\"quoted \"\n", "S", "Key", "quoted "},
        ReadCase{"[S]\nKey='single'\n", "S", "Key", "single"},
        ReadCase{"[S]\nKey=\"\"inner\"\"\n", "S", "Key", "\"inner\""},
        ReadCase{"[S]\nKey=\"unbalanced\n", "S", "Key", "\"unbalanced"},
        ReadCase{"[S]\nKey=\"\n", "S", "Key", "\""}, ReadCase{"[S]\nKey=\n", "S", "Key", ""},
        ReadCase{"[S]\nKey=a=b\n", "S", "Key", "a=b"},
        ReadCase{"[S]\nKey=first\nkey=second\n", "S", "Key", "first"},
        ReadCase{"[S]\nKey=first\n[s]\nKey=second\nOther=x\n", "S", "Other", "<default>"},
        ReadCase{"[S]\nKey=v ; not a comment\n", "S", "Key", "v ; not a comment"},
        ReadCase{"Key=before any section\n[S]\n", "S", "Key", "<default>"},
        ReadCase{"[S]\n;Key=commented\n", "S", "Key", "<default>"},
        ReadCase{"[S]\ngarbage line\n[broken\n=no key\nKey=ok\n", "S", "Key", "ok"},
        ReadCase{"\xEF\xBB\xBF[S]\nKey=after bom\n", "S", "Key", "after bom"},
        ReadCase{"[S]\nKey=last line without newline", "S", "Key", "last line without newline"},
        ReadCase{"[S]\nKey=v\n", "Missing", "Key", "<default>"},
        ReadCase{"[S]\nKey=v\n", "S", "Missing", "<default>"}));

TEST(IniFileTest, LongValuesAreCutAt2047CharactersWithoutSplittingUtf8) {
    const std::string ascii(3000, 'x');
    EXPECT_EQ(IniFile::Parse("[S]\nK=" + ascii + "\n").ReadString("S", "K", "").size(), 2047u);

    // "é" is two bytes: 2047 characters are 4094 bytes, and the cut never halves a character.
    std::string accented;
    // 2100 characters are 4200 bytes. A limit counted in bytes would cut after byte 2047, in the
    // middle of the 1024th character.
    for (int i = 0; i < 2100; ++i)
        accented += "\xC3\xA9";
    const std::string read = IniFile::Parse("[S]\nK=" + accented + "\n").ReadString("S", "K", "");
    EXPECT_EQ(read, accented.substr(0, 4094));
}

TEST(IniFileTest, ReadIntegerAcceptsDecimalAndHexAndFallsBackOnAnythingElse) {
    const IniFile ini = IniFile::Parse(
        "[N]\ndec=5432\nneg=-7\nhex=0x1538\nHEX=0X1538\ndollar=$FF\nallbits=0xFFFFFFFF\n"
        "empty=\ntext=12abc\nbig=4294967296\nmax=2147483647\nmin=-2147483648\nquoted=\"42\"\n"
        "spaced=  17  \nbare0x=0x\n");
    // 99 is the fallback passed to each read, so a row expecting 99 is a key that is missing or no
    // valid number. 0xFFFFFFFF is taken as a 32-bit pattern and gives -1, but decimal 4294967296
    // is 2^32 and falls back. The minimum is spelled as a subtraction because the literal
    // 2147483648 does not fit an int.
    const std::pair<const char*, int> cases[] = {
        {"dec", 5432},
        {"neg", -7},
        {"hex", 5432},
        {"Hex", 5432},
        {"dollar", 255},
        {"allbits", -1},
        {"empty", 99},
        {"text", 99},
        {"big", 99},
        {"max", 2147483647},
        {"min", -2147483647 - 1},
        {"quoted", 42},
        {"spaced", 17},
        {"bare0x", 99},
        {"missing", 99},
    };
    for (const auto& [key, expected] : cases) {
        EXPECT_EQ(ini.ReadInteger("n", key, 99), expected) << key;
    }
    // Bools go by the number: -7 is true like other non-zero values, 0 is false even against a
    // default of true, and "12abc" is no number, so the default comes back.
    EXPECT_TRUE(ini.ReadBool("N", "neg", false));
    EXPECT_FALSE(IniFile::Parse("[N]\nb=0\n").ReadBool("N", "b", true));
    EXPECT_TRUE(ini.ReadBool("N", "text", true));
}

TEST(IniFileTest, ExistenceAndSectionNames) {
    // [ONE] repeats [One] in another case. It adds no name to the list, which keeps the first
    // spelling, and its key B cannot be reached.
    const IniFile ini = IniFile::Parse("[One]\nA=\n[two]\n[ONE]\nB=1\n");
    EXPECT_TRUE(ini.SectionExists("ONE"));
    EXPECT_TRUE(ini.SectionExists("Two"));
    EXPECT_FALSE(ini.SectionExists("Three"));
    EXPECT_TRUE(ini.ValueExists("one", "a"));
    EXPECT_FALSE(ini.ValueExists("one", "b"));
    EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"One", "two"}));
}

TEST(IniFileTest, LoadReadsAFileAndTreatsAMissingOneAsEmpty) {
    test::ScratchFolder folder;
    const std::string path = folder.Path() + "settings.ini";
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before Load opens the file.
    std::ofstream(path) << "[ServerSF]\r\nDatabase Name=SF_Zovir\r\n";
    EXPECT_EQ(IniFile::Load(path).ReadString("ServerSF", "Database Name", ""), "SF_Zovir");

    const IniFile missing = IniFile::Load(folder.Path() + "absent.ini");
    EXPECT_TRUE(missing.SectionNames().empty());
    EXPECT_EQ(missing.ReadString("S", "K", "def"), "def");
    // A folder in place of the file cannot be read: also empty.
    EXPECT_TRUE(IniFile::Load(folder.Path()).SectionNames().empty());
}

}  // namespace
}  // namespace mendrake
