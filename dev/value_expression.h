#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace mendrake::dev {

class ValueExpressionError : public Error {
  public:
    using Error::Error;
};

// The developer's value expression around the quoted new value, e.g. "convert_to(%s, 'UTF8')".
// The expression is typed by a person, so it is not handed to a printf-like formatter: exactly
// one "%s" takes the value and "%%" stands for "%"; any other "%" directive, a second "%s" or
// none at all raises ValueExpressionError naming the problem.
std::string ApplyValueExpression(std::string_view expression, std::string_view quotedValue);

}  // namespace mendrake::dev
