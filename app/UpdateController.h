#pragma once

#include "UpdateProgressPanel.h"
#include "data/AppBundle.h"
#include "update/AvailableUpdate.h"
#include "update/UpdateDownloader.h"
#include "update/UpdateInstaller.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace corvane {

class DesktopServices;

// What the install stage gets once the package is on disk.
struct InstallRequest {
    // The downloaded "package.zip" and its version folder in the update cache.
    QString packagePath;
    QString versionDirectory;
    AvailableUpdate update;
    UpdatePackage package;
    // The running bundle the new one replaces.
    QString target;
    QString bundleIdentifier;
    QString teamIdentifier;
    // The running version's text.
    QString appVersion;
    // Whether a window of the program is open; asks the main thread and waits, so call it from the worker.
    std::function<bool()> windowsOpen;
};

// Checks the downloaded package and puts its application in place of the target; on success the new copy
// runs. Called on a worker thread; progress may be called from it. Throws on failure.
using InstallDownloadedPackage =
    std::function<void(const InstallRequest& request, const std::function<void(InstallStep)>& progress)>;

// The real install stage: UpdateInstallation with the relaunch of the new copy once this process has ended.
InstallDownloadedPackage installOnThisComputer();

// What the update flow needs of the running program; tests pass their own.
struct UpdateControllerEnvironment {
    AppBundle bundle;
    // The update cache's parent; empty for $XDG_CACHE_HOME.
    QString cachesDirectory;
    // The team of the running bundle's signature; nothing for an unsigned (development) build.
    std::function<std::optional<QString>(const AppBundle&)> teamIdentifier;
    // The install stage; without one nothing is ever installed.
    InstallDownloadedPackage installDownloadedPackage;
    double idleTimeout = 60;
    double totalTimeout = 600;
};

// Offers a release, downloads and installs it with a progress panel, and explains a failure.
class UpdateController : public QObject {
    Q_OBJECT
public:
    UpdateController(DesktopServices& desktop, QString appVersion, UpdateControllerEnvironment environment,
                     std::function<bool()> hasOpenWindows, std::function<void(bool)> onBusyChange,
                     QObject* parent = nullptr);
    ~UpdateController() override;

    // The dialog for a release: its notices, the reason it cannot be installed here, and the buttons.
    void present(const AvailableUpdate& update);
    // Downloads the package and hands it to the install stage; quits the program once the new copy runs.
    void install(const AvailableUpdate& update, const UpdatePackage& package, const QString& target);
    // The notice the new copy shows after an update; canType: hot keys may fill in codes here.
    static void showUpdatedNotice(DesktopServices& desktop, const QString& version, bool hotkeysEnabled, bool canType);

    // What a failure of the pipeline tells the user.
    struct FailureFacts {
        bool cancelled = false;
        QString description;
        // The old bundle's place in the trash when the install could not put it back.
        std::optional<QString> previousAppInTrash;
        bool networkProblem = false;
    };
    static FailureFacts factsOf(const std::exception_ptr& error);

    UpdateProgressPanel* panel() const { return m_panel; }
    bool isBusy() const { return m_busy; }

private:
    void showStep(InstallStep step);
    void downloaded(InstallRequest request);
    void finishAfterFailure(const std::exception_ptr& error, const QString& bundleIdentifier, const QUrl& releasePage);
    void cancel();

    DesktopServices& m_desktop;
    QString m_appVersion;
    UpdateControllerEnvironment m_environment;
    std::function<bool()> m_hasOpenWindows;
    std::function<void(bool)> m_onBusyChange;
    bool m_busy = false;
    bool m_cancelled = false;
    QPointer<UpdateProgressPanel> m_panel;
    QPointer<UpdateDownloader> m_downloader;
};

} // namespace corvane
