#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mendrake {

// A read-only INI file with the Windows profile rules: section and key names ignore the letter
// case of ASCII letters, values are trimmed and lose one pair of enclosing quotes, a value holds at
// most kMaxValueChars characters, the first of duplicate keys (and of duplicate sections) wins.
// Lines before the first section, comments (";") and lines that are not "key=value" are
// skipped; nothing in the text ever stops a load.
class IniFile {
  public:
    static constexpr std::size_t kMaxValueChars = 2047;

    IniFile() = default;

    // A missing or unreadable file reads as an empty file.
    static IniFile Load(const std::string& path);
    static IniFile Parse(std::string_view text);

    // The value of the key, or `def` when the key is missing; a key with an empty value gives "".
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view def) const;

    // Decimal with an optional sign, or hexadecimal after "0x" or "$"; a missing, empty or
    // unparsable value (including one outside the 32-bit range) gives `def`.
    int ReadInteger(std::string_view section, std::string_view key, int def) const;

    // An integer: 0 is false, any other number true; missing or unparsable gives `def`.
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;

    bool ValueExists(std::string_view section, std::string_view key) const;
    bool SectionExists(std::string_view section) const;

    // Section names in file order, as written in the file.
    std::vector<std::string> SectionNames() const;

  private:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };

    const Section* FindSection(std::string_view name) const;
    const Entry* FindEntry(std::string_view section, std::string_view key) const;

    std::vector<Section> sections_;
};

// Parses an integer the way the INI reader does; false when the text is not a 32-bit integer.
bool ParseIniInteger(std::string_view text, int& value);

}  // namespace mendrake
