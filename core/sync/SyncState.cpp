/*
 * Remembers the outcome of the last merge for one data directory and finds what the account list
 * has changed since. After load(), recordLocalChanges() compares the list with the stored
 * positions and fingerprints and returns stamped records. It leaves the state itself alone and
 * advances only the clock passed in. adopt() then replaces records, fingerprints and clock
 * together, and nothing reaches the disk until save().
 */
#include "sync/SyncState.h"

#include "storage/FileStorage.h"
#include "sync/PositionKey.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace corvane {

namespace {

// Indexes into `keys` of a longest strictly increasing run of the present keys.
QList<qsizetype> longestIncreasing(const QList<std::optional<QString>>& keys) {
    // Patience method: for each run length, tails holds the index of the smallest key that can end
    // such a run. For the keys b, d, c, e it grows to [0], then [0, 1]; c replaces d to give [0,
    // 2], and e extends it to [0, 2, 3]. The account with key d is the one that counts as moved.
    QList<qsizetype> tails;                                // index ending the best run of each length
    QList<qsizetype> previous(keys.size(), qsizetype(-1)); // the index before it in that run
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (!keys[i])
            continue;
        // Finds the first tail not less than this key. An equal key thus replaces a tail instead
        // of extending the run, which keeps the run strictly increasing.
        const auto at = std::lower_bound(tails.begin(), tails.end(), *keys[i],
                                         [&](qsizetype index, const QString& key) { return *keys[index] < key; });
        if (at != tails.begin())
            previous[i] = *(at - 1);
        if (at == tails.end())
            tails.append(i);
        else
            *at = i;
    }
    QList<qsizetype> run;
    // The links lead from the last element back to the first, where -1 ends the walk, hence the
    // prepending.
    for (qsizetype i = tails.isEmpty() ? -1 : tails.back(); i >= 0; i = previous[i])
        run.prepend(i);
    return run;
}

// Keys grown long (crowded insertions, or another computer's) are replaced by short ones in the same
// order, each a change of its account, before the next insertion could make one a reader refuses.
// `listed` are the records of the list in list order; `stamped` says which this round changed already.
int respaceLongKeys(QList<SyncRecord>& listed, const QList<bool>& stamped, HybridClock& clock,
                    int64_t wallMilliseconds) {
    if (std::none_of(listed.cbegin(), listed.cend(),
                     [](const SyncRecord& record) { return record.position.size() > PositionKey::respaceLength; }))
        return 0;
    const QStringList keys = PositionKey::spread(listed.size());
    int changed = 0;
    for (qsizetype i = 0; i < listed.size(); ++i) {
        listed[i].position = keys[i];
        // A record already stamped in this round carries its new position under that stamp.
        // Stamping it again would also count one account twice.
        if (!stamped[i]) {
            listed[i].stamp = clock.tick(wallMilliseconds);
            ++changed;
        }
    }
    return changed;
}

} // namespace

QByteArray SyncState::fingerprint(const QString& name, const QString& url) {
    // The zero byte marks where the name ends, so that "ab" with "c" and "a" with "bc" do not give
    // the same hash.
    return QCryptographicHash::hash(name.toUtf8() + '\0' + url.toUtf8(), QCryptographicHash::Sha256).toHex();
}

SyncState SyncState::load(const QString& directory) {
    const QString path = QDir(directory).filePath(QLatin1String(fileName));
    const std::optional<QByteArray> bytes = FileStorage::readExisting(path);
    if (!bytes) {
        // The new device id exists only in memory until the caller saves; loading again before
        // that gives another one.
        SyncState fresh;
        fresh.m_device = newDeviceId();
        fresh.m_clock.device = fresh.m_device;
        return fresh;
    }
    bool newer = false;
    std::optional<SyncState> state = decode(*bytes, &newer);
    if (!state) {
        // A file that exists but cannot be decoded must not lead to a fresh state, which would
        // drop the device id, the clock and the tombstones.
        throw UnreadableDataFileError(path,
                                      newer ? QCoreApplication::translate("SyncState", "它由更新版本的 Corvane 写入。")
                                            : QCoreApplication::translate("SyncState", "内容无法识别。"));
    }
    return std::move(*state);
}

void SyncState::save(const QString& directory) const {
    FileStorage::writeProtected(encode(), QDir(directory).filePath(QLatin1String(fileName)));
}

