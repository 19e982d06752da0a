#include "config/json_scan.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "config/json_reader.h"
#include "config/json_writer.h"
#include "platform/ascii.h"
#include "platform/utf8.h"

namespace mendrake {
namespace {

// Beyond these the tree reader takes over: the member-name check is linear per object, and a
// deeper document is no stored document this fast path is for.
constexpr std::size_t kMaxDepth = 256;
constexpr std::size_t kMaxMembers = 256;

// JSON's whitespace, narrower than the C locale's blanks.
bool IsJsonBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The end of the run of bytes a string carries as they are (none below 32, no quotation mark, no
// backslash) that starts at `at`. Stored documents are long strings of such bytes, so they are
// tested eight at a time.
const char* PlainRunEnd(const char* at, const char* end) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    while (end - at >= 8) {
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        // Bytes below 32, and bytes equal to '"' or '\\' (each made zero by the exclusive or).
        const std::uint64_t quote = word ^ (kOnes * '"');
        const std::uint64_t backslash = word ^ (kOnes * '\\');
        const std::uint64_t marks = ((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) |
                                    ((backslash - kOnes) & ~backslash);
        if ((marks & kHighs) != 0) {
            // The lowest mark is exact (a borrow can only mark bytes above a true one); on a
            // little-endian machine it is also the first of the eight bytes in the text.
            if constexpr (std::endian::native == std::endian::little)
                return at + std::countr_zero(marks & kHighs) / 8;
            break;
        }
        at += 8;
    }
    while (at < end) {
        const auto b = static_cast<unsigned char>(*at);
        if (b < 0x20 || b == '"' || b == '\\')
            break;
        ++at;
    }
    return at;
}

// The settings of one reading.
struct ScanGoal {
    std::vector<std::string_view> path;  // empty: no string is looked for
    bool compact = false;                // write the compact text
};

// One pass over the text. The tokens are read as the strict reader reads them; the compact text
// is written as the writer writes the tree the reader would have built, which holds only while
// no member name repeats (the tree keeps the last value at the first place) and every number is
// an integer the writer prints with the same digits.
class Scanner {
  public:
    Scanner(std::string_view text, ScanGoal goal) : text_(text), goal_(std::move(goal)) {}

    bool Run() {
        // The text was checked as UTF-8 before, so bytes of 0x80 and more in a string are
        // copied as they are.
        Next next = Next::Value;
        Role role = goal_.path.empty() ? Role::Plain : Role::PathObject;
        std::size_t pathIndex = 0;
        while (true) {
            switch (next) {
                case Next::Value:
                    if (!Value(role, pathIndex, next))
                        return false;
                    break;
                case Next::Key:
                    if (!Key(role, pathIndex))
                        return false;
                    next = Next::Value;
                    break;
                case Next::AfterValue:
                    SkipBlanks();
                    if (frames_.empty())
                        return at_ == text_.size() && (goal_.path.empty() || found_);
                    if (!AfterValue(role, next))
                        return false;
                    break;
            }
        }
    }

    bool TopIsArray() const { return topIsArray_; }
    std::size_t TopElements() const { return topElements_; }
    std::string TakeValue() { return std::move(value_); }
    std::string TakeCompact() { return std::move(out_); }
    std::size_t ValueAt() const { return valueAt_; }

  private:
    enum class Next { Value, Key, AfterValue };
    // What the value about to be read is to the path: nothing, the object of a path member, or
    // the string the path ends in.
    enum class Role { Plain, PathObject, Target };

    struct Frame {
        bool object;
        std::size_t pathIndex;  // the path member looked for in this object; npos: none
        std::size_t firstName;  // its member names in names_ start here
    };

    static constexpr std::size_t kNoPath = static_cast<std::size_t>(-1);

    void SkipBlanks() {
        while (at_ < text_.size() && IsJsonBlank(text_[at_]))
            ++at_;
    }

    void Emit(char c) {
        if (goal_.compact)
            out_ += c;
    }

    void Emit(std::string_view text) {
        if (goal_.compact)
            out_ += text;
    }

    bool Value(Role role, std::size_t pathIndex, Next& next) {
        SkipBlanks();
        if (at_ == text_.size())
            return false;
        const char c = text_[at_];
        if ((role == Role::PathObject && c != '{') || (role == Role::Target && c != '"'))
            return false;
        if (frames_.empty())
            topIsArray_ = c == '[';
        else if (frames_.size() == 1 && topIsArray_)
            ++topElements_;
        next = Next::AfterValue;
        switch (c) {
            case '{':
            case '[':
                return Open(c == '{', role == Role::PathObject ? pathIndex : kNoPath, next);
            case '"':
                if (role == Role::Target) {
                    found_ = true;
                    valueAt_ = out_.size();
                    return String(&value_);
                }
                if (!goal_.compact)
                    return String(nullptr);
                if (!String(&scratch_))
                    return false;
                AppendJsonString(out_, scratch_);
                return true;
            case 't':
                return Literal("true");
            case 'f':
                return Literal("false");
            case 'n':
                return Literal("null");
            default:
                return Number();
        }
    }

    bool Open(bool object, std::size_t pathIndex, Next& next) {
        if (frames_.size() == kMaxDepth)
            return false;
        ++at_;
        Emit(object ? '{' : '[');
        frames_.push_back({object, pathIndex, names_.size()});
        SkipBlanks();
        if (at_ < text_.size() && text_[at_] == (object ? '}' : ']')) {
            Close();
            next = Next::AfterValue;
        } else {
            next = object ? Next::Key : Next::Value;
        }
        return true;
    }

    void Close() {
        const Frame& frame = frames_.back();
        ++at_;
        Emit(frame.object ? '}' : ']');
        names_.resize(frame.firstName);
        frames_.pop_back();
    }

    bool AfterValue(Role& role, Next& next) {
        if (at_ == text_.size())
            return false;
        const Frame& frame = frames_.back();
        const char c = text_[at_];
        if (c == ',') {
            ++at_;
            Emit(',');
            role = Role::Plain;
            next = frame.object ? Next::Key : Next::Value;
            return true;
        }
        if (c != (frame.object ? '}' : ']'))
            return false;
        Close();
        next = Next::AfterValue;
        return true;
    }

    bool Key(Role& role, std::size_t& pathIndex) {
        SkipBlanks();
        // Names are only read for the path, the repeated-name check and the compact text.
        const bool named = !goal_.path.empty() || goal_.compact;
        if (at_ == text_.size() || text_[at_] != '"' || !String(named ? &scratch_ : nullptr))
            return false;
        const Frame& frame = frames_.back();
        if (!goal_.path.empty()) {
            if (names_.size() - frame.firstName == kMaxMembers)
                return false;
            for (std::size_t i = frame.firstName; i < names_.size(); ++i) {
                if (names_[i] == scratch_)
                    return false;
            }
            names_.push_back(scratch_);
        }
        if (goal_.compact) {
            AppendJsonString(out_, scratch_);
            out_ += ':';
        }
        SkipBlanks();
        if (at_ == text_.size() || text_[at_] != ':')
            return false;
        ++at_;
        role = Role::Plain;
        if (frame.pathIndex != kNoPath && scratch_ == goal_.path[frame.pathIndex]) {
            pathIndex = frame.pathIndex + 1;
            role = pathIndex == goal_.path.size() ? Role::Target : Role::PathObject;
        }
        return true;
    }

    bool Literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word)
            return false;
        at_ += word.size();
        Emit(word);
        return true;
    }

