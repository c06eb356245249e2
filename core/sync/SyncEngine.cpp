#include "sync/SyncEngine.h"

#include "formats/EncryptedBackup.h"
#include "storage/FileStorage.h"
#include "sync/SyncMerge.h"
#include "sync/SyncState.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace corvane {

SyncEngine::SyncEngine(AccountStore& store, QString dataDirectory, SyncFolder folder, QByteArray key,
                       WallClock wallClock)
    : m_store(store), m_dataDirectory(std::move(dataDirectory)), m_folder(std::move(folder)), m_key(std::move(key)),
      m_wallClock(wallClock ? std::move(wallClock) : WallClock([] { return QDateTime::currentMSecsSinceEpoch(); })) {}

namespace {

// Stamps that would run this computer's clock towards the end of what a reader takes. Throws SyncError
// naming the computer that made the stamp.
void requirePlausible(const QList<SyncRecord>& records, int64_t wallMilliseconds) {
    for (const SyncRecord& record : records) {
        if (record.stamp.time > wallMilliseconds + SyncStamp::maximumLead)
            throw SyncError(SyncError::Kind::futureStamp, record.stamp.device);
        if (record.stamp.counter > SyncStamp::maximumCounter)
            throw SyncError(SyncError::Kind::counterTooLarge, record.stamp.device);
    }
}

// The accounts of `before` the merge leaves out, by the computer whose deletion won. An account kept
// once because it was added twice is not removed: its name and URL stay.
SyncRemoval removalOf(const QList<Account>& before, const SyncMerge::Result& merged) {
    QSet<QUuid> kept;
    QSet<QPair<QString, QString>> contents;
    for (const Account& account : merged.accounts) {
        kept.insert(account.id);
        contents.insert({account.name, account.url});
    }
    QHash<QUuid, QString> deletedBy;
    for (const SyncRecord& record : merged.records) {
        if (record.deleted)
            deletedBy.insert(record.id, record.stamp.device);
    }
    SyncRemoval removal;
    removal.listSize = int(before.size());
    for (const Account& account : before) {
        if (kept.contains(account.id) || contents.contains({account.name, account.url}))
            continue;
        removal.accounts.append(account);
        ++removal.byComputer[deletedBy.value(account.id)];
    }
    return removal;
}

} // namespace

QString SyncRemoval::question() const {
    return SyncEngine::tr("这次同步会删除 %n 条记录，超过本机列表（%1 条）的一半。", nullptr, int(accounts.size()))
        .arg(listSize);
}

QStringList SyncRemoval::lines() const {
    QStringList result;
    for (auto it = byComputer.cbegin(); it != byComputer.cend(); ++it)
        result.append(SyncEngine::tr("%n 条记录被电脑 %1 删除。", nullptr, it.value()).arg(it.key()));
    return result;
}

SyncReport SyncEngine::mergeOnce(const RemovalApproval& approve) {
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
    const QList<QList<SyncRecord>> sources =
        QList<QList<SyncRecord>>{local.records} + readOthers(state.device(), clock, report);

    const SyncMerge::Result merged = SyncMerge::merge(sources, [&] { return clock.tick(m_wallClock()); });
    report.accounts = int(merged.accounts.size());
    report.renamed = merged.renamed;
    report.duplicates = merged.duplicates;
    report.removal = removalOf(before, merged);
    if (report.removal.isMostOfTheList() && approve && !approve(report.removal)) {
        report.held = true;
        return report;
    }
    // Another computer's deletions are the one change that loses data here: the list before them first.
    if (!report.removal.isEmpty())
        report.backup = backUpBeforeRemoval(before);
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

QList<QList<SyncRecord>> SyncEngine::readOthers(const QString& device, HybridClock& clock, SyncReport& report) const {
    QList<QList<SyncRecord>> sources;
    for (const QString& other : m_folder.devices()) {
        if (other == device)
            continue;
        try {
            QList<SyncRecord> records = m_folder.read(other, m_key);
            requirePlausible(records, m_wallClock());
            for (const SyncRecord& record : records)
                clock.observe(record.stamp);
            sources.append(std::move(records));
            ++report.computers;
        } catch (const SyncError& error) {
            report.skipped.append(tr("%1：%2").arg(SyncFolder::deviceFileName(other), error.description()));
        }
    }
    return sources;
}

QString SyncEngine::backUpBeforeRemoval(const QList<Account>& accounts) const {
    const QDir directory(m_dataDirectory);
    const QString prefix = QStringLiteral("before-sync-removal-");
    const QString extension = QLatin1Char('.') + QLatin1String(EncryptedBackup::fileExtension);
    // Sealed under the sync key with the folder's salt and count: it opens with the sync password, as
    // the first merge's backup does, although the password itself is not at hand here.
    const SyncFolder::Parameters parameters = m_folder.parameters();
    const QByteArray sealed =
        EncryptedBackup::sealWithKey(EncryptedBackup::payload(accounts), m_key, parameters.salt, parameters.iterations);
    const QString stem = prefix + FileStorage::timestamp(double(m_wallClock()) / 1000);
    QString path = directory.filePath(stem + extension);
    for (int i = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++i)
        path = directory.filePath(stem + QLatin1Char('-') + QString::number(i) + extension);
    EncryptedBackup::write(sealed, path);

    // Names without the extension sort by time (a second backup of one second has "-2" added); the
    // oldest beyond the kept number go.
    QStringList backups = directory.entryList({prefix + QLatin1Char('*') + extension}, QDir::Files);
    std::sort(backups.begin(), backups.end(), [&](const QString& a, const QString& b) {
        return a.chopped(extension.size()) < b.chopped(extension.size());
    });
    for (qsizetype i = 0; i + keptRemovalBackups < backups.size(); ++i)
        QFile::remove(directory.filePath(backups[i]));
    return path;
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
