#include "desktop/RunningCopies.h"

#include "storage/FileStorage.h"
#include "update/UpdateLaunchArguments.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QStandardPaths>

namespace corvane {

namespace {

QString safeName(const QString& identifier) {
    // The identifier comes from the bundle: keep it from naming another folder.
    QString name = identifier;
    for (QChar& c : name) {
        if (!(c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_')))
            c = QLatin1Char('_');
    }
    return name.startsWith(QLatin1Char('.')) ? QLatin1Char('_') + name : name;
}

} // namespace

RunningCopies::RunningCopies() : RunningCopies(defaultDirectory()) {}

QString RunningCopies::defaultDirectory() {
    // Without a runtime folder the user's cache folder is private enough for a lock.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) : runtime;
}

RunningCopies::RunningCopies(QString directory) : m_directory(std::move(directory)) {}

RunningCopies::~RunningCopies() {
    if (m_lock) {
        QFile::remove(m_claimedRecord);
        m_lock->unlock();
    }
}

QString RunningCopies::lockPath(const QString& identifier) const {
    return QDir(m_directory).filePath(safeName(identifier) + QStringLiteral(".lock"));
}

QString RunningCopies::recordPath(const QString& identifier) const {
    return QDir(m_directory).filePath(safeName(identifier) + QStringLiteral(".running"));
}

std::optional<RunningCopy> RunningCopies::find(const QString& identifier) const {
    // The lock names the process that holds it; a lock left by a crashed copy is stale.
    QLockFile lock(lockPath(identifier));
    qint64 holder = 0;
    QString host;
    QString application;
    if (!lock.getLockInfo(&holder, &host, &application))
        return std::nullopt;
    const auto pid = int32_t(holder);
    if (pid <= 0 || pid == int32_t(QCoreApplication::applicationPid()) || !UpdateLaunchArguments::processExists(pid))
        return std::nullopt;

    RunningCopy copy;
    copy.pid = pid;
    QFile record(recordPath(identifier));
    if (record.open(QIODevice::ReadOnly)) {
        const QJsonObject object = QJsonDocument::fromJson(record.read(64 * 1024)).object();
        if (object.value(QLatin1String("pid")).toInteger() == pid) {
            copy.bundlePath = object.value(QLatin1String("bundlePath")).toString();
            copy.dataDirectory = object.value(QLatin1String("dataDirectory")).toString();
        }
    }
    return copy;
}

bool RunningCopies::claim(const QString& identifier, const QString& bundlePath, const QString& dataDirectory) {
    if (m_lock)
        return false;
    QDir().mkpath(m_directory);
    auto lock = std::make_unique<QLockFile>(lockPath(identifier));
    lock->setStaleLockTime(0); // only a dead holder makes a lock stale, never its age
    if (!lock->tryLock(0))
        return false;
    const QJsonObject record{{QStringLiteral("pid"), QCoreApplication::applicationPid()},
                             {QStringLiteral("bundlePath"), bundlePath},
                             {QStringLiteral("dataDirectory"), dataDirectory}};
    try {
        FileStorage::writeProtected(QJsonDocument(record).toJson(QJsonDocument::Compact), recordPath(identifier));
    } catch (const std::exception&) {
        lock->unlock();
        return false;
    }
    m_lock = std::move(lock);
    m_claimedRecord = recordPath(identifier);
    return true;
}

} // namespace corvane
