#pragma once

#include "Error.h"
#include "storage/SecretItems.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <memory>
#include <optional>

namespace corvane {

class AccountStore;
class DesktopServices;
class SettingsStore;
struct SyncRemoval;

// Keeps the account list merged with the sync folder while the program runs: at start, about two
// seconds after a change of the list, when the folder changes, and on request. A failure shows in
// the status line and in one alert, leaves the accounts as they are, and is retried.
class SyncController : public QObject {
    Q_OBJECT
public:
    static constexpr int debounceMilliseconds = 2000;
    static constexpr int retryMilliseconds = 30000;

    SyncController(DesktopServices& desktop, AccountStore& store, SettingsStore& settings, QString dataDirectory,
                   std::shared_ptr<SecretItems> keys, QObject* parent = nullptr);
    ~SyncController() override;

    // Merges now when a folder is chosen and its key is kept; from then on after every change.
    void start();
    // Sets the folder up (or joins it) with the password, keeps the key and merges. The folder
    // needs the password twice when it is not set up yet (needsNewPassword). Throws Error, also
    // SyncError settingsMissing for a folder without settings but with other computers' files.
    void enable(const QString& folder, const QString& password);
    // Forgets the folder and the key; the accounts and the folder stay as they are.
    void stop();
    // Merges on request: a removal of most of the list declined before is asked about again.
    void mergeNow();
    // How long after a failure the merge (or the start) is tried again.
    void setRetryInterval(int milliseconds);

    bool isActive() const { return m_key.has_value(); }
    QString folder() const;
    // Whether the folder has no sync settings yet, so a new password is chosen for it.
    static bool needsNewPassword(const QString& folder);
    QString statusLine() const;

signals:
    // After a merge changed the list.
    void accountsChanged();
    void statusChanged();

private:
    void scheduleMerge();
    void watchFolder();
    void merge();
    // Whether the user lets the merge remove most of the list.
    bool askToRemove(const SyncRemoval& removal);
    // The status line, the alert (once per cause) and the retry of a failed start or merge.
    void fail(const Error& error);

    DesktopServices& m_desktop;
    AccountStore& m_store;
    int m_listener = -1; // the store's token for this controller's change listener
    SettingsStore& m_settings;
    QString m_dataDirectory;
    std::shared_ptr<SecretItems> m_keys;
    std::optional<QByteArray> m_key;
    QTimer m_debounce;
    QTimer m_retry;
    QFileSystemWatcher m_watcher;
    bool m_merging = false;
    QString m_status;
    std::optional<QString> m_failure; // the error of the last merge, while merges fail
    QSet<QUuid> m_approved;           // the removal the user allowed, for the merge that applies it
    QSet<QUuid> m_declined;           // the removal the user declined: merges of their own do not ask again
};

} // namespace corvane
