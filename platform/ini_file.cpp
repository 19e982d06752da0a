/*
 * Turns INI text into a list of sections with their entries in file order, and answers typed
 * lookups from that list. Load reads the whole file and hands it to Parse, which settles
 * duplicates, quotes and length while it builds the list. The lookups then scan it from the front
 * through FindSection and FindEntry, and the integer and Boolean readers convert the stored text
 * anew on each call.
 */
#include "platform/ini_file.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>

#include "platform/ascii.h"
#include "platform/utf8.h"

namespace mendrake {
namespace {

std::string_view Unquote(std::string_view v) {
    // The size test keeps a lone quote character from counting as both its own opening and closing
    // quote.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

}  // namespace

// Writes `value` only on success. The sign comes off before the prefix, so "-0x10" gives -16 while
// "0x-10" fails.
bool ParseIniInteger(std::string_view text, int& value) {
    text = ascii::Trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // A bare "0x" stays decimal, where parsing stops at the "x" and the end check below refuses
    // it.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '$') {
        base = 16;
        text.remove_prefix(1);
    }
    if (text.empty())
        return false;
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // from_chars stops at the first character that is not a digit of the base; comparing `end`
    // makes "12ab" fail instead of reading as 12.
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    if (base == 16) {
        // Hexadecimal is a bit pattern: 0xFFFFFFFF is -1, as 32-bit readers have always taken it.
        if (magnitude > std::numeric_limits<std::uint32_t>::max())
            return false;
        auto bits = static_cast<std::uint32_t>(magnitude);
        // Unsigned negation wraps modulo 2^32, so "-0xFFFFFFFF" gives 1.
        if (negative)
            bits = 0u - bits;
        value = static_cast<int>(bits);
        return true;
    }
    // The negative side reaches one further: 2147483648 is accepted only after a "-". It does not
    // fit an int before it is negated, hence the 64-bit step below.
    const std::uint64_t limit =
        negative ? std::uint64_t{1} << 31 : std::uint64_t{std::numeric_limits<int>::max()};
    if (magnitude > limit)
        return false;
    value = negative ? static_cast<int>(-static_cast<std::int64_t>(magnitude))
                     : static_cast<int>(magnitude);
    return true;
}

IniFile IniFile::Load(const std::string& path) {
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return {};
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad())
            return {};
        return Parse(text);
    } catch (const std::exception&) {
        // A folder or an unreadable device in place of the file: as if there were no file.
        return {};
    }
}

IniFile IniFile::Parse(std::string_view text) {
    // A byte order mark left in place would stand before the first "[" and hide that section
    // header.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    IniFile ini;
    // Keys go to the current section; a repeated section header collects nothing, because the
    // first section of a name is the one that is read.
    Section* current = nullptr;
    Section ignored;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = ascii::Trim(text.substr(0, eol));
        // A last line without a newline takes the rest of the text, and removing all of it ends
        // the loop.
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            if (close == std::string_view::npos)
                continue;
            const std::string_view name = ascii::Trim(line.substr(1, close - 1));
            if (ini.FindSection(name) != nullptr) {
                ignored.entries.clear();
                current = &ignored;
            } else {
                // Growing the vector may move the sections, but `current` is replaced in the same
                // step, so no pointer to an old place is used.
                current = &ini.sections_.emplace_back(Section{std::string(name), {}});
            }
            continue;
        }
        // Only the first "=" splits the line: "a=b=c" gives the key "a" and the value "b=c".
        const std::size_t eq = line.find('=');
        if (current == nullptr || eq == std::string_view::npos)
            continue;
        const std::string_view key = ascii::Trim(line.substr(0, eq));
        if (key.empty())
            continue;
        bool duplicate = false;
        for (const Entry& e : current->entries)
            duplicate = duplicate || ascii::EqualsIgnoreCase(e.key, key);
        if (duplicate)
            continue;
        // Trimming comes before unquoting, so blanks inside the quotes survive; the cut to
        // kMaxValueChars comes last, so the enclosing quotes do not count towards it.
        const std::string_view value = Unquote(ascii::Trim(line.substr(eq + 1)));
        current->entries.push_back(
            {std::string(key),
             std::string(value.substr(0, Utf8PrefixBytes(value, kMaxValueChars)))});
    }
    return ini;
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
    for (const Section& s : sections_) {
        if (ascii::EqualsIgnoreCase(s.name, name))
            return &s;
    }
    return nullptr;
}

const IniFile::Entry* IniFile::FindEntry(std::string_view section, std::string_view key) const {
    const Section* s = FindSection(section);
    if (s == nullptr)
        return nullptr;
    for (const Entry& e : s->entries) {
        if (ascii::EqualsIgnoreCase(e.key, key))
            return &e;
    }
    return nullptr;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view def) const {
    const Entry* e = FindEntry(section, key);
    // The default is cut to the same length as a stored value, so the limit holds whichever is
    // returned.
    return e != nullptr ? e->value
                        : std::string(def.substr(0, Utf8PrefixBytes(def, kMaxValueChars)));
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
    const Entry* e = FindEntry(section, key);
    int value = 0;
    return (e != nullptr && ParseIniInteger(e->value, value)) ? value : def;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    // The default travels as 1 or 0, so a value such as "true", which is no integer, gives `def`.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
    return FindEntry(section, key) != nullptr;
}

bool IniFile::SectionExists(std::string_view section) const {
    return FindSection(section) != nullptr;
}

std::vector<std::string> IniFile::SectionNames() const {
    std::vector<std::string> names;
    names.reserve(sections_.size());
    for (const Section& s : sections_)
        names.push_back(s.name);
    return names;
}

}  // namespace mendrake
