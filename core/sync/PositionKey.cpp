#include "sync/PositionKey.h"

#include <QRandomGenerator>

namespace corvane {

namespace {

constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int base = 62;
constexpr qsizetype maximumLength = 1024;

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

} // namespace

bool PositionKey::isValid(const QString& key) {
    if (key.isEmpty() || key.size() > maximumLength || key.back() == QLatin1Char('0'))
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
    if (jitter) {
        // The key already lies strictly between and is no prefix of `after`: more digits keep it there.
        QRandomGenerator* random = QRandomGenerator::global();
        result += QLatin1Char(digits[random->bounded(base)]);
        result += QLatin1Char(digits[1 + random->bounded(base - 1)]);
    }
    return result;
}

} // namespace corvane
