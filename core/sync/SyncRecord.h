#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <tuple>

namespace corvane {

// A hybrid logical clock reading: wall time in milliseconds, a counter for events within the same
// millisecond (or while the wall clock lags behind a stamp already seen), and the computer that
// made it, so that no two changes ever compare equal.
struct SyncStamp {
    // The largest time or counter a reader takes (integers a JSON number holds exactly).
    static constexpr int64_t largest = 9'000'000'000'000'000;
    // What another computer's stamps may hold: a clock a day ahead is a clock set wrong, further is
    // none; a counter only grows by the changes made while a clock lags, so a huge one is forged.
    static constexpr int64_t maximumLead = 24LL * 3600 * 1000;
    static constexpr int64_t maximumCounter = 1'000'000'000;

    int64_t time = 0;
    int64_t counter = 0;
    QString device;

    bool operator==(const SyncStamp&) const = default;
    bool operator<(const SyncStamp& other) const {
        return std::tie(time, counter, device) < std::tie(other.time, other.counter, other.device);
    }
    bool operator>(const SyncStamp& other) const { return other < *this; }

    // [time, counter, "device"]
    QJsonValue toJson() const;
    static std::optional<SyncStamp> fromJson(const QJsonValue& value);
};

// Issues stamps that are later than every stamp this computer made or saw, whatever its wall clock says.
class HybridClock {
public:
    explicit HybridClock(QString device, SyncStamp last = {}) : m_device(std::move(device)), m_last(std::move(last)) {
        m_last.device = m_device;
    }

    // The stamp of a change made now.
    SyncStamp tick(int64_t wallMilliseconds);
    // Moves past a stamp another computer made, so the next change here is ordered after it.
    void observe(const SyncStamp& seen);
    const SyncStamp& last() const { return m_last; }

private:
    QString m_device;
    SyncStamp m_last;
};

// One account as the computers exchange it: the last change to it, and where it stands in the list.
// A tombstone (deleted) keeps only its id, stamp and position.
struct SyncRecord {
    QUuid id;
    SyncStamp stamp;
    QString position;
    bool deleted = false;
    QString name;
    QString url;

    bool operator==(const SyncRecord&) const = default;

    QJsonValue toJson() const;
    // Nothing when a field is missing or invalid.
    static std::optional<SyncRecord> fromJson(const QJsonValue& value);
};

// Device ids are lower-case UUIDs without braces; anything else is not a device of this folder.
QString newDeviceId();
bool isDeviceId(const QString& text);

} // namespace corvane
