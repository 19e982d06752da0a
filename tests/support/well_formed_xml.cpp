/*
 * Reads a strict subset of XML into a tree of elements and throws at the first error, naming the
 * byte where it stood. It descends recursively: Element reads a start tag and leaves the rest to
 * Content, which calls Element again for each child. They all advance one shared position, FAt,
 * and leave it just behind what they have read. An element's text is gathered in one string, so
 * its place between the children is not kept.
 */
#include "support/well_formed_xml.h"

#include <cstdint>
#include <stdexcept>

namespace mendrake::test {

// The pointer leads into Attributes and holds only while they stay unchanged. Null means absent,
// which differs from an empty value.
const std::string* XmlElement::Attribute(std::string_view AName) const {
    for (const auto& [name, value] : Attributes)
        if (name == AName)
            return &value;
    return nullptr;
}

namespace {

bool IsSpace(char AChar) {
    return AChar == ' ' || AChar == '\t' || AChar == '\r' || AChar == '\n';
}

// Non-ASCII bytes are taken as name characters: the names of report definitions are ASCII, and
// a stricter rule would need a Unicode table for no gain here.
bool IsNameStart(unsigned char AChar) {
    return (AChar >= 'A' && AChar <= 'Z') || (AChar >= 'a' && AChar <= 'z') || AChar == '_' ||
           AChar == ':' || AChar >= 0x80;
}

bool IsNameChar(unsigned char AChar) {
    return IsNameStart(AChar) || (AChar >= '0' && AChar <= '9') || AChar == '-' || AChar == '.';
}

// Splits the code into groups of six bits behind a lead byte that tells the length: U+00E9 becomes
// C3 A9, and U+20AC becomes E2 82 AC. The caller has already checked the range.
void AppendUtf8(std::string& AOut, std::uint32_t ACode) {
    if (ACode < 0x80) {
        AOut += static_cast<char>(ACode);
    } else if (ACode < 0x800) {
        AOut += static_cast<char>(0xC0 | (ACode >> 6));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    } else if (ACode < 0x10000) {
        AOut += static_cast<char>(0xE0 | (ACode >> 12));
        AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    } else {
        AOut += static_cast<char>(0xF0 | (ACode >> 18));
        AOut += static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
        AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    }
}

// The Char production of XML 1.0.
bool IsXmlChar(std::uint32_t ACode) {
    // The gaps leave out the surrogates D800 to DFFF, as well as FFFE and FFFF.
    return ACode == 0x9 || ACode == 0xA || ACode == 0xD || (ACode >= 0x20 && ACode <= 0xD7FF) ||
           (ACode >= 0xE000 && ACode <= 0xFFFD) || (ACode >= 0x10000 && ACode <= 0x10FFFF);
}

class Parser {
  public:
    // Only a view is kept, so the text must outlive the parser.
    explicit Parser(std::string_view AText) : FText(AText) {}

    // Nothing but white space may come before the root, and an XML declaration is refused too,
    // since Element rejects "<?".
    XmlElement Document() {
        SkipSpace();
        if (AtEnd() || Peek() != '<')
            Fail("a document must start with its root element");
        XmlElement root = Element();
        SkipSpace();
        if (!AtEnd())
            Fail("only white space may follow the root element");
        return root;
    }

  private:
    [[noreturn]] void Fail(const std::string& AReason) const {
        throw std::runtime_error("not well-formed at byte " + std::to_string(FAt) + ": " + AReason);
    }

    bool AtEnd() const { return FAt >= FText.size(); }
    // Callers check AtEnd first. LooksAt needs no such check: at the end it compares with an empty
    // rest.
    char Peek() const { return FText[FAt]; }
    bool LooksAt(std::string_view AWhat) const { return FText.substr(FAt).starts_with(AWhat); }

    void Expect(char AChar) {
        if (AtEnd() || Peek() != AChar)
            Fail(std::string("expected '") + AChar + "'");
        ++FAt;
    }

    // Tells whether anything was skipped, which Element needs to demand a blank between
    // attributes.
    bool SkipSpace() {
        const std::size_t start = FAt;
        while (!AtEnd() && IsSpace(Peek()))
            ++FAt;
        return FAt > start;
    }

    std::string Name() {
        if (AtEnd() || !IsNameStart(static_cast<unsigned char>(Peek())))
            Fail("expected a name");
        const std::size_t start = FAt;
        while (!AtEnd() && IsNameChar(static_cast<unsigned char>(Peek())))
            ++FAt;
        return std::string(FText.substr(start, FAt - start));
    }

    // A plain character of text or of an attribute value: controls other than tab, CR and LF
    // are not XML characters.
    void CheckChar() const {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters without this cast.
        const auto c = static_cast<unsigned char>(Peek());
        if (c < 0x20 && !IsSpace(static_cast<char>(c)))
            Fail("a control character is not allowed");
    }

