/*
 * Copies the expression character by character and puts the quoted value in place of its one "%s".
 * The value is appended as it is and not scanned, so a "%" inside it stays plain text.
 */
#include "dev/value_expression.h"

namespace mendrake::dev {

std::string ApplyValueExpression(std::string_view expression, std::string_view quotedValue) {
    std::string out;
    int values = 0;
    for (std::size_t i = 0; i < expression.size(); ++i) {
        if (expression[i] != '%') {
            out += expression[i];
            continue;
        }
        // A "%" at the very end has no next character; '\0' stands for that and leads to the error
        // below.
        const char next = i + 1 < expression.size() ? expression[i + 1] : '\0';
        if (next == '%') {
            out += '%';
        } else if (next == 's') {
            if (++values > 1)
                throw ValueExpressionError(
                    "The value expression holds more than one %s: use "
                    "exactly one for the value (and %% for a percent sign)");
            out += quotedValue;
        } else {
            throw ValueExpressionError("The value expression holds \"%" +
                                       std::string(next == '\0' ? "" : std::string(1, next)) +
                                       "\": only %s (the value) and %% (a percent sign) are "
                                       "allowed");
        }
        // Skips the directive's second character: "%%s" gives the text "%s" and counts no value.
        ++i;
    }
    if (values == 0)
        throw ValueExpressionError(
            "The value expression has no %s: put %s where the new value goes");
    return out;
}

}  // namespace mendrake::dev
