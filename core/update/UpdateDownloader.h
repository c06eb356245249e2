#pragma once

#include "update/AvailableUpdate.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace corvane {

// Downloads one update package into the update cache, streaming it to disk, guarded by a time-out for
// silence and one for the whole transfer. One instance serves one download, on the thread it lives in.
class UpdateDownloader : public QObject {
public:
    using Progress = std::function<void(int64_t received, std::optional<int64_t> expected)>;
    // The path of "package.zip", or the failure: UpdateError::download, UpdateError::sizeMismatch (the body
    // is longer than the package's announced size) or UpdateCancelled.
    using Completion = std::function<void(QString packagePath, std::exception_ptr error)>;

    static constexpr double standardIdleTimeout = 60;
    static constexpr double standardTotalTimeout = 600;

    UpdateDownloader(QString appVersion, double idleTimeout = standardIdleTimeout,
                     double totalTimeout = standardTotalTimeout, QObject* parent = nullptr);
    ~UpdateDownloader() override;

    // {caches}/{bundleIdentifier}/Updates; caches defaults to $XDG_CACHE_HOME.
    static QString updatesDirectory(const QString& bundleIdentifier, const QString& cachesDirectory = {});
    // Empties the updates directory and returns a new private folder for version in it. Throws UpdateError.
    static QString prepareDirectory(const QString& bundleIdentifier, const QString& version,
                                    const QString& cachesDirectory = {});
    // Removes the updates directory; never fails.
    static void clearCache(const QString& bundleIdentifier, const QString& cachesDirectory = {});

    // Starts the download into directory/package.zip. progress follows every chunk; completion comes once,
    // never from inside this call. A failure leaves no package file. The download stops as soon as the body
    // would pass the package's announced size, or 256 MiB when it announces none.
    void download(const UpdatePackage& package, const QString& directory, Progress progress, Completion completion);
    // Ends the download with UpdateCancelled; before the start, makes the start fail at once.
    void cancel();

private:
    void respond();
    void receive();
    // Ends the download of a body that has reached size, more than it may have.
    void tooLarge(int64_t size);
    void checkTimeouts();
    void finish(QString path, std::exception_ptr error);

    QString m_appVersion;
    double m_idleTimeout;
    double m_totalTimeout;
    bool m_cancelled = false;
    bool m_responded = false;
    QString m_destination;
    Progress m_progress;
    Completion m_completion;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    QPointer<QNetworkReply> m_reply;
    QTimer* m_watchdog = nullptr;
    QElapsedTimer m_started;
    QElapsedTimer m_lastActivity;
    QFile m_file;
    int64_t m_received = 0;
    std::optional<int64_t> m_expected;
    std::optional<int64_t> m_announced;
};

} // namespace corvane
