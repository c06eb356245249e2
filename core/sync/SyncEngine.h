#pragma once

#include "accounts/AccountStore.h"
#include "sync/SyncFolder.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace corvane {

// Accounts of this list that a merge removes because other computers deleted them.
struct SyncRemoval {
    QList<Account> accounts;       // in list order
    QMap<QString, int> byComputer; // device id: how many of them its deletions removed
    int listSize = 0;              // the list before the merge

    bool isEmpty() const { return accounts.isEmpty(); }
    bool operator==(const SyncRemoval&) const = default;
    // More than half of the list at once: asked before it is applied.
    bool isMostOfTheList() const { return 2 * accounts.size() > listSize; }
    // Why the removal waits: "this merge would remove n of the list's m accounts".
    QString question() const;
    // One line per computer: "n accounts were removed by computer X."
    QStringList lines() const;
};

struct SyncReport {
    int accounts = 0;     // in the list after the merge
    int computers = 0;    // whose files were used, this one included
    QStringList skipped;  // "file: reason" for each file that could not be used
    int localChanges = 0; // changes of this list stamped by this merge
    bool listChanged = false;
    int renamed = 0;
    int duplicates = 0;
    bool emptiedList = false;      // an empty list was refilled from the folder rather than emptying it
    bool wroteFile = false;        // this computer's file changed (an unchanged one is left alone)
    SyncRemoval removal;           // what the merge removed, or would have when held
    std::optional<QString> backup; // the list before the removal, sealed under the sync key
    bool held = false;             // a removal of most of the list was not approved: nothing changed
};

// One merge between the account store of a data directory and a sync folder: stamps the local
// changes, reads every other computer's file (skipping, never deleting for, those it cannot use),
// merges, applies the result to the store, and writes this computer's file.
class SyncEngine {
    Q_DECLARE_TR_FUNCTIONS(SyncEngine)
public:
    using WallClock = std::function<int64_t()>; // milliseconds since 1970
    // Whether a removal of most of the list may go ahead.
    using RemovalApproval = std::function<bool(const SyncRemoval&)>;
    // Removal backups kept in the data directory; the first merge's backup is not one of them.
    static constexpr int keptRemovalBackups = 10;

    SyncEngine(AccountStore& store, QString dataDirectory, SyncFolder folder, QByteArray key, WallClock wallClock = {});

    // Throws SyncError (the folder, or a key that does not fit it), UnreadableDataFileError (the sync
    // state), FileError, CryptoError, EncryptedBackupError or the store's errors. Whatever fails before
    // the store is written, this computer's file in the folder included, leaves the accounts as they were.
    // A merge that removes accounts keeps the list before in a "before-sync-removal-*" backup first;
    // one that removes most of the list goes ahead only when `approve` (when given) says so, and
    // otherwise changes nothing and reports `held`.
    SyncReport mergeOnce(const RemovalApproval& approve = {});

    const SyncFolder& folder() const { return m_folder; }

    // Whether the data directory has never merged with a folder.
    static bool isFirstMerge(const QString& dataDirectory);
    // Before a first merge into a non-empty list: that list as an encrypted backup (under the sync
    // password) in the data directory. Its path, or nothing when there was nothing to keep.
    // Throws EncryptedBackupError, CryptoError or FileError.
    static std::optional<QString> backUpBeforeFirstMerge(const QString& dataDirectory, const QList<Account>& accounts,
                                                         const QString& password);

private:
    // The other computers' records; a file that cannot be used is reported in `report` and left out.
    QList<QList<SyncRecord>> readOthers(const QString& device, HybridClock& clock, SyncReport& report) const;
    // Writes the removal backup and drops the oldest ones. Its path.
    QString backUpBeforeRemoval(const QList<Account>& accounts) const;

    AccountStore& m_store;
    QString m_dataDirectory;
    SyncFolder m_folder;
    QByteArray m_key;
    WallClock m_wallClock;
};

} // namespace corvane
