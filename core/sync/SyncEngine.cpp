#include "sync/SyncEngine.h"

#include "formats/EncryptedBackup.h"
#include "storage/FileStorage.h"
#include "sync/SyncMerge.h"
#include "sync/SyncState.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace corvane {

SyncEngine::SyncEngine(AccountStore& store, QString dataDirectory, SyncFolder folder, QByteArray key,
                       WallClock wallClock)
    : m_store(store), m_dataDirectory(std::move(dataDirectory)), m_folder(std::move(folder)), m_key(std::move(key)),
      m_wallClock(wallClock ? std::move(wallClock) : WallClock([] { return QDateTime::currentMSecsSinceEpoch(); })) {}

SyncReport SyncEngine::mergeOnce() {
    // A folder that is gone, or set up again under another password, changes nothing here.
    if (!m_folder.accepts(m_key))
        throw SyncError(SyncError::Kind::wrongPassword);
    SyncState state = SyncState::load(m_dataDirectory);
    HybridClock clock(state.device(), state.clock());
    const QList<Account> before = m_store.accounts();
    const SyncState::LocalChanges local = state.recordLocalChanges(before, clock, m_wallClock());

    SyncReport report;
    report.localChanges = local.changed;
    report.emptiedList = local.emptiedList;
    report.computers = 1;
    QList<QList<SyncRecord>> sources{local.records};
    for (const QString& device : m_folder.devices()) {
        if (device == state.device())
            continue;
        try {
            QList<SyncRecord> records = m_folder.read(device, m_key);
            for (const SyncRecord& record : records)
                clock.observe(record.stamp);
            sources.append(std::move(records));
            ++report.computers;
        } catch (const SyncError& error) {
            report.skipped.append(tr("%1：%2").arg(SyncFolder::deviceFileName(device), error.description()));
        }
    }

    const SyncMerge::Result merged = SyncMerge::merge(sources, [&] { return clock.tick(m_wallClock()); });
    report.accounts = int(merged.accounts.size());
    report.renamed = merged.renamed;
    report.duplicates = merged.duplicates;
    // This computer's file before anything here: a folder that cannot take it (a full disk) leaves the
    // accounts as they were, and the next merge finds the same local changes again. Rewriting an
    // unchanged file would only make the other computers merge again, and again.
    bool unchanged = false;
    try {
        unchanged = m_folder.read(state.device(), m_key) == merged.records;
    } catch (const SyncError&) {
    }
    if (!unchanged) {
        m_folder.write(state.device(), merged.records, m_key);
        report.wroteFile = true;
    }
    // The list before the state: a state that ran ahead of it would take the old list for a newer local change.
    if (merged.accounts != before) {
        m_store.replaceAll(merged.accounts);
        report.listChanged = true;
    }
    state.adopt(merged.records, clock.last());
    state.setStatus({m_wallClock(), report.computers, report.skipped});
    state.save(m_dataDirectory);
    return report;
}

bool SyncEngine::isFirstMerge(const QString& dataDirectory) {
    return !QFileInfo::exists(QDir(dataDirectory).filePath(QLatin1String(SyncState::fileName)));
}

std::optional<QString> SyncEngine::backUpBeforeFirstMerge(const QString& dataDirectory, const QList<Account>& accounts,
                                                          const QString& password) {
    if (accounts.isEmpty() || !isFirstMerge(dataDirectory))
        return std::nullopt;
    const QString path = QDir(dataDirectory)
                             .filePath(QStringLiteral("before-sync-") + FileStorage::timestamp(now()) +
                                       QLatin1Char('.') + QLatin1String(EncryptedBackup::fileExtension));
    EncryptedBackup::write(EncryptedBackup::seal(accounts, password), path);
    return path;
}

} // namespace corvane
