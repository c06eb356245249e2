/*
 * Takes a downloaded package to an installed program: it checks the archive, unpacks it, locates
 * the bundle inside and hands that to UpdateInstaller. What the new copy must match is read from
 * the running bundle before anything is unpacked. Those expectations travel inside the verify
 * callback, which the installer calls on the staged copy and not on the unpacked one.
 */
#include "update/UpdateInstallation.h"

#include "data/AppBundle.h"
#include "update/Ditto.h"
#include "update/UpdateError.h"
#include "update/UpdatePackageCheck.h"

#include <QCoreApplication>
#include <QDir>

namespace corvane {

void UpdateInstallation::install(const DownloadedUpdate& update, const std::function<void(InstallStep)>& progress,
                                 std::function<void()> readyToQuit, FileSystemInstallOperations::Launch launch) {
    const std::optional<AppVersion> version = AppVersion::parse(update.version);
    if (!version)
        throw UpdateError::wrongPackage(QStringLiteral("version"));
    UpdatePackageCheck::verifyDownload(update.packagePath, update.size, update.sha256);

    const AppBundle running = AppBundle::at(update.target);
    const UpdatePackageCheck::Expectations expectations = UpdatePackageCheck::expectationsFor(running, *version);
    const QString team = update.teamIdentifier;
    const QString storage = running.text(QStringLiteral("CVKeychainService")).isEmpty() ? QStringLiteral("file")
                                                                                        : QStringLiteral("keychain");
    FileSystemInstallOperations operations(
        [expectations, team](const QString& bundle) { UpdatePackageCheck::verifyApp(bundle, expectations, team); },
        FileSystemInstallOperations::dataCheck(storage), std::move(readyToQuit), std::move(launch));

    const QString unpacked = QDir(update.versionDirectory).filePath(QStringLiteral("unpacked"));
    // Files left by an earlier attempt would mix with the new ones, and findApp refuses a folder
    // that holds a second Corvane.app.
    operations.removeIfPresent(unpacked);
    Ditto::unzip(update.packagePath, unpacked);
    const QString app = UpdatePackageCheck::findApp(unpacked, *version);

    // The new copy is told this process's pid and the version being replaced, not the version
    // being installed.
    const UpdateInstaller installer{
        update.target, UpdateLaunchArguments(int32_t(QCoreApplication::applicationPid()), update.appVersion),
        operations, progress};
    installer.install(app);
}

} // namespace corvane
