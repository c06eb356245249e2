#pragma once

#include "accounts/AccountStore.h"
#include "sync/SyncFolder.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace corvane {

struct SyncReport {
    int accounts = 0;     // in the list after the merge
    int computers = 0;    // whose files were used, this one included
    QStringList skipped;  // "file: reason" for each file that could not be used
    int localChanges = 0; // changes of this list stamped by this merge
    bool listChanged = false;
    int renamed = 0;
    int duplicates = 0;
    bool emptiedList = false; // an empty list was refilled from the folder rather than emptying it
    bool wroteFile = false;   // this computer's file changed (an unchanged one is left alone)
};

// One merge between the account store of a data directory and a sync folder: stamps the local
// changes, reads every other computer's file (skipping, never deleting for, those it cannot use),
// merges, applies the result to the store, and writes this computer's file.
class SyncEngine {
    Q_DECLARE_TR_FUNCTIONS(SyncEngine)
public:
    using WallClock = std::function<int64_t()>; // milliseconds since 1970

    SyncEngine(AccountStore& store, QString dataDirectory, SyncFolder folder, QByteArray key, WallClock wallClock = {});

    // Throws SyncError (the folder, or a key that does not fit it), UnreadableDataFileError (the sync
    // state), FileError, CryptoError or the store's errors. Whatever fails before the store is
    // written, this computer's file in the folder included, leaves the accounts as they were.
    SyncReport mergeOnce();

    const SyncFolder& folder() const { return m_folder; }

    // Whether the data directory has never merged with a folder.
    static bool isFirstMerge(const QString& dataDirectory);
    // Before a first merge into a non-empty list: that list as an encrypted backup (under the sync
    // password) in the data directory. Its path, or nothing when there was nothing to keep.
    // Throws EncryptedBackupError, CryptoError or FileError.
    static std::optional<QString> backUpBeforeFirstMerge(const QString& dataDirectory, const QList<Account>& accounts,
                                                         const QString& password);

private:
    AccountStore& m_store;
    QString m_dataDirectory;
    SyncFolder m_folder;
    QByteArray m_key;
    WallClock m_wallClock;
};

} // namespace corvane
