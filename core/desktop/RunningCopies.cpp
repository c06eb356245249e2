/*
 * Marks the running copy of an identifier with a lock file that also records who holds it. claim
 * takes an exclusive flock, writes the process ID, bundle path and data directory as JSON, and
 * keeps the descriptor open until the destructor; find tests the lock and reads that record when
 * someone holds it. The lock, not the file's existence, means a copy is running, so a file left by
 * an ended process counts for nothing.
 */
#include "desktop/RunningCopies.h"

#include "storage/FileStorage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace corvane {

namespace {

QString safeName(const QString& identifier) {
    // The identifier comes from the bundle: keep it from naming another folder.
    QString name = identifier;
    // For example, "../x" becomes ".._x" here and "_.._x" below, a plain file name inside the
    // folder.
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
    if (m_lockDescriptor >= 0)
        ::close(m_lockDescriptor); // releases the lock
}

QString RunningCopies::lockPath(const QString& identifier) const {
    return QDir(m_directory).filePath(safeName(identifier) + QStringLiteral(".lock"));
}

QString RunningCopies::socketPath(const QString& identifier) const {
    return QDir(m_directory).filePath(safeName(identifier) + QStringLiteral(".socket"));
}

std::optional<RunningCopy> RunningCopies::find(const QString& identifier) const {
    const QByteArray path = QFile::encodeName(lockPath(identifier));
    const int descriptor = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return std::nullopt;
    // A lock we can take is held by nobody.
    const bool held = ::flock(descriptor, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    QByteArray bytes;
    if (held) {
        char buffer[4096];
        ssize_t count = 0;
        // Stops at 64 KiB: after sixteen full reads of 4096 bytes, the seventeenth is not
        // appended.
        while ((count = ::read(descriptor, buffer, sizeof buffer)) > 0 && bytes.size() < 64 * 1024)
            bytes.append(buffer, count);
    }
    ::close(descriptor);
    if (!held)
        return std::nullopt;

    // A record that cannot be parsed, such as one not written yet, gives process ID 0 and empty
    // paths, yet the copy is still reported.
    const QJsonObject record = QJsonDocument::fromJson(bytes).object();
    RunningCopy copy;
    copy.pid = int32_t(record.value(QLatin1String("pid")).toInteger());
    // flock also conflicts between two descriptors of one process, so our own claim shows up as
    // held and is left out here.
    if (copy.pid == int32_t(QCoreApplication::applicationPid()))
        return std::nullopt;
    copy.bundlePath = record.value(QLatin1String("bundlePath")).toString();
    copy.dataDirectory = record.value(QLatin1String("dataDirectory")).toString();
    return copy;
}

bool RunningCopies::claim(const QString& identifier, const QString& bundlePath, const QString& dataDirectory) {
    if (m_lockDescriptor >= 0)
        return false;
    QDir().mkpath(m_directory);
    const QString file = lockPath(identifier);
    const QByteArray path = QFile::encodeName(file);
    const auto fail = [&](int error) -> bool { throw FileError::fromErrno(file, error); };
    // Opened without O_TRUNC, because the file may hold the record of a running copy; it is
    // emptied only after the lock is ours. O_CLOEXEC keeps programs started later from inheriting
    // the descriptor and with it the lock.
    const int descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return fail(errno);
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(descriptor);
        // Held by another copy: not a failure of this one.
        return error == EWOULDBLOCK ? false : fail(error);
    }
    const QJsonObject record{{QStringLiteral("pid"), QCoreApplication::applicationPid()},
                             {QStringLiteral("bundlePath"), bundlePath},
                             {QStringLiteral("dataDirectory"), dataDirectory}};
    const QByteArray bytes = QJsonDocument(record).toJson(QJsonDocument::Compact);
    if (::ftruncate(descriptor, 0) != 0 ||
        ::pwrite(descriptor, bytes.constData(), size_t(bytes.size()), 0) != bytes.size()) {
        const int error = errno != 0 ? errno : EIO;
        ::close(descriptor);
        return fail(error);
    }
    // From here on the open descriptor is the claim; closing it would release the lock.
    m_lockDescriptor = descriptor;
    return true;
}

} // namespace corvane
