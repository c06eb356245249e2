/*
 * Decides whether a downloaded package may replace the running program, throwing at the first
 * mismatch. expectationsFor gathers what the running bundle and the system demand. After the
 * archive's bytes are compared and the bundle is located, verifyApp tests permissions and
 * signature, and only then reads the property list and the executable's header for checkInfo to
 * compare. No state is kept between calls, so the order is up to the caller.
 */
#include "update/UpdatePackageCheck.h"

#include "data/AppBundle.h"
#include "data/PropertyList.h"
#include "storage/FileStorage.h"
#include "update/CodeSignature.h"
#include "update/UpdateError.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <filesystem>
#include <gnu/libc-version.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

namespace fs = std::filesystem;

class PackageCheckTexts {
    Q_DECLARE_TR_FUNCTIONS(UpdatePackageCheck)
public:
    static QString othersCanChange(const QString& path) { return tr("其他用户可以改动：%1").arg(path); }
};

// lstat does not follow links, so a link to a folder gives false, and so does a path that cannot
// be examined.
bool isFolder(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Whether someone other than this user could change the item; a link's own mode means nothing.
bool othersCanChange(const fs::path& path) {
    struct stat status {};
    // An item that cannot be examined counts as changeable, which makes the whole check refuse the
    // bundle.
    if (::lstat(path.c_str(), &status) != 0)
        return true;
    // Mode 0775 is refused for its group-write bit, while 0755 passes if the effective user owns
    // the item. Another owner is refused whatever the mode, since an owner can change the mode at
    // will.
    return !S_ISLNK(status.st_mode) && ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 || status.st_uid != ::geteuid());
}

// The bundle's program runs for the data check after the signature check: nobody else may be able to
// swap a file in between, nor later in the installed copy. Folder modes are not signed, and a file's
// signed mode may still let others write.
void checkNobodyElseCanChange(const QString& app) {
    const fs::path root(QFile::encodeName(app).toStdString());
    const QString name = QFileInfo(app).fileName();
    const auto refuse = [&](const fs::path& item) {
        // The message names items from the bundle down, such as "Corvane.app/Contents/MacOS". For
        // the bundle itself the relative path is ".", and its name stands alone.
        const QString relative = QString::fromStdString(item.lexically_relative(root).generic_string());
        throw UpdateError::signature(
            PackageCheckTexts::othersCanChange(relative == QLatin1String(".") ? name : name + u'/' + relative));
    };
    // The iterator below visits only what is inside the folder, so the bundle itself needs its own
    // test.
    if (othersCanChange(root))
        refuse(root);
    std::error_code error;
    // Links to folders are not followed by default, so the walk stays within the bundle.
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (othersCanChange(it->path()))
            refuse(it->path());
    }
    // An unreadable folder ends the walk early; without this test the items not yet visited would
    // pass unexamined.
    if (error)
        throw UpdateError::signature(QString::fromLocal8Bit(error.message().c_str()));
}

// The value when it is non-empty text.
std::optional<QString> textOf(const QVariantMap& info, const QString& key) {
    const QVariant value = info.value(key);
    // A value of another type, such as a number, is treated like a missing key and not converted
    // to text.
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

// The caller must make sure that four bytes exist at offset. Reading them as unsigned keeps bytes
// from 0x80 up from being sign-extended in the shifts.
uint32_t bigEndian32(const QByteArray& bytes, qsizetype offset) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + offset);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint32_t littleEndian32(const QByteArray& bytes, qsizetype offset) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + offset);
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]);
}

// Other CPU types give no name instead of an error, so a universal file may hold further
// architectures beside the known ones.
std::optional<QString> machOName(uint32_t cpuType) {
    if (cpuType == 0x0100000C)
        return QStringLiteral("arm64");
    if (cpuType == 0x01000007)
        return QStringLiteral("x86_64");
    return std::nullopt;
}

std::optional<QString> elfName(unsigned machine) {
    if (machine == 183)
        return QStringLiteral("arm64");
    if (machine == 62)
        return QStringLiteral("x86_64");
    return std::nullopt;
}

QStringList universalArchitectures(const QByteArray& head, qsizetype entrySize) {
    if (head.size() < 8)
        throw UpdateError::wrongPackage(QStringLiteral("executable"));
    const uint32_t count = bigEndian32(head, 4);
    // 31 entries of 32 bytes end at byte 1000, well within the 4096 bytes that architectures()
    // reads, so an accepted count reaches beyond head only when the file itself is short.
    if (count < 1 || count > 31)
        throw UpdateError::wrongPackage(QStringLiteral("executable"));
    QStringList names;
    for (uint32_t i = 0; i < count; ++i) {
        // Entries follow an 8-byte header and each begins with its CPU type: with 20-byte entries
        // the first is at 8 and the second at 28.
        const qsizetype offset = 8 + qsizetype(i) * entrySize;
        if (offset + 4 > head.size())
            continue;
        if (const std::optional<QString> name = machOName(bigEndian32(head, offset)))
            names.append(*name);
    }
    return names;
}

} // namespace

