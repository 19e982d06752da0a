#pragma once

#include <QString>

namespace mendrake::window {

// The text without leading and trailing blanks and control characters (everything up to and
// including the space, and DEL).
inline QString TrimBlanksAndControls(const QString& text) {
    const auto blankOrControl = [](QChar c) { return c.unicode() <= 0x20 || c.unicode() == 0x7F; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blankOrControl(text[begin]))
        ++begin;
    while (end > begin && blankOrControl(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

}  // namespace mendrake::window
