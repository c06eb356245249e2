#pragma once

#include "Clock.h"
#include "Error.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <limits>
#include <optional>
#include <sys/types.h>

namespace corvane {

// A file operation that failed, with the system's reason.
class FileError : public Error {
    Q_DECLARE_TR_FUNCTIONS(FileError)
public:
    FileError(QString path, QString reason) : m_path(std::move(path)), m_reason(std::move(reason)) {}
    // The error of the last failed system call (errno) on path.
    static FileError fromErrno(const QString& path, int error);
    // A system error number in the interface language.
    static QString reasonFor(int error);

    const QString& path() const { return m_path; }
    const QString& reason() const { return m_reason; }
    QString description() const override;

private:
    QString m_path;
    QString m_reason;
};

// A data file exists but cannot be read or decoded. Readers raise it and never repair the file.
class UnreadableDataFileError : public Error {
    Q_DECLARE_TR_FUNCTIONS(UnreadableDataFileError)
public:
    UnreadableDataFileError(QString file, QString underlying)
        : m_file(std::move(file)), m_underlying(std::move(underlying)) {}

    const QString& file() const { return m_file; }
    // The description of the read or decode error.
    const QString& underlying() const { return m_underlying; }
    QString description() const override;

private:
    QString m_file;
    QString m_underlying;
};

namespace FileStorage {

// Replaces the file atomically with mode 0600 (temporary file, fsync, rename, fsync of the folder).
// Throws FileError, and then the file is as it was.
void writeProtected(const QByteArray& bytes, const QString& path);

// Deletes the temporary files that writeProtected left beside any of `names` when its process was
// killed (each may hold a full copy of secrets); those of writes still running are left alone.
void removeLeftovers(const QString& directory, const QStringList& names);

// The whole file. Throws UnreadableDataFileError, also when nothing is there, it is a folder or
// it holds more than maxBytes (read no further, so a device or a huge file cannot fill the memory).
QByteArray read(const QString& path, qint64 maxBytes = std::numeric_limits<qint64>::max());

// A file other people's programs put in place (a shared folder): opened without waiting (a FIFO would
// hold the open until someone writes to it) and read only when it is a regular file of at most maxBytes.
// Nothing when no file system item is there. Throws UnreadableDataFileError.
std::optional<QByteArray> readForeign(const QString& path, qint64 maxBytes);

// The whole file, or nothing when no file system item is at path (a broken symbolic link counts
// as one: it is not ours to replace silently). Throws UnreadableDataFileError, also for a folder.
std::optional<QByteArray> readExisting(const QString& path);

// Creates the folder and its missing parents, each new one with mode 0700 whatever the umask;
// existing ones are left as they are. Whether the folder itself was created. Throws FileError.
bool makeDirectory(const QString& path);

// chmod; throws FileError.
void setMode(const QString& path, mode_t mode);

// Renames from to to, never replacing what is at to (an earlier kept copy of the same second).
// Throws FileError.
void moveAside(const QString& from, const QString& to);

// Where an unreadable file is moved aside: "{path}.unreadable-{timestamp of now}". Touches nothing.
QString keptCopy(const QString& path);

// Local time as "yyyyMMdd-HHmmss", always Gregorian ASCII digits.
QString timestamp(Instant at);

} // namespace FileStorage

} // namespace corvane
