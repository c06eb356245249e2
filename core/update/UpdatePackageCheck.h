#pragma once

#include "update/AppVersion.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <optional>

namespace corvane {

struct AppBundle;

// The checks a downloaded update passes before it may replace the running program, in this order:
// verifyDownload, Ditto::unzip, findApp, then verifyApp on the staged copy. Failures are UpdateError;
// file-system errors while reading the package or the executable are FileError.
namespace UpdatePackageCheck {

// What the new copy must match.
struct Expectations {
    QString bundleIdentifier;
    AppVersion version;
    AppVersion current;
    std::optional<QString> dataDirectoryName;
    std::optional<QString> keychainService;
    AppVersion systemVersion;
    QString architecture;
};

// The expectations of the running bundle for an update to version.
Expectations expectationsFor(const AppBundle& running, const AppVersion& version);

// Compares the file's size and its SHA-256 (read in 1 MiB blocks) with those the release announced;
// a package that announces neither passes.
void verifyDownload(const QString& file, std::optional<int64_t> size, const std::optional<QString>& sha256);
// {unpacked}/Corvane-{version}/Corvane.app when that is the only Corvane.app at the top or one level below
// and both are folders, not links.
QString findApp(const QString& unpacked, const AppVersion& version);
// That no other user can change any file or folder of the copy, its signature, then bundle information
// and architectures, against the running program's bundle identifier and team identifier.
void verifyApp(const QString& app, const Expectations& expectations, const QString& teamIdentifier);
void checkInfo(const QVariantMap& info, const QStringList& architectures, const Expectations& expectations);
// "x86_64" and "arm64" entries of a Mach-O (single or universal) or ELF executable, from its first 4096 bytes.
QStringList architectures(const QString& executable);
// The architecture this program was built for, named as the architectures() entries are.
QString currentArchitecture();
// The C library's version, which stands for the system's.
AppVersion systemVersion();
// The requirement a copy must satisfy: the same bundle identifier, signed by the same team.
QString requirement(const QString& bundleIdentifier, const QString& teamIdentifier);

} // namespace UpdatePackageCheck

} // namespace corvane