    // A number as RFC 8259 writes it. Without the compact text any number the reader keeps
    // finite is taken; with it only integers the writer prints with the same digits.
    bool Number() {
        const std::size_t start = at_;
        if (text_[at_] == '-')
            ++at_;
        if (at_ == text_.size() || !IsDigit(text_[at_]))
            return false;
        if (text_[at_++] != '0') {
            while (at_ < text_.size() && IsDigit(text_[at_]))
                ++at_;
        }
        bool integer = true;
        if (at_ < text_.size() && text_[at_] == '.') {
            integer = false;
            if (!Digits())
                return false;
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            integer = false;
            if (at_ + 1 < text_.size() && (text_[at_ + 1] == '+' || text_[at_ + 1] == '-'))
                ++at_;
            if (!Digits())
                return false;
        }
        const std::string_view token = text_.substr(start, at_ - start);
        const char* first = token.data();
        const char* last = first + token.size();
        if (integer) {
            std::int64_t signedValue = 0;
            std::uint64_t unsignedValue = 0;
            const bool fits =
                (std::from_chars(first, last, signedValue).ec == std::errc() && token != "-0") ||
                std::from_chars(first, last, unsignedValue).ec == std::errc();
            if (fits) {
                Emit(token);
                return true;
            }
        }
        if (goal_.compact)
            return false;
        // Read as a double: the reader refuses one that overflows; one that underflows it keeps,
        // but from_chars cannot tell that apart here, so both go to the tree reader.
        double value = 0;
        const auto [end, error] = std::from_chars(first, last, value);
        return error == std::errc() && end == last && std::isfinite(value);
    }

