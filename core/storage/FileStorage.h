#pragma once

#include "Clock.h"
#include "Error.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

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

// Replaces the file atomically (temporary file, fsync, rename, fsync of the folder), then sets
// mode 0600. Throws FileError; a failed chmod is raised although the new content is in place.
void writeProtected(const QByteArray& bytes, const QString& path);

// The whole file. Throws UnreadableDataFileError, also when nothing is there or it is a folder.
QByteArray read(const QString& path);

// The whole file, or nothing when no file system item is at path (a broken symbolic link counts
// as one: it is not ours to replace silently). Throws UnreadableDataFileError, also for a folder.
std::optional<QByteArray> readExisting(const QString& path);

// Creates the folder and its missing parents, each new one with mode 0700. Throws FileError.
void makeDirectory(const QString& path);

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
