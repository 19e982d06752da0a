#include "config/json_reader.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mendrake {
namespace {

// The relaxed syntax is rewritten into strict JSON token by token, then read by the strict
// reader, which keeps every check (escapes, numbers, UTF-8, structure) in one place. Only the
// relaxed forms are rewritten; everything else passes through for the strict reader to judge.
class LenientRewriter {
  public:
    explicit LenientRewriter(std::string_view text) : text_(text) {
        out_.reserve(text.size() + 16);
    }

    std::optional<std::string> Rewrite() {
        while (true) {
            if (!SkipBlanks())
                return std::nullopt;
            if (at_ == text_.size())
                return std::move(out_);
            const char c = text_[at_];
            switch (c) {
                case '{':
                case '[':
                    containers_.push_back(c);
                    expectName_ = c == '{';
                    Emit(c);
                    ++at_;
                    break;
                case '}':
                case ']':
                    if (!containers_.empty())
                        containers_.pop_back();
                    expectName_ = false;
                    Emit(c);
                    ++at_;
                    break;
                case ',':
                    ++at_;
                    if (!IsTrailingComma()) {
                        expectName_ = !containers_.empty() && containers_.back() == '{';
                        Emit(',');
                    }
                    break;
                case '"':
                    if (!CopyDoubleQuoted())
                        return std::nullopt;
                    expectName_ = false;
                    break;
                case '\'':
                    if (!ConvertSingleQuoted())
                        return std::nullopt;
                    expectName_ = false;
                    break;
                default:
                    if (expectName_ && IsNameByte(c)) {
                        QuoteName();
                    } else {
                        Emit(c);
                        ++at_;
                    }
                    expectName_ = false;
                    break;
            }
        }
    }

  private:
    static bool IsNameByte(char byte) {
        const auto b = static_cast<unsigned char>(byte);
        return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
               b == '_' || b == '$' || b >= 0x80;
    }

    void Emit(char byte) {
        out_ += byte;
        last_ = byte;
    }

    // Skips whitespace and comments. Whatever was skipped becomes one blank, so that tokens on
    // either side stay apart ("1/**/2" must not become "12"). False for an open block comment.
    bool SkipBlanks() {
        bool skipped = false;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++at_;
            } else if (c == '/' && at_ + 1 < text_.size() && text_[at_ + 1] == '/') {
                const std::size_t end = text_.find('\n', at_);
                at_ = end == std::string_view::npos ? text_.size() : end + 1;
            } else if (c == '/' && at_ + 1 < text_.size() && text_[at_ + 1] == '*') {
                const std::size_t end = text_.find("*/", at_ + 2);
                if (end == std::string_view::npos)
                    return false;
                at_ = end + 2;
            } else {
                break;
            }
            skipped = true;
        }
        if (skipped)
            out_ += ' ';
        return true;
    }

    // A comma after a value and right before "}" or "]" is dropped. A comma that follows an
    // opening bracket or another comma is kept, so that "[,]" stays an error.
    bool IsTrailingComma() {
        if (last_ == '{' || last_ == '[' || last_ == ',')
            return false;
        const std::size_t saveAt = at_;
        const std::size_t saveLength = out_.size();
        if (!SkipBlanks())
            return false;
        const bool trailing = at_ < text_.size() && (text_[at_] == '}' || text_[at_] == ']');
        at_ = saveAt;
        out_.resize(saveLength);
        return trailing;
    }

    bool CopyDoubleQuoted() {
        std::size_t end = at_ + 1;
        while (end < text_.size() && text_[end] != '"')
            end += text_[end] == '\\' ? 2 : 1;
        if (end >= text_.size())
            return false;
        out_.append(text_.substr(at_, end + 1 - at_));
        last_ = '"';
        at_ = end + 1;
        return true;
    }

    bool ConvertSingleQuoted() {
        out_ += '"';
        ++at_;
        while (at_ < text_.size() && text_[at_] != '\'') {
            const char c = text_[at_];
            if (c == '\\' && at_ + 1 < text_.size()) {
                if (text_[at_ + 1] == '\'') {
                    out_ += '\'';
                } else {
                    out_.append(text_.substr(at_, 2));
                }
                at_ += 2;
            } else {
                if (c == '"')
                    out_ += '\\';
                out_ += c;
                ++at_;
            }
        }
        if (at_ >= text_.size())
            return false;
        ++at_;
        Emit('"');
        return true;
    }

    void QuoteName() {
        out_ += '"';
        while (at_ < text_.size() && IsNameByte(text_[at_]))
            out_ += text_[at_++];
        Emit('"');
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::string out_;
    std::vector<char> containers_;
    bool expectName_ = false;
    char last_ = 0;  // the last significant character written
};

// The JSON library takes a 0 byte for the end of the text, so "1", NUL, "x" would read as 1. A raw
// 0 byte is never JSON (inside a string it must be escaped), so such a text is refused whole; this
// also keeps a wrongly decrypted document that happens to begin with a value from counting.
bool HoldsNulByte(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

}  // namespace

std::optional<Json> ParseJson(std::string_view text) {
    if (HoldsNulByte(text))
        return std::nullopt;
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

std::optional<Json> ParseJsonLenient(std::string_view text) {
    // Checked before rewriting, as a comment would otherwise drop the byte unseen.
    if (HoldsNulByte(text))
        return std::nullopt;
    std::optional<std::string> strict = LenientRewriter(text).Rewrite();
    if (!strict)
        return std::nullopt;
    return ParseJson(*strict);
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
