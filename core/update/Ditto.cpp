#include "update/Ditto.h"

#include "update/UpdateError.h"

#include <archive.h>
#include <archive_entry.h>

#include <QDir>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <system_error>

namespace corvane {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const QString& message) {
    throw UpdateError::fileOperation(QStringLiteral("ditto: ") + message);
}

// The entry's path as a list of components, or nothing when it is absolute or climbs out with "..".
std::optional<QStringList> safeComponents(const QString& path) {
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    QStringList components;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return std::nullopt;
        if (part != QLatin1String("."))
            components.append(part);
    }
    if (components.isEmpty())
        return std::nullopt;
    return components;
}

// Whether a relative link target, read from the link's folder, stays inside the unpacked tree.
bool staysInside(QStringList folder, const QString& target) {
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')))
        return false;
    for (const QString& part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("..")) {
            if (folder.isEmpty())
                return false;
            folder.removeLast();
        } else if (part != QLatin1String(".")) {
            folder.append(part);
        }
    }
    return true;
}

struct ReaderDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

QString errorOf(archive* a) {
    const char* text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QStringLiteral("error %1").arg(archive_errno(a));
}

void copyTree(const fs::path& from, const fs::path& to) {
    const fs::file_status status = fs::symlink_status(from);
    if (fs::is_symlink(status)) {
        fs::copy_symlink(from, to);
    } else if (fs::is_regular_file(status)) {
        fs::copy_file(from, to, fs::copy_options::none);
        fs::permissions(to, status.permissions() & fs::perms::mask);
    } else if (fs::is_directory(status)) {
        // Writable while it is filled; its own bits once it is complete.
        fs::create_directory(to);
        fs::permissions(to, fs::perms::owner_all);
        for (const fs::directory_entry& entry : fs::directory_iterator(from))
            copyTree(entry.path(), to / entry.path().filename());
        fs::permissions(to, status.permissions() & fs::perms::mask);
    } else {
        fail(QStringLiteral("not a file, folder or link: %1").arg(QString::fromStdString(from.string())));
    }
}

} // namespace

void Ditto::unzip(const QString& archivePath, const QString& folderPath) {
    const QString folder = QDir(folderPath).absolutePath();
    if (!QDir().mkpath(folder))
        fail(QStringLiteral("cannot create %1").arg(folder));

    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(), 1 << 16) != ARCHIVE_OK)
        fail(errorOf(reader.get()));

    std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_NO_OVERWRITE);

    // Paths written so far, so that a second entry cannot replace what the first one put there.
    QSet<QString> written;
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            fail(errorOf(reader.get()));

        const char* rawPath = archive_entry_pathname(entry);
        const QString path = rawPath ? QString::fromUtf8(rawPath) : QString();
        const std::optional<QStringList> components = safeComponents(path);
        if (!components)
            fail(QStringLiteral("unsafe path in the archive: %1").arg(path));

        const mode_t type = archive_entry_filetype(entry);
        const QString relative = components->join(u'/');
        if (written.contains(relative) && type != AE_IFDIR)
            fail(QStringLiteral("a second entry for %1").arg(path));
        written.insert(relative);
        const char* hardlink = archive_entry_hardlink(entry);
        if (hardlink) {
            const std::optional<QStringList> target = safeComponents(QString::fromUtf8(hardlink));
            if (!target)
                fail(QStringLiteral("link leaves the folder: %1").arg(path));
            archive_entry_set_hardlink(entry, QFile::encodeName(folder + u'/' + target->join(u'/')).constData());
        } else if (type == AE_IFLNK) {
            const char* rawTarget = archive_entry_symlink(entry);
            const QString target = rawTarget ? QString::fromUtf8(rawTarget) : QString();
            if (!staysInside(components->mid(0, components->size() - 1), target))
                fail(QStringLiteral("link leaves the folder: %1 -> %2").arg(path, target));
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            fail(QStringLiteral("not a file, folder or link: %1").arg(path));
        }

        // Absolute from here on: checked above, and the process's working folder is no business of ours.
        archive_entry_set_pathname(entry, QFile::encodeName(folder + u'/' + components->join(u'/')).constData());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            fail(QStringLiteral("%1: %2").arg(path, errorOf(writer.get())));
        if (archive_entry_size(entry) > 0 && !hardlink) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int read = ARCHIVE_OK;
            while ((read = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
                if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
                    fail(QStringLiteral("%1: %2").arg(path, errorOf(writer.get())));
            }
            if (read != ARCHIVE_EOF)
                fail(QStringLiteral("%1: %2").arg(path, errorOf(reader.get())));
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            fail(QStringLiteral("%1: %2").arg(path, errorOf(writer.get())));
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        fail(errorOf(writer.get()));
}

void Ditto::copy(const QString& source, const QString& destination) {
    const fs::path to(QFile::encodeName(destination).toStdString());
    std::error_code error;
    if (fs::exists(fs::symlink_status(to, error)))
        fail(QStringLiteral("%1 exists").arg(destination));
    try {
        copyTree(fs::path(QFile::encodeName(source).toStdString()), to);
    } catch (const fs::filesystem_error& e) {
        fail(QString::fromLocal8Bit(e.what()));
    }
}

} // namespace corvane
