#pragma once

#include "update/FileSystemInstallOperations.h"
#include "update/UpdateInstaller.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace corvane {

// A downloaded package, ready to be checked and installed in place of the running bundle.
struct DownloadedUpdate {
    // "package.zip" and the version folder holding it in the update cache.
    QString packagePath;
    QString versionDirectory;
    // The release's version text and its announced size and SHA-256 digest.
    QString version;
    std::optional<int64_t> size;
    std::optional<QString> sha256;
    // The running bundle (links resolved), the team of its signature and its version text.
    QString target;
    QString teamIdentifier;
    QString appVersion;
};

namespace UpdateInstallation {

// Verifies the download, unpacks it into "unpacked" beside it, finds the application and installs it with
// FileSystemInstallOperations: the staged copy must match the running bundle, be signed by the same team
// and read the current data. readyToQuit runs before the old bundle goes to the Trash; launch starts the
// new copy. Throws UpdateError for the download and the package, InstallFailure for the installation.
void install(const DownloadedUpdate& update, const std::function<void(InstallStep)>& progress,
             std::function<void()> readyToQuit, FileSystemInstallOperations::Launch launch);

} // namespace UpdateInstallation

} // namespace corvane
