#pragma once

// Builders for the update tests: application bundles on disk, signed with keys the test makes, and
// zip archives with any entry, well-formed or hostile. Tests that include this link LibArchive.

#include "update/BundleManifest.h"
#include "update/BundleSigner.h"
#include "update/Ditto.h"
#include "update/Ed25519.h"

#include <archive.h>
#include <archive_entry.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace UpdateBundles {

inline void writeFile(const QString& path, const QByteArray& bytes, int mode = 0644) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(bytes);
    file.close();
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
}

// A little-endian x86-64 ELF header: enough for the architecture check.
inline QByteArray elfHeader(unsigned machine = 62) {
    QByteArray head(64, '\0');
    head[0] = 0x7F;
    head[1] = 'E';
    head[2] = 'L';
    head[3] = 'F';
    head[4] = 2;
    head[5] = 1;
    head[18] = char(machine & 0xFF);
    head[19] = char(machine >> 8);
    return head;
}

inline QByteArray infoPlist(const QString& version, const QString& executable = QStringLiteral("corvane"),
                            const QString& identifier = QStringLiteral("org.corvane.Corvane"),
                            const QString& extra = {}) {
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                          "<key>CFBundleIdentifier</key><string>%1</string>"
                          "<key>CFBundleExecutable</key><string>%2</string>"
                          "<key>CFBundleShortVersionString</key><string>%3</string>"
                          "<key>CVDataDirectoryName</key><string>Corvane</string>%4"
                          "</dict></plist>\n")
        .arg(identifier, executable, version, extra)
        .toUtf8();
}

// Corvane.app at path: Info.plist, an ELF-headed executable (or the given program text), a resource and a link.
inline void makeBundle(const QString& path, const QString& version, const QByteArray& program = {}) {
    writeFile(path + QStringLiteral("/Contents/Info.plist"), infoPlist(version));
    writeFile(path + QStringLiteral("/Contents/MacOS/corvane"), program.isEmpty() ? elfHeader() : program, 0755);
    writeFile(path + QStringLiteral("/Contents/Resources/notes.txt"), "version " + version.toUtf8() + "\n");
    QVERIFY(QFile::link(QStringLiteral("notes.txt"), path + QStringLiteral("/Contents/Resources/current.txt")));
}

// Corvane.app in folder holding only an Info.plist with the identifier and, unless packageManager is null,
// the package manager that installed it (an empty one included). The bundle's path, or empty on failure.
inline QString packagedBundle(const QString& folder, const QString& packageManager = {}) {
    const QString bundle = QDir(folder).filePath(QStringLiteral("Corvane.app"));
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    QString entries = QStringLiteral("<key>CFBundleIdentifier</key><string>org.corvane.Corvane</string>");
    if (!packageManager.isNull())
        entries += QStringLiteral("<key>CVPackageManager</key><string>%1</string>").arg(packageManager);
    QFile info(bundle + QStringLiteral("/Contents/Info.plist"));
    if (!info.open(QIODevice::WriteOnly))
        return {};
    info.write(
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>%1</dict></plist>\n")
            .arg(entries)
            .toUtf8());
    return bundle;
}

inline QByteArray newKey() {
    const QByteArray key = corvane::Ed25519::generatePrivateKey();
    [&] { QVERIFY(key.startsWith("-----BEGIN PRIVATE KEY-----")); }();
    return key;
}

// Every file, link and folder under path with its kind, mode and content: equal before and after
// means nothing there was touched.
inline QByteArray treeFingerprint(const QString& path) {
    QStringList lines;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        struct stat status {};
        ::lstat(QFile::encodeName(entry).constData(), &status);
        QString line = entry.mid(path.size()) + QLatin1Char(' ') + QString::number(status.st_mode, 8) +
                       QLatin1Char(' ') + QString::number(status.st_ino);
        if (S_ISLNK(status.st_mode)) {
            char target[4096];
            const ssize_t size = ::readlink(QFile::encodeName(entry).constData(), target, sizeof target);
            line += QLatin1Char(' ') + QString::fromUtf8(target, size > 0 ? size : 0);
        } else if (S_ISREG(status.st_mode)) {
            QFile file(entry);
            file.open(QIODevice::ReadOnly);
            line += QLatin1Char(' ') +
                    QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
        }
        lines.append(line);
    }
    lines.sort();
    return lines.join(QLatin1Char('\n')).toUtf8();
}

// One entry of a zip written by writeZip.
struct ZipEntry {
    QByteArray path;
    QByteArray content;
    int mode = 0644;
    unsigned type = AE_IFREG;
    QByteArray linkTarget;
};

inline void writeZip(const QString& zip, const QList<ZipEntry>& entries) {
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    QCOMPARE(archive_write_open_filename(writer, QFile::encodeName(zip).constData()), ARCHIVE_OK);
    for (const ZipEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.constData());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, mode_t(e.mode));
        if (e.type == AE_IFLNK)
            archive_entry_set_symlink(entry, e.linkTarget.constData());
        archive_entry_set_size(entry, e.type == AE_IFREG ? e.content.size() : 0);
        archive_write_header(writer, entry);
        if (e.type == AE_IFREG)
            archive_write_data(writer, e.content.constData(), size_t(e.content.size()));
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
}

