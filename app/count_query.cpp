#include "app/count_query.h"

#include <cctype>
#include <vector>

#include "db/sql_lexer.h"
#include "platform/ascii.h"

namespace mendrake {
namespace {

struct Token {
    enum class Kind { Word, QuotedName, Other };
    Kind kind;
    std::string upper;  // a word in upper case; the character itself for the rest
    std::size_t begin;
    std::size_t end;
    int depth;  // parentheses around it
};

std::string Upper(std::string_view word) {
    std::string upper(word);
    for (char& c : upper)
        c = ascii::ToUpper(c);
    return upper;
}

// The tokens of the text; none when it holds a parameter ($1, :name) or a second statement,
// whose rows no count of ours could stand for.
std::optional<std::vector<Token>> Tokens(std::string_view sql) {
    std::vector<Token> tokens;
    int depth = 0;
    std::size_t i = 0;
    bool ended = false;
    while (i < sql.size()) {
        const char c = sql[i];
        if (ascii::IsBlank(c)) {
            ++i;
            continue;
        }
        if (ended)
            return std::nullopt;
        const SkippedSql skipped = SkipSqlQuotedOrComment(sql, i);
        if (skipped.piece == SqlPiece::Comment) {
            i = skipped.end;
            continue;
        }
        if (skipped.piece == SqlPiece::Quoted) {
            tokens.push_back({c == '"' ? Token::Kind::QuotedName : Token::Kind::Other,
                              std::string(1, c), i, skipped.end, depth});
            i = skipped.end;
            continue;
        }
        if (IsSqlIdentStart(c)) {
            std::size_t end = i + 1;
            while (end < sql.size() && IsSqlIdentChar(sql[end]))
                ++end;
            tokens.push_back({Token::Kind::Word, Upper(sql.substr(i, end - i)), i, end, depth});
            i = end;
            continue;
        }
        if (c == '$' && i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1])))
            return std::nullopt;
        if (c == ':' && i + 1 < sql.size() && IsSqlIdentStart(sql[i + 1]) &&
            (i == 0 || sql[i - 1] != ':'))
            return std::nullopt;
        if (c == ';') {
            ended = true;
            ++i;
            continue;
        }
        if (c == ')')
            --depth;
        tokens.push_back({Token::Kind::Other, std::string(1, c), i, i + 1, depth});
        if (c == '(')
            ++depth;
        ++i;
    }
    return tokens;
}

class Reader {
  public:
    Reader(std::string_view sql, std::vector<Token> tokens)
        : sql_(sql), tokens_(std::move(tokens)) {}

    bool At(std::string_view word) const {
        return next_ < tokens_.size() && tokens_[next_].depth == 0 &&
               tokens_[next_].kind == Token::Kind::Word && tokens_[next_].upper == word;
    }
    bool Take(std::string_view word) {
        if (!At(word))
            return false;
        ++next_;
        return true;
    }
    bool AtEnd() const { return next_ >= tokens_.size(); }

    // A table name, schema-qualified or not, quoted or not, as written.
    std::optional<std::string> Name() {
        const std::size_t first = next_;
        for (;;) {
            if (AtEnd() || tokens_[next_].kind == Token::Kind::Other)
                return std::nullopt;
            ++next_;
            if (AtEnd() || tokens_[next_].upper != ".")
                break;
            ++next_;
        }
        return std::string(
            sql_.substr(tokens_[first].begin, tokens_[next_ - 1].end - tokens_[first].begin));
    }

    // An alias after the target: "AS name" or a bare word that is not one of `keywords`.
    std::string Alias(std::initializer_list<std::string_view> keywords) {
        const bool as = Take("AS");
        if (AtEnd() || tokens_[next_].kind == Token::Kind::Other)
            return {};
        if (!as && tokens_[next_].kind == Token::Kind::Word) {
            for (std::string_view keyword : keywords) {
                if (tokens_[next_].upper == keyword)
                    return {};
            }
        }
        const Token& alias = tokens_[next_++];
        return std::string(sql_.substr(alias.begin, alias.end - alias.begin));
    }

    // Moves to the first of the words outside parentheses (or to the end); the text passed over.
    std::string TextUntil(std::initializer_list<std::string_view> words) {
        const std::size_t first = next_;
        for (; !AtEnd(); ++next_) {
            for (std::string_view word : words) {
                if (At(word))
                    return Span(first, next_);
            }
        }
        return Span(first, next_);
    }

