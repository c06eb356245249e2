/*
 * Converts stamps and records to JSON and back, and advances the clock that issues stamps. Reading
 * is strict: one missing or malformed required field refuses the whole record, and a refused stamp
 * refuses the record that holds it. The clock compares and moves only time and counter, while its
 * device stays the one it was built with.
 */
#include "sync/SyncRecord.h"

#include "sync/PositionKey.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

namespace corvane {

namespace {

// Integral and within the range a double holds exactly.
std::optional<int64_t> integer(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range is checked before the cast, since converting a double that does not fit an int64_t
    // is undefined. Both 0 and the largest value pass; 1.5 and -1 do not.
    if (!std::isfinite(number) || std::floor(number) != number || number < 0 || number > double(SyncStamp::largest))
        return std::nullopt;
    return int64_t(number);
}

} // namespace

QJsonValue SyncStamp::toJson() const {
    return QJsonArray{double(time), double(counter), device};
}

std::optional<SyncStamp> SyncStamp::fromJson(const QJsonValue& value) {
    const QJsonArray array = value.toArray();
    if (!value.isArray() || array.size() != 3 || !array[2].isString())
        return std::nullopt;
    const auto time = integer(array[0]);
    const auto counter = integer(array[1]);
    const QString device = array[2].toString();
    if (!time || !counter || !isDeviceId(device))
        return std::nullopt;
    return SyncStamp{*time, *counter, device};
}

// From a last stamp of (100, 2), a wall time of 105 gives (105, 0), while 100 or 90 gives (100,
// 3). The result is therefore greater than the last one even when the wall clock stands still or
// runs backwards.
SyncStamp HybridClock::tick(int64_t wallMilliseconds) {
    if (wallMilliseconds > m_last.time) {
        m_last.time = wallMilliseconds;
        m_last.counter = 0;
    } else if (m_last.counter < SyncStamp::largest) {
        ++m_last.counter;
    } else {
        // Never a counter the reader refuses: the next millisecond still orders after this stamp.
        ++m_last.time;
        m_last.counter = 0;
    }
    return m_last;
}

void HybridClock::observe(const SyncStamp& seen) {
    // Having seen (100, 5) after (100, 2), the clock holds (100, 5), and a tick at wall time 90
    // gives (100, 6). An older stamp changes nothing.
    if (std::tie(seen.time, seen.counter) > std::tie(m_last.time, m_last.counter)) {
        m_last.time = seen.time;
        m_last.counter = seen.counter;
    }
}

QJsonValue SyncRecord::toJson() const {
    QJsonObject object{{QStringLiteral("id"), id.toString(QUuid::WithoutBraces)},
                       {QStringLiteral("stamp"), stamp.toJson()},
                       {QStringLiteral("position"), position}};
    if (deleted) {
        object.insert(QStringLiteral("deleted"), true);
    } else {
        object.insert(QStringLiteral("name"), name);
        object.insert(QStringLiteral("url"), url);
    }
    return object;
}

std::optional<SyncRecord> SyncRecord::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    SyncRecord record;
    record.id = QUuid::fromString(object.value(QLatin1String("id")).toString());
    const auto stamp = SyncStamp::fromJson(object.value(QLatin1String("stamp")));
    record.position = object.value(QLatin1String("position")).toString();
    // An id that is missing or unreadable parses to the null UUID, so this one test covers both.
    if (record.id.isNull() || !stamp || !PositionKey::isValid(record.position))
        return std::nullopt;
    record.stamp = *stamp;
    const QJsonValue deleted = object.value(QLatin1String("deleted"));
    // An absent flag means a live record, but a flag of another type is refused, so that the text
    // "true" is not taken for a live account.
    if (!deleted.isUndefined() && !deleted.isBool())
        return std::nullopt;
    record.deleted = deleted.toBool(false);
    // A tombstone is complete here; a name or URL that came with it is ignored.
    if (record.deleted)
        return record;
    const QJsonValue name = object.value(QLatin1String("name"));
    const QJsonValue url = object.value(QLatin1String("url"));
    // The URL may be empty as long as it is a string, which SyncState::decode relies on; a name of
    // spaces alone is refused.
    if (!name.isString() || !url.isString() || name.toString().trimmed().isEmpty())
        return std::nullopt;
    record.name = name.toString();
    record.url = url.toString();
    return record;
}

QString newDeviceId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool isDeviceId(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return pattern.match(text).hasMatch();
}

} // namespace corvane