UpdatePackageCheck::Expectations UpdatePackageCheck::expectationsFor(const AppBundle& running,
                                                                     const AppVersion& version) {
    // The values follow the field order of Expectations: first the version of the update, then
    // that of the running program. Swapping the two would compile and turn the notNewer test
    // around.
    return Expectations{
        running.text(QStringLiteral("CFBundleIdentifier")),
        version,
        AppVersion::fromBundleInfo(running.info).value_or(AppVersion{}),
        textOf(running.info, QStringLiteral("CVDataDirectoryName")),
        textOf(running.info, QStringLiteral("CVKeychainService")),
        systemVersion(),
        currentArchitecture(),
    };
}

void UpdatePackageCheck::verifyDownload(const QString& file, std::optional<int64_t> size,
                                        const std::optional<QString>& sha256) {
    if (size) {
        const QFileInfo info(file);
        // A missing file or a folder is reported as -1, which differs from the size of any real
        // file.
        const int64_t actual = info.exists() && info.isFile() ? info.size() : -1;
        if (actual != *size)
            throw UpdateError::sizeMismatch(*size, actual);
    }
    if (sha256) {
        QFile package(file);
        if (!package.open(QIODevice::ReadOnly))
            throw FileError::fromErrno(file, errno);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (;;) {
            const qint64 read = package.read(block.data(), block.size());
            if (read < 0)
                throw FileError(file, package.errorString());
            if (read == 0)
                break;
            hash.addData(QByteArrayView(block.constData(), read));
        }
        // toHex() writes lower-case digits and the comparison is exact, so the announced digest
        // must be lower-case hexadecimal too.
        if (QString::fromLatin1(hash.result().toHex()) != *sha256)
            throw UpdateError::digestMismatch();
    }
}

QString UpdatePackageCheck::findApp(const QString& unpacked, const AppVersion& version) {
    const QString appName = QStringLiteral("Corvane.app");
    // Hidden and system entries are listed as well, so a second bundle in a folder such as
    // ".extra" also counts as a candidate.
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    const QDir folder(unpacked);
    QStringList candidates;
    for (const QString& entry : folder.entryList(all, QDir::Name)) {
        if (entry == appName)
            candidates.append(folder.filePath(entry));
        // An entry that is a plain file simply lists nothing here.
        const QDir child(folder.filePath(entry));
        for (const QString& inner : child.entryList(all, QDir::Name)) {
            if (inner == appName)
                candidates.append(child.filePath(inner));
        }
    }
    const QString expected = folder.filePath(QStringLiteral("Corvane-%1/%2").arg(version.description(), appName));
    const QString resolvedExpected = QFileInfo(expected).canonicalFilePath();
    // A link would be copied as a link, to a folder beside the installed program.
    if (!isFolder(QFileInfo(expected).path()) || !isFolder(expected))
        throw UpdateError::appNotFound();
    // With one Corvane.app at the top and another in the version folder there are two candidates,
    // and neither is chosen. canonicalFilePath() is empty for a path that does not exist, hence
    // the separate test.
    if (candidates.size() != 1 || resolvedExpected.isEmpty() ||
        QFileInfo(candidates.first()).canonicalFilePath() != resolvedExpected)
        throw UpdateError::appNotFound();
    return expected;
}

void UpdatePackageCheck::verifyApp(const QString& app, const Expectations& expectations,
                                   const QString& teamIdentifier) {
    checkNobodyElseCanChange(app);
    // Nothing in the bundle is parsed until this call has returned.
    CodeSignature::verify(app, requirement(expectations.bundleIdentifier, teamIdentifier));
    const QVariantMap info =
        PropertyList::readDictionary(QDir(app).filePath(QStringLiteral("Contents/Info.plist"))).value_or(QVariantMap());
    // Without a name the path below is the Contents/MacOS folder itself, which does not open as a
    // file, so architectures() throws before checkInfo is entered. A missing property list ends
    // the same way.
    const QString name = textOf(info, QStringLiteral("CFBundleExecutable")).value_or(QString());
    // The executable must be one of the files the signature covers.
    if (name.contains(QLatin1Char('/')))
        throw UpdateError::wrongPackage(QStringLiteral("CFBundleExecutable"));
    checkInfo(info, architectures(QDir(app).filePath(QStringLiteral("Contents/MacOS/") + name)), expectations);
}