    // At "&": appends the character the reference stands for.
    void Reference(std::string& AOut) {
        ++FAt;
        const std::size_t end = FText.find(';', FAt);
        if (end == std::string_view::npos)
            Fail("a reference must end with ';'");
        const std::string_view body = FText.substr(FAt, end - FAt);
        static constexpr std::pair<std::string_view, char> kEntities[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        // The character is appended and not parsed again, so "&amp;lt;" yields the text "&lt;".
        for (const auto& [name, ch] : kEntities) {
            if (body == name) {
                AOut += ch;
                FAt = end + 1;
                return;
            }
        }
        if (body.starts_with('#')) {
            // Only a small "x" marks hexadecimal, as XML has it; in "&#X41;" the "X" counts as a
            // wrong digit.
            const bool hex = body.size() > 1 && body[1] == 'x';
            const std::string_view digits = body.substr(hex ? 2 : 1);
            std::uint32_t code = 0;
            for (const char d : digits) {
                int value = -1;
                if (d >= '0' && d <= '9')
                    value = d - '0';
                else if (hex && d >= 'a' && d <= 'f')
                    value = d - 'a' + 10;
                else if (hex && d >= 'A' && d <= 'F')
                    value = d - 'A' + 10;
                if (value < 0)
                    Fail("a character reference holds a wrong digit");
                // For "&#xE9;" the digits are "E9": 14, then 14 * 16 + 9 = 233.
                code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
                // Checked after each digit, so the next multiplication starts from 0x10FFFF at
                // most and cannot overflow 32 bits, however long the reference is.
                if (code > 0x10FFFF)
                    Fail("a character reference beyond Unicode");
            }
            if (digits.empty() || !IsXmlChar(code))
                Fail("a character reference to no XML character");
            AppendUtf8(AOut, code);
            FAt = end + 1;
            return;
        }
        Fail("unknown entity '" + std::string(body) + "'");
    }

    std::string AttributeValue() {
        if (AtEnd() || (Peek() != '"' && Peek() != '\''))
            Fail("an attribute value must be quoted");
        const char quote = Peek();
        ++FAt;
        std::string value;
        while (true) {
            if (AtEnd())
                Fail("an attribute value is not closed");
            // Only the quote that opened the value closes it; the other kind is an ordinary
            // character inside.
            if (Peek() == quote)
                break;
            if (Peek() == '<')
                Fail("'<' in an attribute value");
            if (Peek() == '&') {
                // Reference has already moved FAt behind the ";", so the step at the end of the
                // loop is passed over.
                Reference(value);
                continue;
            }
            CheckChar();
            value += Peek();
            ++FAt;
        }
        ++FAt;
        return value;
    }

    XmlElement Element() {
        Expect('<');
        if (!AtEnd() && (Peek() == '!' || Peek() == '?'))
            Fail("comments, CDATA, DOCTYPE and processing instructions are not supported");
        XmlElement element;
        element.Name = Name();
        while (true) {
            // A missing blank matters only if another attribute follows: <a x="1"/> is accepted,
            // <a x="1"y="2"/> is not.
            const bool spaced = SkipSpace();
            if (AtEnd())
                Fail("a start tag is not closed");
            if (LooksAt("/>")) {
                // An empty element has no end tag, so Content is not called for it.
                FAt += 2;
                return element;
            }
            if (Peek() == '>') {
                ++FAt;
                break;
            }
            if (!spaced)
                Fail("attributes must be separated by white space");
            std::string name = Name();
            // Looks through the attributes read so far, so the repeated one is reported before its
            // value is read.
            if (element.Attribute(name) != nullptr)
                Fail("attribute '" + name + "' given twice");
            SkipSpace();
            Expect('=');
            SkipSpace();
            element.Attributes.emplace_back(std::move(name), AttributeValue());
        }
        Content(element);
        return element;
    }

    // The content up to and with the end tag of AElement.
    void Content(XmlElement& AElement) {
        while (true) {
            if (AtEnd())
                Fail("element '" + AElement.Name + "' is not closed");
            // Must come before the test for a plain "<", which would take an end tag for a child.
            if (LooksAt("</")) {
                FAt += 2;
                if (Name() != AElement.Name)
                    Fail("end tag does not match '" + AElement.Name + "'");
                SkipSpace();
                Expect('>');
                return;
            }
            if (Peek() == '<') {
                // The call returns with FAt behind the child's end tag, and this element's content
                // goes on from there.
                AElement.Children.push_back(Element());
                continue;
            }
            if (Peek() == '&') {
                Reference(AElement.Text);
                continue;
            }
            // XML forbids this sequence in text, while a ">" by itself is accepted.
            if (LooksAt("]]>"))
                Fail("']]>' in text");
            CheckChar();
            AElement.Text += Peek();
            ++FAt;
        }
    }

    std::string_view FText;
    std::size_t FAt = 0;
};

}  // namespace

XmlElement ParseWellFormedXml(std::string_view AText) {
    // The tree holds its own strings, so it stays usable after the text is gone.
    return Parser(AText).Document();
}

}  // namespace mendrake::test
