#include "storage/FileStorage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

FileError FileError::fromErrno(const QString& path, int error) {
    return FileError(path, QString::fromLocal8Bit(std::strerror(error)));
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
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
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
    if (::chmod(destination.constData(), 0600) != 0)
        throw FileError::fromErrno(path, errno);
}

QByteArray FileStorage::read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw UnreadableDataFileError(path, file.errorString());
    if (QFileInfo(path).isDir())
        throw UnreadableDataFileError(path, QCoreApplication::translate("FileStorage", "这是一个文件夹。"));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw UnreadableDataFileError(path, file.errorString());
    return bytes;
}

std::optional<QByteArray> FileStorage::readExisting(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    return read(path);
}

void FileStorage::makeDirectory(const QString& path) {
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString current;
    for (const QString& component : absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current += QLatin1Char('/') + component;
        const QByteArray encoded = QFile::encodeName(current);
        if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
            throw FileError::fromErrno(current, errno);
    }
    if (!QFileInfo(absolute).isDir())
        throw FileError::fromErrno(absolute, ENOTDIR);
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
