#include "config/json_reader.h"

#include <string>
#include <vector>

namespace mendrake {
namespace {

// The relaxed syntax is rewritten into strict JSON token by token, then read by the strict
// reader, which keeps every check (escapes, numbers, UTF-8, structure) in one place. Only the
// relaxed forms are rewritten; everything else passes through for the strict reader to judge.
class LenientRewriter {
  public:
    explicit LenientRewriter(std::string_view AText) : FText(AText) {
        FOut.reserve(AText.size() + 16);
    }

    std::optional<std::string> Rewrite() {
        while (true) {
            if (!SkipBlanks())
                return std::nullopt;
            if (FAt == FText.size())
                return std::move(FOut);
            const char c = FText[FAt];
            switch (c) {
                case '{':
                case '[':
                    FContainers.push_back(c);
                    FExpectName = c == '{';
                    Emit(c);
                    ++FAt;
                    break;
                case '}':
                case ']':
                    if (!FContainers.empty())
                        FContainers.pop_back();
                    FExpectName = false;
                    Emit(c);
                    ++FAt;
                    break;
                case ',':
                    ++FAt;
                    if (!IsTrailingComma()) {
                        FExpectName = !FContainers.empty() && FContainers.back() == '{';
                        Emit(',');
                    }
                    break;
                case '"':
                    if (!CopyDoubleQuoted())
                        return std::nullopt;
                    FExpectName = false;
                    break;
                case '\'':
                    if (!ConvertSingleQuoted())
                        return std::nullopt;
                    FExpectName = false;
                    break;
                default:
                    if (FExpectName && IsNameByte(c)) {
                        QuoteName();
                    } else {
                        Emit(c);
                        ++FAt;
                    }
                    FExpectName = false;
                    break;
            }
        }
    }

  private:
    static bool IsNameByte(char AByte) {
        const auto b = static_cast<unsigned char>(AByte);
        return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
               b == '_' || b == '$' || b >= 0x80;
    }

    void Emit(char AByte) {
        FOut += AByte;
        FLast = AByte;
    }

    // Skips whitespace and comments. Whatever was skipped becomes one blank, so that tokens on
    // either side stay apart ("1/**/2" must not become "12"). False for an open block comment.
    bool SkipBlanks() {
        bool skipped = false;
        while (FAt < FText.size()) {
            const char c = FText[FAt];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++FAt;
            } else if (c == '/' && FAt + 1 < FText.size() && FText[FAt + 1] == '/') {
                const std::size_t end = FText.find('\n', FAt);
                FAt = end == std::string_view::npos ? FText.size() : end + 1;
            } else if (c == '/' && FAt + 1 < FText.size() && FText[FAt + 1] == '*') {
                const std::size_t end = FText.find("*/", FAt + 2);
                if (end == std::string_view::npos)
                    return false;
                FAt = end + 2;
            } else {
                break;
            }
            skipped = true;
        }
        if (skipped)
            FOut += ' ';
        return true;
    }

    // A comma after a value and right before "}" or "]" is dropped. A comma that follows an
    // opening bracket or another comma is kept, so that "[,]" stays an error.
    bool IsTrailingComma() {
        if (FLast == '{' || FLast == '[' || FLast == ',')
            return false;
        const std::size_t saveAt = FAt;
        const std::size_t saveLength = FOut.size();
        if (!SkipBlanks())
            return false;
        const bool trailing = FAt < FText.size() && (FText[FAt] == '}' || FText[FAt] == ']');
        FAt = saveAt;
        FOut.resize(saveLength);
        return trailing;
    }

    bool CopyDoubleQuoted() {
        std::size_t end = FAt + 1;
        while (end < FText.size() && FText[end] != '"')
            end += FText[end] == '\\' ? 2 : 1;
        if (end >= FText.size())
            return false;
        FOut.append(FText.substr(FAt, end + 1 - FAt));
        FLast = '"';
        FAt = end + 1;
        return true;
    }

    bool ConvertSingleQuoted() {
        FOut += '"';
        ++FAt;
        while (FAt < FText.size() && FText[FAt] != '\'') {
            const char c = FText[FAt];
            if (c == '\\' && FAt + 1 < FText.size()) {
                if (FText[FAt + 1] == '\'') {
                    FOut += '\'';
                } else {
                    FOut.append(FText.substr(FAt, 2));
                }
                FAt += 2;
            } else {
                if (c == '"')
                    FOut += '\\';
                FOut += c;
                ++FAt;
            }
        }
        if (FAt >= FText.size())
            return false;
        ++FAt;
        Emit('"');
        return true;
    }

    void QuoteName() {
        FOut += '"';
        while (FAt < FText.size() && IsNameByte(FText[FAt]))
            FOut += FText[FAt++];
        Emit('"');
    }

    std::string_view FText;
    std::size_t FAt = 0;
    std::string FOut;
    std::vector<char> FContainers;
    bool FExpectName = false;
    char FLast = 0;  // the last significant character written
};

// The JSON library takes a 0 byte for the end of the text, so "1", NUL, "x" would read as 1. A raw
// 0 byte is never JSON (inside a string it must be escaped), so such a text is refused whole; this
// also keeps a wrongly decrypted document that happens to begin with a value from counting.
bool HoldsNulByte(std::string_view AText) {
    return AText.find('\0') != std::string_view::npos;
}

}  // namespace

std::optional<Json> ParseJson(std::string_view AText) {
    if (HoldsNulByte(AText))
        return std::nullopt;
    Json value = Json::parse(AText.begin(), AText.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

std::optional<Json> ParseJsonLenient(std::string_view AText) {
    // Checked before rewriting, as a comment would otherwise drop the byte unseen.
    if (HoldsNulByte(AText))
        return std::nullopt;
    std::optional<std::string> strict = LenientRewriter(AText).Rewrite();
    if (!strict)
        return std::nullopt;
    return ParseJson(*strict);
}

std::size_t FindInvalidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;  // overlong
            if (lead == 0xED)
                high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;  // overlong
            if (lead == 0xF4)
                high = 0x8F;  // past U+10FFFF
        } else {
            return i;
        }
        if (i + length > text.size())
            return i;
        if (bytes[i + 1] < low || bytes[i + 1] > high)
            return i;
        for (std::size_t k = 2; k < length; ++k) {
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF)
                return i;
        }
        i += length;
    }
    return std::string_view::npos;
}

JsonReadResult ReadJson(std::string_view text) {
    JsonReadResult result;
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        result.error = JsonReadError::Empty;
        return result;
    }
    if (HoldsNulByte(text)) {
        result.error = JsonReadError::NulByte;
        return result;
    }
    if (std::size_t bad = FindInvalidUtf8(text); bad != std::string_view::npos) {
        result.error = JsonReadError::NotUtf8;
        result.errorOffset = bad;
        return result;
    }
    result.value = ParseJson(text);
    if (!result.value)
        result.error = JsonReadError::Syntax;
    return result;
}

}  // namespace mendrake
