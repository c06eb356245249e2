#include "update/Ditto.h"

#include "update/UpdateError.h"

#include <archive.h>
#include <archive_entry.h>

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <system_error>

namespace corvane {

namespace {

namespace fs = std::filesystem;

// What an archive may write before the signature of its content has been checked: a small zip can
// claim gigabytes or hundreds of thousands of entries. A package is a few files that compress to
// about a third; the floor leaves room for small packages of well-compressing files.
constexpr int64_t unpackedPerPackedByte = 8;
constexpr int64_t unpackedFloor = int64_t(64) << 20;
constexpr int64_t unpackedCeiling = int64_t(1) << 30;
constexpr int maxEntries = 10000;
// Folder modes are not signed: whatever the archive says, only the owner may change a folder.
constexpr fs::perms folderMode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;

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

[[noreturn]] void tooLarge(int64_t limit) {
    fail(QStringLiteral("the archive unpacks to more than %1 bytes").arg(limit));
}

// Writes the current entry's data, adding it to unpacked, which must stay within limit.
void writeData(archive* reader, archive* writer, const QString& path, int64_t& unpacked, int64_t limit) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int64_t end = 0;
    int read = ARCHIVE_OK;
    while ((read = archive_read_data_block(reader, &block, &size, &offset)) == ARCHIVE_OK) {
        // Counted up to the block's end: a block further on leaves a hole that takes room too.
        if (offset + int64_t(size) > end) {
            unpacked += offset + int64_t(size) - end;
            end = offset + int64_t(size);
        }
        if (unpacked > limit)
            tooLarge(limit);
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN)
            fail(QStringLiteral("%1: %2").arg(path, errorOf(writer)));
    }
    if (read != ARCHIVE_EOF)
        fail(QStringLiteral("%1: %2").arg(path, errorOf(reader)));
}

// Sets every folder under folder, and folder itself, to folderMode; links are not followed.
void closeFolders(const fs::path& folder) {
    std::error_code error;
    fs::permissions(folder, folderMode, error);
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->is_directory() && !it->is_symlink())
            fs::permissions(it->path(), folderMode, error);
        if (error)
            break;
    }
    if (error)
        fail(QString::fromLocal8Bit(error.message().c_str()));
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

    const int64_t packed = QFileInfo(archivePath).size();
    const int64_t limit = std::clamp(packed * unpackedPerPackedByte, unpackedFloor, unpackedCeiling);
    int64_t unpacked = 0;
    int entries = 0;
    // Paths written so far, so that a second entry cannot replace what the first one put there.
    QSet<QString> written;
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            fail(errorOf(reader.get()));
        if (++entries > maxEntries)
            fail(QStringLiteral("more than %1 entries in the archive").arg(maxEntries));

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
        archive_entry_set_perm(entry, type == AE_IFDIR ? mode_t(folderMode) : archive_entry_perm(entry) & 0777);
        // The size the entry claims is refused before anything is written; what it really holds, below.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > limit - unpacked)
            tooLarge(limit);
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            fail(QStringLiteral("%1: %2").arg(path, errorOf(writer.get())));
        if (archive_entry_size(entry) > 0 && !hardlink)
            writeData(reader.get(), writer.get(), path, unpacked, limit);
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            fail(QStringLiteral("%1: %2").arg(path, errorOf(writer.get())));
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        fail(errorOf(writer.get()));
    // Folders the archive only implies were made under the process's umask.
    closeFolders(fs::path(QFile::encodeName(folder).toStdString()));
}

void Ditto::copy(const QString& source, const QString& destination) {
    const fs::path to(QFile::encodeName(destination).toStdString());
    std::error_code error;
    if (fs::exists(fs::symlink_status(to, error)))
        fail(QStringLiteral("%1 exists").arg(destination));
    const fs::path from(QFile::encodeName(source).toStdString());
    // A link would be copied as a link: to wherever it points from the destination's folder.
    if (!fs::is_directory(fs::symlink_status(from, error)))
        fail(QStringLiteral("%1 is not a folder").arg(source));
    try {
        copyTree(from, to);
    } catch (const fs::filesystem_error& e) {
        fail(QString::fromLocal8Bit(e.what()));
    }
}

} // namespace corvane