    bool HasTopLevel(std::string_view character) const {
        for (std::size_t i = next_; i < tokens_.size(); ++i) {
            if (tokens_[i].depth == 0 && tokens_[i].upper == character)
                return true;
        }
        return false;
    }

  private:
    std::string Span(std::size_t first, std::size_t last) const {
        if (first >= last)
            return {};
        return std::string(
            sql_.substr(tokens_[first].begin, tokens_[last - 1].end - tokens_[first].begin));
    }

    std::string_view sql_;
    std::vector<Token> tokens_;
    std::size_t next_ = 0;
};

// The rows of the target that the condition keeps; with other tables (USING, FROM) a target row
// counts once however many of theirs it meets, as the statement changes it once.
std::string RowsOf(const std::string& target, const std::string& alias, const std::string& others,
                   const std::string& condition) {
    std::string rows = "FROM " + target + (alias.empty() ? "" : " " + alias);
    // A line feed before anything that follows the condition: it may end in a line comment.
    if (!others.empty()) {
        rows += " WHERE EXISTS (SELECT 1 FROM " + others;
        if (!condition.empty())
            rows += " WHERE " + condition;
        rows += "\n)";
    } else if (!condition.empty()) {
        rows += " WHERE " + condition + "\n";
    }
    return rows;
}

// The condition after WHERE up to RETURNING; false for WHERE CURRENT OF (a cursor's row).
bool ReadCondition(Reader& reader, std::string& condition) {
    if (!reader.Take("WHERE"))
        return reader.AtEnd() || reader.At("RETURNING");
    if (reader.At("CURRENT"))
        return false;
    condition = reader.TextUntil({"RETURNING"});
    return !condition.empty();
}

std::optional<CountQuery> DeleteCount(Reader& reader) {
    if (!reader.Take("FROM"))
        return std::nullopt;
    reader.Take("ONLY");
    const auto target = reader.Name();
    if (!target)
        return std::nullopt;
    const std::string alias = reader.Alias({"USING", "WHERE", "RETURNING"});
    std::string others;
    if (reader.Take("USING")) {
        others = reader.TextUntil({"WHERE", "RETURNING"});
        if (others.empty())
            return std::nullopt;
    }
    std::string condition;
    if (!ReadCondition(reader, condition))
        return std::nullopt;
    return CountQuery{"DELETE", *target, RowsOf(*target, alias, others, condition),
                      condition.empty() && others.empty()};
}

std::optional<CountQuery> UpdateCount(Reader& reader) {
    reader.Take("ONLY");
    const auto target = reader.Name();
    if (!target)
        return std::nullopt;
    const std::string alias = reader.Alias({"SET"});
    if (!reader.Take("SET"))
        return std::nullopt;
    reader.TextUntil({"FROM", "WHERE", "RETURNING"});
    std::string others;
    if (reader.Take("FROM")) {
        others = reader.TextUntil({"WHERE", "RETURNING"});
        if (others.empty())
            return std::nullopt;
    }
    std::string condition;
    if (!ReadCondition(reader, condition))
        return std::nullopt;
    return CountQuery{"UPDATE", *target, RowsOf(*target, alias, others, condition),
                      condition.empty() && others.empty()};
}

// TRUNCATE of one table (not CASCADE, which empties others the text does not name).
std::optional<CountQuery> TruncateCount(Reader& reader) {
    reader.Take("TABLE");
    reader.Take("ONLY");
    const auto target = reader.Name();
    if (!target || reader.HasTopLevel(",") || reader.HasTopLevel("*"))
        return std::nullopt;
    reader.TextUntil({"CASCADE"});
    if (reader.At("CASCADE"))
        return std::nullopt;
    return CountQuery{"TRUNCATE", *target, "FROM " + *target, true};
}

}  // namespace

std::optional<CountQuery> CountQueryFor(const std::string& sql) {
    auto tokens = Tokens(sql);
    if (!tokens || tokens->empty())
        return std::nullopt;
    Reader reader(sql, std::move(*tokens));
    if (reader.Take("DELETE"))
        return DeleteCount(reader);
    if (reader.Take("UPDATE"))
        return UpdateCount(reader);
    if (reader.Take("TRUNCATE"))
        return TruncateCount(reader);
    return std::nullopt;
}

}  // namespace mendrake