    // Skips the mark at at_ and the digits after it; false when there are none.
    bool Digits() {
        const std::size_t first = ++at_;
        while (at_ < text_.size() && IsDigit(text_[at_]))
            ++at_;
        return at_ > first;
    }

    // The four hexadecimal digits after "\u" at at_.
    bool Unit(char32_t& unit) {
        if (at_ + 6 > text_.size() || text_[at_] != '\\' || text_[at_ + 1] != 'u')
            return false;
        unit = 0;
        for (std::size_t i = at_ + 2; i < at_ + 6; ++i) {
            const int digit = ascii::HexValue(text_[i]);
            if (digit < 0)
                return false;
            unit = (unit << 4) | static_cast<char32_t>(digit);
        }
        at_ += 6;
        return true;
    }

    // The escape at at_, added to decoded unless that is null.
    bool Escape(std::string* decoded) {
        if (at_ + 1 >= text_.size())
            return false;
        char plain = 0;
        switch (text_[at_ + 1]) {
            case '"':
            case '\\':
            case '/':
                plain = text_[at_ + 1];
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            default:
                return UnicodeEscape(decoded);
        }
        if (decoded != nullptr)
            *decoded += plain;
        at_ += 2;
        return true;
    }

    bool UnicodeEscape(std::string* decoded) {
        char32_t unit = 0;
        if (!Unit(unit))
            return false;
        if (IsLowSurrogate(unit))
            return false;
        if (IsHighSurrogate(unit)) {
            char32_t low = 0;
            if (!Unit(low) || !IsLowSurrogate(low))
                return false;
            unit = FromSurrogatePair(unit, low);
        }
        if (decoded != nullptr)
            AppendUtf8(*decoded, unit);
        return true;
    }

    // The string at at_, its text added to decoded unless that is null (then it is only checked).
    bool String(std::string* decoded) {
        if (decoded != nullptr)
            decoded->clear();
        ++at_;
        while (true) {
            const std::size_t run = at_;
            at_ = PlainRunEnd(text_.data() + at_, text_.data() + text_.size()) - text_.data();
            if (decoded != nullptr)
                decoded->append(text_.data() + run, at_ - run);
            if (at_ == text_.size() || static_cast<unsigned char>(text_[at_]) < 0x20)
                return false;
            if (text_[at_] == '"') {
                ++at_;
                return true;
            }
            if (!Escape(decoded))
                return false;
        }
    }

    std::string_view text_;
    ScanGoal goal_;
    std::size_t at_ = 0;
    std::vector<Frame> frames_;
    std::vector<std::string> names_;
    std::string scratch_;
    std::string out_;
    std::string value_;
    std::size_t valueAt_ = 0;
    bool found_ = false;
    bool topIsArray_ = false;
    std::size_t topElements_ = 0;
};

// The strict reader refuses a 0 byte anywhere and bytes that are not UTF-8.
bool ReadableBytes(std::string_view text) {
    return text.find('\0') == std::string_view::npos &&
           FindInvalidUtf8(text) == std::string_view::npos;
}

std::vector<std::string_view> PathSegments(std::string_view path) {
    std::vector<std::string_view> segments;
    while (true) {
        const std::size_t dot = path.find('.');
        segments.push_back(path.substr(0, dot));
        if (dot == std::string_view::npos)
            return segments;
        path.remove_prefix(dot + 1);
    }
}

}  // namespace

std::optional<JsonTopLevel> ScanJsonTopLevel(std::string_view text) {
    if (!ReadableBytes(text))
        return std::nullopt;
    Scanner scanner(text, {});
    if (!scanner.Run())
        return std::nullopt;
    return JsonTopLevel{scanner.TopIsArray(), scanner.TopElements()};
}

std::optional<JsonAroundString> ScanJsonStringAtPath(std::string_view text, std::string_view path,
                                                     bool wantCompact) {
    if (!ReadableBytes(text))
        return std::nullopt;
    Scanner scanner(text, {PathSegments(path), wantCompact});
    if (!scanner.Run())
        return std::nullopt;
    JsonAroundString result;
    result.value = scanner.TakeValue();
    result.at = scanner.ValueAt();
    result.compact = scanner.TakeCompact();
    return result;
}

}  // namespace mendrake
