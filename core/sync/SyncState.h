#pragma once

#include "accounts/AccountStore.h"
#include "sync/SyncRecord.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace corvane {

// What this data directory knows about the shared list: its device id, its clock, and for every
// account id the stamp and position of its last change (tombstones for deleted ones), with a
// fingerprint of the name and URL merged last, so changes made since can be found. Names and
// URLs themselves stay in the account store.
class SyncState {
public:
    static constexpr const char* fileName = "sync-state.json";
    static constexpr int64_t format = 1;

    // The state in the directory, or a new one with a new device id when there is none.
    // Throws UnreadableDataFileError, also for a file of a newer format (it is never replaced).
    static SyncState load(const QString& directory);
    // The protected write (atomic, mode 0600); throws FileError.
    void save(const QString& directory) const;

    QByteArray encode() const;
    // Nothing when the bytes are not a state file; `newer` tells a newer format apart.
    static std::optional<SyncState> decode(const QByteArray& bytes, bool* newer = nullptr);

    const QString& device() const { return m_device; }
    const SyncStamp& clock() const { return m_clock; }
    const QMap<QUuid, SyncRecord>& records() const { return m_records; }

    struct LocalChanges {
        QList<SyncRecord> records; // every record, live ones with their name and URL from the list
        int changed = 0;
        // The list is empty while several accounts were known: it is taken as lost data, not as
        // deletions, and the accounts come back from the folder.
        bool emptiedList = false;
    };
    // Stamps every change the list shows since the last merge: added or edited accounts, moved
    // ones (a new position between their neighbours), and removed ones (tombstones).
    LocalChanges recordLocalChanges(const QList<Account>& accounts, HybridClock& clock, int64_t wallMilliseconds) const;

    // Adopts a merge: the records (names and URLs are reduced to fingerprints) and the clock.
    void adopt(const QList<SyncRecord>& records, const SyncStamp& clock);

    // What the last merge found, for the status line.
    struct Status {
        int64_t lastMerge = 0; // milliseconds since 1970, 0 before the first one
        int computers = 0;     // files read, this computer's included
        QStringList skipped;   // one line per file that could not be used

        bool operator==(const Status&) const = default;
    };
    const Status& status() const { return m_status; }
    void setStatus(Status status) { m_status = std::move(status); }

    static QByteArray fingerprint(const QString& name, const QString& url);

private:
    QString m_device;
    SyncStamp m_clock;
    QMap<QUuid, SyncRecord> m_records; // without names and URLs
    QHash<QUuid, QByteArray> m_fingerprints;
    Status m_status;
};

} // namespace corvane