void UpdatePackageCheck::checkInfo(const QVariantMap& info, const QStringList& architectures,
                                   const Expectations& expectations) {
    // A missing identifier is an empty optional, which is unequal to every text, even an empty
    // one.
    if (textOf(info, QStringLiteral("CFBundleIdentifier")) != expectations.bundleIdentifier)
        throw UpdateError::wrongPackage(QStringLiteral("CFBundleIdentifier"));
    const std::optional<AppVersion> version = AppVersion::fromBundleInfo(info);
    if (!version || !(*version == expectations.version))
        throw UpdateError::wrongPackage(QStringLiteral("version"));
    // Two absent values are equal: a key missing from both bundles passes, while one present on a
    // single side is refused. The same holds for CVKeychainService.
    if (textOf(info, QStringLiteral("CVDataDirectoryName")) != expectations.dataDirectoryName)
        throw UpdateError::wrongPackage(QStringLiteral("CVDataDirectoryName"));
    if (textOf(info, QStringLiteral("CVKeychainService")) != expectations.keychainService)
        throw UpdateError::wrongPackage(QStringLiteral("CVKeychainService"));
    // A bundle without this key has no minimum. One that asks for "2.38" is refused where the C
    // library is 2.35.
    if (const std::optional<QString> minimum = textOf(info, QStringLiteral("LSMinimumSystemVersion"))) {
        const std::optional<AppVersion> needed = AppVersion::parse(*minimum);
        if (!needed)
            throw UpdateError::wrongPackage(QStringLiteral("LSMinimumSystemVersion"));
        if (expectations.systemVersion < *needed)
            throw UpdateError::needsNewerSystem(*minimum);
    }
    if (!architectures.contains(expectations.architecture))
        throw UpdateError::missingArchitecture(expectations.architecture);
    // The new version equals the expected one by now, so this compares the update with the running
    // program; installing the same version again is refused too.
    if (!(expectations.current < *version))
        throw UpdateError::notNewer();
}

QStringList UpdatePackageCheck::architectures(const QString& executable) {
    QFile file(executable);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError::fromErrno(executable, errno);
    const QByteArray head = file.read(4096);
    if (head.size() < 4)
        throw UpdateError::wrongPackage(QStringLiteral("executable"));
    const uint32_t magic = bigEndian32(head, 0);
    // The two universal forms are told apart by their first four bytes and differ here only in the
    // size of an entry.
    if (magic == 0xCAFEBABE)
        return universalArchitectures(head, 20);
    if (magic == 0xCAFEBABF)
        return universalArchitectures(head, 32);
    if (magic == 0xCFFAEDFE) {
        if (head.size() < 8)
            throw UpdateError::wrongPackage(QStringLiteral("executable"));
        // The first four bytes, read in big-endian order above, show a little-endian file, so the
        // CPU type is read the other way round: bytes 0C 00 00 01 give 0x0100000C, which is
        // "arm64".
        const std::optional<QString> name = machOName(littleEndian32(head, 4));
        // An unknown CPU gives an empty list, so checkInfo reports a missing architecture and not
        // a damaged executable.
        return name ? QStringList{*name} : QStringList();
    }
    if (magic == 0x7F454C46) {
        // e_ident[EI_DATA] gives the byte order of e_machine at offset 18.
        if (head.size() < 20 || (head.at(5) != 1 && head.at(5) != 2))
            throw UpdateError::wrongPackage(QStringLiteral("executable"));
        const auto* p = reinterpret_cast<const unsigned char*>(head.constData());
        // With byte order 1, the bytes B7 00 give 183, "arm64"; with byte order 2 the same number
        // is stored as 00 B7.
        const unsigned machine = head.at(5) == 1 ? p[18] | p[19] << 8 : p[18] << 8 | p[19];
        const std::optional<QString> name = elfName(machine);
        return name ? QStringList{*name} : QStringList();
    }
    throw UpdateError::wrongPackage(QStringLiteral("executable"));
}

QString UpdatePackageCheck::currentArchitecture() {
#if defined(__x86_64__)
    return QStringLiteral("x86_64");
#elif defined(__aarch64__)
    return QStringLiteral("arm64");
#else
    // architectures() does not return this name, so checkInfo refuses every update in a program
    // built for another processor.
    return QStringLiteral("unknown");
#endif
}

AppVersion UpdatePackageCheck::systemVersion() {
    return AppVersion::parse(QString::fromLatin1(gnu_get_libc_version())).value_or(AppVersion{});
}

QString UpdatePackageCheck::requirement(const QString& bundleIdentifier, const QString& teamIdentifier) {
    // Backslashes must be doubled first; afterwards, those added before quotation marks would be
    // doubled as well. The text a"b becomes "a\"b", so a value cannot end its quoted string early.
    const auto quote = [](QString value) {
        value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        value.replace(QLatin1Char('"'), QLatin1String("\\\""));
        return QLatin1Char('"') + value + QLatin1Char('"');
    };
    return QStringLiteral("identifier ") + quote(bundleIdentifier) + QStringLiteral(" and team ") +
           quote(teamIdentifier);
}

} // namespace corvane
