#include "storage/FileStorage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

FileError FileError::fromErrno(const QString& path, int error) {
    return FileError(path, reasonFor(error));
}

// The C library words its errors in the process's locale, not in the interface language the user chose.
QString FileError::reasonFor(int error) {
    switch (error) {
    case ENOENT:
        return tr("文件或文件夹不存在。");
    case EACCES:
    case EPERM:
        return tr("没有权限。");
    case EISDIR:
        return tr("这是一个文件夹。");
    case ENOTDIR:
        return tr("路径中有一项不是文件夹。");
    case ENOSPC:
    case EDQUOT:
        return tr("磁盘空间不足。");
    case EROFS:
        return tr("文件系统是只读的。");
    case EEXIST:
        return tr("同名的文件已经存在。");
    case EIO:
        return tr("读写磁盘时出错。");
    case ENAMETOOLONG:
        return tr("文件名太长。");
    case ELOOP:
        return tr("符号链接太多层。");
    case EMFILE:
    case ENFILE:
        return tr("打开的文件太多。");
    case EBUSY:
    case ETXTBSY:
        return tr("文件正被占用。");
    case EXDEV:
        return tr("不能跨文件系统移动。");
    default:
        return tr("系统错误 %1（%2）。").arg(error).arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}

QString FileError::description() const {
    return tr("无法写入 %1：%2").arg(QFileInfo(m_path).fileName(), m_reason);
}

QString UnreadableDataFileError::description() const {
    return tr("无法读取 %1：%2").arg(QFileInfo(m_file).fileName(), m_underlying);
}

namespace {

bool writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

void FileStorage::writeProtected(const QByteArray& bytes, const QString& path) {
    const QFileInfo info(path);
    const QByteArray directory = QFile::encodeName(info.absolutePath());
    const QByteArray destination = QFile::encodeName(info.absoluteFilePath());
    // A dot file beside the destination, so the rename stays on one file system.
    QByteArray temporary = directory + "/." + QFile::encodeName(info.fileName()) + ".XXXXXX";

    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        throw FileError::fromErrno(path, errno);
    // The lock tells a live write from the leftover of a killed one (removeLeftovers); the mode is
    // set before the rename, so a failure reported here always means the destination is unchanged.
    if (::flock(fd, LOCK_EX) != 0 || ::fchmod(fd, 0600) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        throw FileError::fromErrno(path, error);
    }
    if (::close(fd) != 0 || ::rename(temporary.constData(), destination.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        throw FileError::fromErrno(path, error);
    }
    // The rename is durable only once the folder's entry is on disk.
    const int dirfd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
        ::fsync(dirfd);
        ::close(dirfd);
    }
}

void FileStorage::removeLeftovers(const QString& directory, const QStringList& names) {
    QStringList patterns;
    for (const QString& name : names)
        patterns.append(QLatin1Char('.') + name + QStringLiteral(".??????"));
    const QDir folder(directory);
    for (const QString& leftover : folder.entryList(patterns, QDir::Files | QDir::Hidden | QDir::System)) {
        const QByteArray file = QFile::encodeName(folder.filePath(leftover));
        const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        // A write still in progress holds the lock; a killed one released it with its process.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(file.constData());
        ::close(fd);
    }
}

namespace {

QString tooLarge(qint64 maxBytes) {
    return QCoreApplication::translate("FileStorage", "文件超过 %1 MB，太大了。").arg(maxBytes / (1024 * 1024));
}

// The rest of the open file, which it closes. Throws UnreadableDataFileError.
QByteArray readToEnd(int fd, const QString& path, qint64 maxBytes) {
    QByteArray bytes;
    char chunk[65536];
    // Until a read finds nothing: a device such as /dev/zero reports a size of 0 and never ends.
    while (bytes.size() <= maxBytes) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            const int error = errno;
            ::close(fd);
            throw UnreadableDataFileError(path, FileError::reasonFor(error));
        }
        if (count == 0)
            break;
        bytes.append(chunk, count);
    }
    ::close(fd);
    if (bytes.size() > maxBytes)
        throw UnreadableDataFileError(path, tooLarge(maxBytes));
    return bytes;
}

} // namespace

QByteArray FileStorage::read(const QString& path, qint64 maxBytes) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw UnreadableDataFileError(path, FileError::reasonFor(errno));
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        throw UnreadableDataFileError(path, FileError::reasonFor(EISDIR));
    }
    return readToEnd(fd, path, maxBytes);
}

std::optional<QByteArray> FileStorage::readForeign(const QString& path, qint64 maxBytes) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // A broken symbolic link is something there, not a missing file.
        if (error == ENOENT && !QFileInfo(path).isSymLink())
            return std::nullopt;
        throw UnreadableDataFileError(path, FileError::reasonFor(error));
    }
    struct stat info {};
    QString refused;
    if (::fstat(fd, &info) != 0)
        refused = FileError::reasonFor(errno);
    else if (!S_ISREG(info.st_mode))
        refused = QCoreApplication::translate("FileStorage", "它不是普通文件。");
    else if (info.st_size > maxBytes)
        refused = tooLarge(maxBytes);
    if (!refused.isEmpty()) {
        ::close(fd);
        throw UnreadableDataFileError(path, refused);
    }
    // To the end rather than to st_size: the file may grow while it is read, and stays capped.
    return readToEnd(fd, path, maxBytes);
}

std::optional<QByteArray> FileStorage::readExisting(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    return read(path);
}

bool FileStorage::makeDirectory(const QString& path) {
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString current;
    bool created = false;
    for (const QString& component : absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current += QLatin1Char('/') + component;
        created = ::mkdir(QFile::encodeName(current).constData(), 0700) == 0;
        if (!created && errno != EEXIST)
            throw FileError::fromErrno(current, errno);
        if (created)
            setMode(current, 0700);
    }
    if (!QFileInfo(absolute).isDir())
        throw FileError::fromErrno(absolute, ENOTDIR);
    return created;
}

void FileStorage::setMode(const QString& path, mode_t mode) {
    if (::chmod(QFile::encodeName(path).constData(), mode) != 0)
        throw FileError::fromErrno(path, errno);
}

void FileStorage::moveAside(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray destination = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, destination.constData(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS)
        throw FileError::fromErrno(from, errno);
    // A file system without the flag: check, then rename.
    struct stat info {};
    if (::lstat(destination.constData(), &info) == 0)
        throw FileError::fromErrno(from, EEXIST);
    if (std::rename(source.constData(), destination.constData()) != 0)
        throw FileError::fromErrno(from, errno);
}

QString FileStorage::keptCopy(const QString& path) {
    return path + QStringLiteral(".unreadable-") + timestamp(now());
}

QString FileStorage::timestamp(Instant at) {
    const auto milliseconds = std::isfinite(at) ? qint64(std::floor(at * 1000.0)) : 0;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime();
    return QLocale::c().toString(local, QStringLiteral("yyyyMMdd-HHmmss"));
}

} // namespace corvane
