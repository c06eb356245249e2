#pragma once

#include "update/UpdateInstaller.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace corvane {

// The installation's operations on the real file system; the checks, the quit confirmation, the
// launch and the Trash are callbacks of its creator. Failures are UpdateError.
class FileSystemInstallOperations : public UpdateInstallOperations {
public:
    using BundleCheck = std::function<void(const QString& bundle)>;
    using Launch = std::function<void(const QString& bundle, const QStringList& arguments)>;
    using Trash = std::function<QString(const QString& path)>;

    FileSystemInstallOperations(BundleCheck verifyApp, BundleCheck checkAppData, std::function<void()> checkReadyToQuit,
                                Launch launchApp, Trash trashItem = &FileSystemInstallOperations::moveToTrash)
        : m_verifyApp(std::move(verifyApp)), m_checkAppData(std::move(checkAppData)),
          m_checkReadyToQuit(std::move(checkReadyToQuit)), m_launchApp(std::move(launchApp)),
          m_trashItem(std::move(trashItem)) {}

    // The freedesktop.org Trash; returns the item's path there.
    static QString moveToTrash(const QString& path);
    // The data check of a bundle: its program run with "--migrate-data" must report data already in
    // place in expectedStorage ("file" or "keychain") within timeout seconds.
    static BundleCheck dataCheck(const QString& expectedStorage, double timeout = 120);
    // Starts the bundle's program with the arguments once the process waitFor has ended, through a
    // detached /bin/sh that checks every 0.2 s; fails when the program cannot be started.
    static Launch launchAfterExit(int64_t waitFor);

    void removeIfPresent(const QString& path) override;
    void copy(const QString& bundle, const QString& destination) override;
    void verify(const QString& bundle) override { m_verifyApp(bundle); }
    void checkData(const QString& bundle) override { m_checkAppData(bundle); }
    void readyToQuit() override { m_checkReadyToQuit(); }
    QString trash(const QString& path) override { return m_trashItem(path); }
    void move(const QString& from, const QString& to) override;
    void launch(const QString& bundle, const QStringList& arguments) override { m_launchApp(bundle, arguments); }

private:
    BundleCheck m_verifyApp;
    BundleCheck m_checkAppData;
    std::function<void()> m_checkReadyToQuit;
    Launch m_launchApp;
    Trash m_trashItem;
};

} // namespace corvane
