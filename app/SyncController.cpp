#include "SyncController.h"

#include "DesktopServices.h"
#include "accounts/AccountStore.h"
#include "settings/SettingsStore.h"
#include "sync/SyncEngine.h"
#include "sync/SyncKeyStore.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>

namespace corvane {

SyncController::SyncController(DesktopServices& desktop, AccountStore& store, SettingsStore& settings,
                               QString dataDirectory, std::shared_ptr<SecretItems> keys, QObject* parent)
    : QObject(parent), m_desktop(desktop), m_store(store), m_settings(settings),
      m_dataDirectory(std::move(dataDirectory)), m_keys(std::move(keys)) {
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(debounceMilliseconds);
    connect(&m_debounce, &QTimer::timeout, this, &SyncController::merge);
    m_retry.setSingleShot(true);
    m_retry.setInterval(retryMilliseconds);
    // Without a key the start failed (a locked keyring, a folder not there): that is what is tried again.
    connect(&m_retry, &QTimer::timeout, this, [this] { m_key ? merge() : start(); });
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &SyncController::scheduleMerge);
    // Told with the store locked, on the main thread where every change is made: the merge is only
    // queued from there. The merge's own change of the list is no reason for another one.
    QPointer<SyncController> self(this);
    m_listener = m_store.addChangeListener([self] {
        if (!self || self->m_merging)
            return;
        QMetaObject::invokeMethod(
            self.get(),
            [self] {
                if (self)
                    self->scheduleMerge();
            },
            Qt::QueuedConnection);
    });
    m_status = tr("未开启同步");
}

SyncController::~SyncController() {
    m_store.removeChangeListener(m_listener);
}

QString SyncController::folder() const {
    return m_settings.syncFolder();
}

bool SyncController::needsNewPassword(const QString& folder) {
    return !QFileInfo::exists(QDir(folder).filePath(QLatin1String(SyncFolder::folderFileName)));
}

QString SyncController::statusLine() const {
    return m_status;
}

void SyncController::start() {
    const QString path = folder();
    if (path.isEmpty())
        return;
    try {
        const SyncFolder syncFolder(path);
        m_key = SyncKeyStore(m_keys, m_dataDirectory).read(syncFolder.parameters().salt);
        if (!m_key) {
            m_status = tr("需要输入同步密码才能继续同步。");
            emit statusChanged();
            return;
        }
    } catch (const Error& error) {
        // A folder that is not there yet (a disk not mounted) or a locked keyring: try again later.
        fail(error);
        emit statusChanged();
        return;
    }
    merge();
}

void SyncController::setRetryInterval(int milliseconds) {
    m_retry.setInterval(milliseconds);
}

void SyncController::fail(const Error& error) {
    m_status = tr("同步出错：%1").arg(error.description());
    // One alert per cause; the status line keeps the latest, and the merge is retried.
    if (m_failure != error.description())
        showAlert(m_desktop, tr("同步失败"), error.description() + QLatin1Char('\n') + tr("本机的记录没有改动。"));
    m_failure = error.description();
    m_retry.start();
}

void SyncController::enable(const QString& folder, const QString& password) {
    const SyncFolder syncFolder(folder);
    const QByteArray key = needsNewPassword(folder) ? syncFolder.create(password) : syncFolder.unlock(password);
    // The list as it was before other computers' changes come in.
    SyncEngine::backUpBeforeFirstMerge(m_dataDirectory, m_store.accounts(), password);
    try {
        SyncKeyStore(m_keys, m_dataDirectory).write(syncFolder.parameters().salt, key);
    } catch (const KeychainError&) {
        // Merging works while the program runs; the password is asked again after a restart.
    }
    // Another folder than before: its changes are the ones to watch.
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
    m_settings.setSyncFolder(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
    m_key = key;
    merge();
}

void SyncController::stop() {
    m_debounce.stop();
    m_retry.stop();
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
    m_key.reset();
    m_failure.reset();
    try {
        SyncKeyStore(m_keys, m_dataDirectory).forget();
    } catch (const KeychainError&) {
    }
    m_settings.setSyncFolder({});
    m_status = tr("未开启同步");
    emit statusChanged();
}

void SyncController::mergeNow() {
    m_declined.clear();
    merge();
}

bool SyncController::askToRemove(const SyncRemoval& removal) {
    Alert alert;
    alert.message = tr("要删除其他电脑删掉的记录吗？");
    alert.informative = (QStringList{removal.question()} + removal.lines()).join(QLatin1Char('\n')) +
                        QLatin1Char('\n') + tr("删除前，本机的记录列表会先加密备份。");
    alert.buttons = {tr("删除"), tr("暂不同步")};
    return m_desktop.runAlert(alert).button == firstButton;
}

void SyncController::scheduleMerge() {
    if (m_key)
        m_debounce.start();
}

void SyncController::watchFolder() {
    const QString path = folder();
    if (!path.isEmpty() && !m_watcher.directories().contains(path) && QFileInfo(path).isDir())
        m_watcher.addPath(path);
}

void SyncController::merge() {
    m_debounce.stop();
    m_retry.stop();
    if (!m_key || m_merging)
        return;
    m_merging = true;
    const auto idsOf = [](const SyncRemoval& removal) {
        QSet<QUuid> ids;
        for (const Account& account : removal.accounts)
            ids.insert(account.id);
        return ids;
    };
    try {
        SyncEngine engine(m_store, m_dataDirectory, SyncFolder(folder()), *m_key);
        const auto approve = [&](const SyncRemoval& removal) { return idsOf(removal) == m_approved; };
        SyncReport report = engine.mergeOnce(approve);
        // Asked outside the merge, which then runs again: the list may change while the question is open.
        if (report.held && idsOf(report.removal) != m_declined) {
            if (askToRemove(report.removal)) {
                m_approved = idsOf(report.removal);
                report = engine.mergeOnce(approve);
                m_approved.clear();
            } else {
                m_declined = idsOf(report.removal);
            }
        }
        m_merging = false;
        m_failure.reset();
        if (report.held) {
            m_status =
                tr("同步已暂停：%1\n本机的记录没有改动。点「立即同步」可再次确认。").arg(report.removal.question());
            watchFolder();
            emit statusChanged();
            return;
        }
        m_declined.clear();
        const QString time = QLocale::system().toString(QDateTime::currentDateTime().time(), QLocale::ShortFormat);
        m_status = tr("上次同步：%1，%2，%3")
                       .arg(time, tr("%n 台电脑", nullptr, int(report.computers)),
                            tr("%n 条记录", nullptr, int(report.accounts)));
        for (const QString& line : report.removal.lines())
            m_status += QLatin1Char('\n') + line;
        if (report.backup)
            m_status += QLatin1Char('\n') + tr("合并前的记录已加密备份到 %1（密码是同步密码）。").arg(*report.backup);
        if (!report.skipped.isEmpty())
            m_status += QLatin1Char('\n') + tr("已跳过 %1").arg(report.skipped.join(QLatin1Char('\n')));
        watchFolder();
        if (report.listChanged)
            emit accountsChanged();
    } catch (const Error& error) {
        m_merging = false;
        fail(error);
    }
    emit statusChanged();
}

} // namespace corvane
