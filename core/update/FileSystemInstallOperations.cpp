/*
 * Carries out the file and process steps of an installation: removing, copying, moving, trashing
 * and launching bundles. The static functions build the callbacks that a creator can hand to the
 * constructor, and the overrides do the work on disk themselves. Failures of the underlying calls
 * are turned into UpdateError with the path or reason in the text. Moving an item back out of the
 * Trash is also handled, since move drops the record that moveToTrash leaves behind.
 */
#include "update/FileSystemInstallOperations.h"

#include "data/DataCheck.h"
#include "data/PropertyList.h"
#include "storage/FileStorage.h"
#include "update/Ditto.h"
#include "update/UpdateError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace corvane {

namespace {

namespace fs = std::filesystem;

QString reasonFor(const QString& path, int error) {
    return path + QStringLiteral(": ") + FileError::reasonFor(error);
}

// Uses lstat, so a symbolic link counts as present even when its target is gone.
bool exists(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// Restoring an item from the Trash: its .trashinfo record would otherwise describe a file that is gone.
void forgetTrashRecord(const QString& from) {
    const QFileInfo item(from);
    // For /home/u/.local/share/Trash/files/App the parent is "files" and the folder above it
    // "Trash", so info/App.trashinfo is removed. Any other layout returns early and nothing is
    // touched.
    QDir files = item.dir();
    QDir trash = files;
    if (files.dirName() != QLatin1String("files") || !trash.cdUp() ||
        !(trash.dirName() == QLatin1String("Trash") || trash.dirName().startsWith(QLatin1String(".Trash"))))
        return;
    QFile::remove(trash.filePath(QStringLiteral("info/") + item.fileName() + QStringLiteral(".trashinfo")));
}

} // namespace

QString FileSystemInstallOperations::moveToTrash(const QString& path) {
    // The home Trash lives in the data folder, which a fresh account may not have yet.
    try {
        FileStorage::makeDirectory(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    } catch (const FileError&) {
        // The move reports what is wrong.
    }
    QFile item(path);
    if (!item.moveToTrash())
        throw UpdateError::fileOperation(path + QStringLiteral(": ") + item.errorString());
    // After a successful move QFile takes on the item's new path. Without a new path the caller
    // could not find the item to bring it back, so that counts as a failure.
    if (item.fileName().isEmpty() || item.fileName() == path)
        throw UpdateError::fileOperation(QStringLiteral("trash: ") + path);
    return item.fileName();
}

FileSystemInstallOperations::BundleCheck FileSystemInstallOperations::dataCheck(const QString& expectedStorage,
                                                                                double timeout) {
    // Captures by value, because the callback runs after this function has returned. A timeout
    // keeps its own kind of UpdateError, so that callers can tell it from a check that failed.
    return [expectedStorage, timeout](const QString& bundle) {
        try {
            DataCheck::run(bundle, expectedStorage, timeout);
        } catch (const DataCheckError& error) {
            if (error.kind() == DataCheckError::Kind::dataCheckTimedOut)
                throw UpdateError::dataCheckTimedOut();
            throw UpdateError::dataCheck(error.message());
        }
    };
}

FileSystemInstallOperations::Launch FileSystemInstallOperations::launchAfterExit(int64_t waitFor) {
    return [waitFor](const QString& bundle, const QStringList& arguments) {
        const std::optional<QVariantMap> info =
            PropertyList::readDictionary(QDir(bundle).filePath(QStringLiteral("Contents/Info.plist")));
        const QVariant name = info ? info->value(QStringLiteral("CFBundleExecutable")) : QVariant();
        const QString executableName = name.typeId() == QMetaType::QString ? name.toString() : QString();
        // The name comes from the bundle's own plist. A slash in it could lead out of
        // Contents/MacOS.
        if (executableName.isEmpty() || executableName.contains(QLatin1Char('/')))
            throw UpdateError::launchFailed(QStringLiteral("CFBundleExecutable"));
        const QString executable = QDir(bundle).filePath(QStringLiteral("Contents/MacOS/") + executableName);
        // The shell cannot report a failed exec once this process is gone: find out now.
        if (!QFileInfo(executable).isFile() || !QFileInfo(executable).isExecutable())
            throw UpdateError::launchFailed(reasonFor(executable, QFileInfo::exists(executable) ? EACCES : ENOENT));
        // kill -0 sends no signal and only tests whether the process can be signalled. Only the
        // number waitFor is put into the script text; the program and its arguments arrive as $0
        // and "$@", so spaces and quotes in them need no escaping.
        const QString script =
            QStringLiteral("while kill -0 %1 2>/dev/null; do sleep 0.2; done; exec \"$0\" \"$@\"").arg(waitFor);
        QProcess process;
        process.setProgram(QStringLiteral("/bin/sh"));
        process.setArguments(QStringList{QStringLiteral("-c"), script, executable} + arguments);
        process.setStandardInputFile(QProcess::nullDevice());
        if (!process.startDetached())
            throw UpdateError::launchFailed(process.errorString());
    };
}

void FileSystemInstallOperations::removeIfPresent(const QString& path) {
    if (!exists(path))
        return;
    const fs::path item(QFile::encodeName(path).toStdString());
    std::error_code error;
    // Read-only folders inside a bundle would stop the removal half-way.
    if (fs::is_directory(fs::symlink_status(item, error))) {
        // The folder itself comes first, since it must be readable before the iterator can open
        // it. The iterator enters a subfolder only on the next increment, by which time the loop
        // has opened that one up as well.
        fs::permissions(item, fs::perms::owner_all, fs::perm_options::add, error);
        for (auto it = fs::recursive_directory_iterator(item, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_directory() && !it->is_symlink())
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
        }
    }
    // Trouble with the permissions is not reported by itself: whether remove_all succeeds decides.
    error.clear();
    fs::remove_all(item, error);
    if (error)
        throw UpdateError::fileOperation(reasonFor(path, error.value()));
}

void FileSystemInstallOperations::copy(const QString& bundle, const QString& destination) {
    Ditto::copy(bundle, destination);
}

void FileSystemInstallOperations::move(const QString& from, const QString& to) {
    // Never over something: a rename would silently replace a file or an empty folder at to.
    const QByteArray source = QFile::encodeName(from);
    const QByteArray destination = QFile::encodeName(to);
    int result = ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, destination.constData(), RENAME_NOREPLACE);
    // errno means something only right after the failed call, so nothing may be placed between the
    // two.
    if (result != 0 && errno == EINVAL) {
        // A file system without RENAME_NOREPLACE: check first, then rename.
        if (exists(to))
            throw UpdateError::fileOperation(reasonFor(to, EEXIST));
        result = ::rename(source.constData(), destination.constData());
    }
    // Covers both kinds of rename. Neither can cross file systems: that fails with EXDEV, and no
    // copy is tried instead.
    if (result != 0)
        throw UpdateError::fileOperation(reasonFor(to, errno));
    forgetTrashRecord(from);
}

} // namespace corvane
