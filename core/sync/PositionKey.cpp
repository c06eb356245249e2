#include "sync/PositionKey.h"

#include <QRandomGenerator>

namespace corvane {

namespace {

constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int base = 62;

int digitValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'Z')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'z')
        return u - 'a' + 36;
    return -1;
}

// The key lies strictly between its bounds and is no prefix of the upper one: more digits keep it
// there, and a last digit other than "0" keeps it valid.
void appendJitter(QString& key) {
    QRandomGenerator* random = QRandomGenerator::global();
    key += QLatin1Char(digits[random->bounded(base)]);
    key += QLatin1Char(digits[1 + random->bounded(base - 1)]);
}

} // namespace

bool PositionKey::isValid(const QString& key) {
    if (key.isEmpty() || key.size() > PositionKey::maximumLength || key.back() == QLatin1Char('0'))
        return false;
    for (const QChar c : key) {
        if (digitValue(c) < 0)
            return false;
    }
    return true;
}

QString PositionKey::between(const QString& before, const std::optional<QString>& after, bool jitter) {
    QString result;
    bool bounded = after.has_value();
    for (qsizetype i = 0;; ++i) {
        // Only reached when `after` is not above `before`: end rather than loop forever.
        if (bounded && i >= after->size())
            bounded = false;
        const int low = i < before.size() ? digitValue(before[i]) : 0;
        const int high = bounded ? (i < after->size() ? digitValue(after->at(i)) : 0) : base;
        if (high - low > 1) {
            result += QLatin1Char(digits[(low + high) / 2]);
            break;
        }
        result += QLatin1Char(digits[low]);
        // Past the first digit where the bounds differ, anything after `before` stays below `after`.
        if (high - low == 1)
            bounded = false;
    }
    if (jitter)
        appendJitter(result);
    return result;
}

QStringList PositionKey::spread(qsizetype count) {
    // Fixed-width fractions i/(count+1): equal widths compare as their values do.
    int width = 1;
    int64_t scale = base;
    while (scale <= count + 1) {
        scale *= base;
        ++width;
    }
    QStringList keys;
    for (qsizetype i = 1; i <= count; ++i) {
        int64_t value = int64_t(i) * scale / (count + 1);
        QString key(width, QLatin1Char('0'));
        for (int place = width - 1; place >= 0; --place, value /= base)
            key[place] = QLatin1Char(digits[value % base]);
        appendJitter(key);
        keys.append(key);
    }
    return keys;
}

} // namespace corvane
