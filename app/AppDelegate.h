#pragma once

#include "data/AppBundle.h"
#include "data/AppEnvironment.h"
#include "desktop/RunningCopies.h"
#include "update/UpdateLaunchArguments.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class AccountStore;
class DesktopServices;
class Error;
class KeychainError;
class SettingsStore;
class ShowRequests;
class StatusMenuController;

// The user's answer after the accounts in the secret store could not be read.
enum class KeychainRecovery { retry, remigrate, startEmpty, quit };

// Brings the tray application up: one running copy, the data prepared and opened (asking the
// user when the secret store fails, explaining unreadable data), then the status menu.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    AppDelegate(DesktopServices& desktop, AppBundle bundle, UpdateLaunchArguments update,
                std::unique_ptr<RunningCopies> runningCopies = std::make_unique<RunningCopies>(),
                QObject* parent = nullptr);
    ~AppDelegate() override;

    // Builds the environment start() uses; the bundle's own unless a test replaces it.
    std::function<AppEnvironment()> makeEnvironment;

    StatusMenuController* statusMenuController() const { return m_statusMenuController.get(); }

    // Waits for the process an update replaced (at most 10 s), then starts.
    void applicationDidFinishLaunching();
    void start();
    // Stops what runs and removes a copied code that is still on the clipboard.
    void applicationWillTerminate();

    // The store, or nothing when the user chose to quit or the data cannot be read.
    std::unique_ptr<AccountStore> openAccountStore(const AppEnvironment& environment);
    KeychainRecovery askAfterKeychainFailure(const KeychainError& error, const AppEnvironment& environment);
    void showStartupFailure(const Error& error, const QString& dataDirectory);
    void showAlreadyRunning(const RunningCopy& other);

private:
    std::optional<RunningCopy> otherRunningCopy() const;

    DesktopServices& m_desktop;
    AppBundle m_bundle;
    UpdateLaunchArguments m_update;
    std::unique_ptr<RunningCopies> m_runningCopies;
    QString m_legacyIdentifier;
    std::unique_ptr<AccountStore> m_store;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<StatusMenuController> m_statusMenuController;
    std::unique_ptr<ShowRequests> m_showRequests;
};

} // namespace corvane
