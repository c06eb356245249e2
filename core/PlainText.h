#pragma once

#include <QStringView>

namespace corvane {

// Every character that ends a line in Unicode text: LF, VT, FF, CR, NEL and the two separators.
inline bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Spaces and tabs of any kind, but never a line break.
inline bool isHorizontalSpace(QChar c) {
    // ASCII first: it is nearly all that is ever looked at, and only the space is a space there.
    if (c.unicode() < 0x80)
        return c == QLatin1Char(' ') || c == QLatin1Char('\t');
    return c.category() == QChar::Separator_Space;
}

inline QStringView trimmedHorizontally(QStringView text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && isHorizontalSpace(text[begin]))
        ++begin;
    while (end > begin && isHorizontalSpace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace corvane