// Sets the Unix mode (type and permission bits) of the entry'th entry in the zip's central directory:
// zip writers refuse to store device files and pipes, but a hostile archive can claim them.
inline void setZipMode(const QString& zip, int entry, unsigned mode) {
    QFile file(zip);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    qsizetype at = -1;
    for (int i = 0; i <= entry; ++i) {
        at = bytes.indexOf(QByteArray("PK\x01\x02", 4), at + 1);
        QVERIFY(at >= 0);
    }
    bytes[at + 5] = 3; // made on Unix
    const uint32_t attributes = uint32_t(mode) << 16;
    for (int i = 0; i < 4; ++i)
        bytes[at + 38 + i] = char(attributes >> (8 * i));
    file.seek(0);
    file.write(bytes);
}

// The folder's contents as zip entries (files, links and folders), paths relative to folder, folders first.
inline QList<ZipEntry> entriesOf(const QString& folder) {
    QList<ZipEntry> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status {};
        ::lstat(QFile::encodeName(path).constData(), &status);
        ZipEntry entry{QDir(folder).relativeFilePath(path).toUtf8(), {}, int(status.st_mode & 0777), AE_IFREG, {}};
        if (S_ISLNK(status.st_mode)) {
            entry.type = AE_IFLNK;
            char buffer[4096];
            const ssize_t size = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
            entry.linkTarget = QByteArray(buffer, int(size));
        } else if (S_ISDIR(status.st_mode)) {
            entry.type = AE_IFDIR;
            entry.path += '/';
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            entry.content = file.readAll();
        }
        entries.append(entry);
    }
    // Folders before what they hold, as zip tools write them.
    std::sort(entries.begin(), entries.end(), [](const ZipEntry& a, const ZipEntry& b) { return a.path < b.path; });
    return entries;
}

inline void zipFolder(const QString& folder, const QString& zip) {
    writeZip(zip, entriesOf(folder));
}

// A copy of a built bundle (the folder two levels above its executable) at bundle, claiming version and signed
// with key: a real program that can update itself.
inline void signedCopy(const QString& builtExecutable, const QString& bundle, const QString& version,
                       const QByteArray& key) {
    const QString built = QDir::cleanPath(QFileInfo(builtExecutable).absolutePath() + QStringLiteral("/../.."));
    QDir().mkpath(QFileInfo(bundle).absolutePath());
    corvane::Ditto::copy(built, bundle);
    QFile info(bundle + QStringLiteral("/Contents/Info.plist"));
    QVERIFY(info.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(info.readAll());
    info.close();
    text.replace(QRegularExpression(QStringLiteral("(<key>CFBundleShortVersionString</key>\\s*<string>)[^<]*")),
                 QStringLiteral("\\1") + version);
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"), text.toUtf8());
    corvane::BundleSigner::sign(bundle, key);
}

// The release feed's answer for version with compat.json and the package whose bytes are given, both at
// addresses of the test's server.
inline QByteArray releaseJSON(const QString& version, const QUrl& compat, const QUrl& package,
                              const QByteArray& bytes) {
    return "{\"tag_name\":\"v" + version.toUtf8() +
           "\",\"html_url\":\"https://example.org/p\",\"assets\":["
           "{\"name\":\"compat.json\",\"browser_download_url\":\"" +
           compat.toString().toUtf8() + "\"},{\"name\":\"Corvane-" + version.toUtf8() +
           ".zip\",\"size\":" + QByteArray::number(bytes.size()) +
           ",\"digest\":\"sha256:" + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() +
           "\",\"browser_download_url\":\"" + package.toString().toUtf8() + "\"}]}";
}

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Signs the bundle, then gives the file at path the mode and a signature that vouches for it: what a
// signer that kept every mode as it found it would have made.
inline void signWithMode(const QString& bundle, const QByteArray& key, const QByteArray& path, int mode) {
    corvane::BundleSigner::sign(bundle, key);
    const QString manifestPath = bundle + QStringLiteral("/Contents/_CodeSignature/manifest.json");
    std::optional<corvane::BundleManifest> manifest = corvane::BundleManifest::fromJson(readAll(manifestPath));
    QVERIFY(manifest);
    for (corvane::BundleManifest::Item& item : manifest->files) {
        if (item.path == path)
            item.mode = mode;
    }
    const QByteArray json = manifest->toJson();
    writeFile(manifestPath, json);
    writeFile(bundle + QStringLiteral("/Contents/_CodeSignature/manifest.sig"), *corvane::Ed25519::sign(key, json));
    QVERIFY(::chmod(QFile::encodeName(bundle + u'/' + QString::fromUtf8(path)).constData(), mode_t(mode)) == 0);
}

} // namespace UpdateBundles
