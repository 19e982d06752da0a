// The INI reader against any text: reading never fails, every section it reports can be found in
// any letter case, every key written under a section can be read back, values stay on one line
// and within the length limit, and what was read, written out again, reads back the same.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_property.h"
#include "platform/ascii.h"
#include "platform/ini_file.h"

namespace mendrake::fuzz {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Kept apart from ascii::Trim on purpose: the oracle must not share code with what it checks.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = ascii::ToUpper(c);
    return out;
}

std::size_t CountCharacters(std::string_view s) {
    std::size_t chars = 0;
    for (const char c : s)
        chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return chars;
}

struct SectionKeys {
    std::vector<std::string> all;         // under every header of the name
    std::vector<std::string> underFirst;  // under its first header, the one that is read
};

// The keys the text writes, by the lower-case name of the section header they stand under: a
// plain reading of the line rules, kept apart from the reader so that the two check each other.
std::map<std::string, SectionKeys> KeysBySection(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::map<std::string, SectionKeys> keys;
    SectionKeys* section = nullptr;
    bool firstHeader = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t eol = text.find('\n', start);
        if (eol == std::string_view::npos)
            eol = text.size();
        const std::string_view line = Trim(text.substr(start, eol - start));
        start = eol + 1;
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            if (close != std::string_view::npos) {
                const auto [at, added] =
                    keys.try_emplace(ascii::ToLower(Trim(line.substr(1, close - 1))));
                section = &at->second;
                firstHeader = added;
            }
            continue;
        }
        const std::size_t eq = line.find('=');
        if (section == nullptr || eq == std::string_view::npos)
            continue;
        const std::string_view key = Trim(line.substr(0, eq));
        if (key.empty())
            continue;
        section->all.emplace_back(key);
        if (firstHeader)
            section->underFirst.emplace_back(key);
    }
    return keys;
}

void CheckKey(const IniFile& ini, const std::string& section, const std::string& key,
              std::string& rewritten) {
    const std::string where = "[" + section + "] " + key;
    if (!ini.ValueExists(section, key)) {
        Require(ini.ReadString(section, key, "\x01missing") == "\x01missing",
                "a key that does not exist reads as the default", where);
        return;
    }
    const std::string value = ini.ReadString(section, key, "one default");
    Require(ini.ReadString(Upper(section), Upper(key), "another default") == value,
            "a value reads the same in any letter case and whatever the default", where);
    Require(value.find('\n') == std::string::npos, "a value holds no line break", where);
    Require(CountCharacters(value) <= IniFile::kMaxValueChars,
            "a value holds at most 2047 characters", where);
    int number = 0;
    if (ParseIniInteger(value, number)) {
        Require(ini.ReadInteger(section, key, number ^ 1) == number,
                "an integer value reads as that integer", where);
    } else {
        Require(ini.ReadInteger(section, key, 7) == 7 && ini.ReadInteger(section, key, 8) == 8,
                "a value that is no integer reads as the default", where);
    }
    // The enclosing quotes are the pair the reader removes: blanks and quotes inside stay.
    rewritten += key + "=\"" + value + "\"\n";
}

}  // namespace
}  // namespace mendrake::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mendrake;
    using namespace mendrake::fuzz;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const IniFile ini = IniFile::Parse(text);
    const std::vector<std::string> sections = ini.SectionNames();
    std::map<std::string, SectionKeys> keys = KeysBySection(text);

    std::string rewritten;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::string& name = sections[i];
        Require(ini.SectionExists(name) && ini.SectionExists(Upper(name)) &&
                    ini.SectionExists(ascii::ToLower(name)),
                "a section that is listed can be found in any letter case", name);
        Require(Trim(name) == name && name.find_first_of("]\n") == std::string::npos,
                "a section name is trimmed and holds no ] or line break", name);
        for (std::size_t k = 0; k < i; ++k) {
            Require(!ascii::EqualsIgnoreCase(sections[k], name), "a section name is listed once",
                    name);
        }
        Require(keys.contains(ascii::ToLower(name)), "a listed section has a header in the text",
                name);
        rewritten += "[" + name + "]\n";
        std::vector<std::string> seen;
        for (const std::string& key : keys[ascii::ToLower(name)].all) {
            bool repeated = false;
            for (const std::string& s : seen)
                repeated = repeated || ascii::EqualsIgnoreCase(s, key);
            if (repeated)
                continue;
            seen.push_back(key);
            CheckKey(ini, name, key, rewritten);
        }
    }
    // Every header makes a section, and every key under the first header of a name is read
    // (the first of duplicate sections wins).
    for (const auto& [lowerName, sectionKeys] : keys) {
        Require(ini.SectionExists(lowerName), "every section header makes a section", lowerName);
        for (const std::string& key : sectionKeys.underFirst) {
            Require(ini.ValueExists(lowerName, key),
                    "every key under the first header of its section can be read",
                    "[" + lowerName + "] " + key);
        }
    }

    const IniFile again = IniFile::Parse(rewritten);
    Require(again.SectionNames() == sections, "the sections read back in the same order",
            rewritten);
    for (const std::string& name : sections) {
        for (const std::string& key : keys[ascii::ToLower(name)].all) {
            Require(again.ValueExists(name, key) == ini.ValueExists(name, key) &&
                        again.ReadString(name, key, "\x01") == ini.ReadString(name, key, "\x01"),
                    "every value reads back the same", rewritten);
        }
    }
    return 0;
}
