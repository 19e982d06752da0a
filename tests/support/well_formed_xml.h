#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mendrake::test {

// One element of a parsed document. Attribute values and text have their references resolved
// (to UTF-8).
struct XmlElement {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Attributes;  // in document order
    std::vector<XmlElement> Children;
    std::string Text;  // the character data directly inside, all pieces joined

    // The value of attribute AName; nullptr when the element has none.
    const std::string* Attribute(std::string_view AName) const;
};

// Parses a document made of what report definitions use: one root element, elements with
// attributes, character data, the five predefined entities and character references, with
// white space before and after the root. The XML 1.0 well-formedness rules are checked for these:
// names, quoted attribute values without "<", unique attribute names, matching end tags, "&" only
// in a known reference, no "]]>" in text, no characters that XML forbids. Anything else (comments,
// CDATA, processing instructions, a DOCTYPE) is refused as unsupported.
// Throws std::runtime_error naming the byte offset and the reason.
XmlElement ParseWellFormedXml(std::string_view AText);

}  // namespace mendrake::test