QByteArray SyncState::encode() const {
    QJsonArray records;
    for (const SyncRecord& record : m_records) {
        QJsonObject object = record.toJson().toObject();
        // Names and URLs are already blank in memory, and only the fingerprint of a live record is
        // written in their place.
        object.remove(QStringLiteral("name"));
        object.remove(QStringLiteral("url"));
        if (!record.deleted)
            object.insert(QStringLiteral("fingerprint"), QString::fromLatin1(m_fingerprints.value(record.id)));
        records.append(object);
    }
    QJsonObject status{{QStringLiteral("lastMerge"), double(m_status.lastMerge)},
                       {QStringLiteral("computers"), m_status.computers},
                       {QStringLiteral("skipped"), QJsonArray::fromStringList(m_status.skipped)}};
    const QJsonObject top{{QStringLiteral("format"), double(format)},
                          {QStringLiteral("device"), m_device},
                          {QStringLiteral("clock"), m_clock.toJson()},
                          {QStringLiteral("records"), records},
                          {QStringLiteral("status"), status}};
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

std::optional<SyncState> SyncState::decode(const QByteArray& bytes, bool* newer) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject top = document.object();
    const QJsonValue version = top.value(QLatin1String("format"));
    if (!version.isDouble())
        return std::nullopt;
    // The version is tested before any other field, since a newer format may hold them differently
    // and should be reported as newer, not as unrecognizable.
    if (version.toDouble() > double(format)) {
        if (newer)
            *newer = true;
        return std::nullopt;
    }
    SyncState state;
    state.m_device = top.value(QLatin1String("device")).toString();
    const auto clock = SyncStamp::fromJson(top.value(QLatin1String("clock")));
    if (!isDeviceId(state.m_device) || !clock || !top.value(QLatin1String("records")).isArray())
        return std::nullopt;
    state.m_clock = *clock;
    state.m_clock.device = state.m_device;
    for (const QJsonValue& value : top.value(QLatin1String("records")).toArray()) {
        // The fingerprint stands in for the name and URL the record needs.
        QJsonObject object = value.toObject();
        const QString fingerprint = object.value(QLatin1String("fingerprint")).toString();
        // SyncRecord::fromJson refuses a live record without a visible name, so it gets a
        // placeholder that is cleared again below.
        if (!object.value(QLatin1String("deleted")).toBool()) {
            object.insert(QStringLiteral("name"), QStringLiteral("-"));
            object.insert(QStringLiteral("url"), QString());
        }
        std::optional<SyncRecord> record = SyncRecord::fromJson(object);
        // One bad record refuses the whole state. Skipping it would make its account look new, or
        // forget a deletion.
        if (!record || (!record->deleted && fingerprint.isEmpty()))
            return std::nullopt;
        record->name.clear();
        if (!record->deleted)
            state.m_fingerprints.insert(record->id, fingerprint.toLatin1());
        state.m_records.insert(record->id, *record);
    }
    // The status is only for display, so missing parts fall back to zero or an empty list instead
    // of failing the load.
    const QJsonObject status = top.value(QLatin1String("status")).toObject();
    state.m_status.lastMerge = status.value(QLatin1String("lastMerge")).toInteger();
    state.m_status.computers = status.value(QLatin1String("computers")).toInt();
    for (const QJsonValue& line : status.value(QLatin1String("skipped")).toArray())
        state.m_status.skipped.append(line.toString());
    return state;
}

SyncState::LocalChanges SyncState::recordLocalChanges(const QList<Account>& accounts, HybridClock& clock,
                                                      int64_t wallMilliseconds) const {
    LocalChanges result;
    qsizetype live = 0;
    for (const SyncRecord& record : m_records)
        live += record.deleted ? 0 : 1;
    // With two or more live accounts known, an empty list counts as lost data. With just one
    // known, it counts as an ordinary deletion.
    result.emptiedList = accounts.isEmpty() && live > 1;

    // Accounts that keep their relative order keep their keys; the others were moved or are new.
    QList<std::optional<QString>> keys;
    for (const Account& account : accounts) {
        const auto known = m_records.constFind(account.id);
        // An account that is unknown, or known only as a tombstone, has no key to keep and is
        // placed like a new one.
        keys.append(known != m_records.cend() && !known->deleted ? std::optional(known->position) : std::nullopt);
    }
    const QList<qsizetype> kept = longestIncreasing(keys);

    QSet<QUuid> listed;
    QList<bool> stamped;
    QString before;
    qsizetype nextKept = 0;
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        const Account& account = accounts[i];
        listed.insert(account.id);
        // An unknown id yields a default record, and its missing fingerprint differs from any real
        // hash, so the account counts as changed.
        SyncRecord record = m_records.value(account.id);
        record.id = account.id;
        record.name = account.name;
        record.url = account.url;
        bool changed = record.deleted || m_fingerprints.value(account.id) != fingerprint(account.name, account.url);
        // `kept` is ascending, so one cursor is enough: it points at the next account that keeps
        // its key, at or after i.
        if (nextKept < kept.size() && kept[nextKept] == i) {
            ++nextKept;
        } else {
            const std::optional<QString> after =
                nextKept < kept.size() ? std::optional(*keys[kept[nextKept]]) : std::nullopt;
            // The new key goes between the key just assigned and the next kept one. With A, B, C
            // at b, d, f and C moved to the front, the keys read f, b, d; A and B keep theirs, and
            // only C gets a new key, below b. An empty `before` stands for the start of the list,
            // no `after` for its end.
            record.position = PositionKey::between(before, after);
            changed = true;
        }
        before = record.position;
        record.deleted = false;
        if (changed) {
            record.stamp = clock.tick(wallMilliseconds);
            ++result.changed;
        }
        stamped.append(changed);
        result.records.append(record);
    }
    // This has to run before tombstones are appended, while records and `stamped` still match the
    // list index by index.
    result.changed += respaceLongKeys(result.records, stamped, clock, wallMilliseconds);
    for (const SyncRecord& known : m_records) {
        if (listed.contains(known.id))
            continue;
        if (known.deleted) {
            // Old tombstones travel on with their stamps unchanged; without them, an older live
            // copy from another computer would bring the account back.
            result.records.append(known);
        } else if (!result.emptiedList) {
            // The position is kept because SyncRecord::fromJson demands a valid one from
            // tombstones too.
            SyncRecord tombstone{known.id, clock.tick(wallMilliseconds), known.position, true, {}, {}};
            result.records.append(tombstone);
            ++result.changed;
        }
    }
    return result;
}

void SyncState::adopt(const QList<SyncRecord>& records, const SyncStamp& clock) {
    m_records.clear();
    m_fingerprints.clear();
    for (SyncRecord record : records) {
        // The fingerprint has to be taken before the name and URL are cleared from this copy.
        // Tombstones have none.
        if (!record.deleted)
            m_fingerprints.insert(record.id, fingerprint(record.name, record.url));
        record.name.clear();
        record.url.clear();
        m_records.insert(record.id, record);
    }
    m_clock = clock;
    // The clock passed in may carry another device id; the state keeps its own.
    m_clock.device = m_device;
}

} // namespace corvane
