#pragma once

#include "Clock.h"
#include "UpdateController.h"
#include "update/AppVersion.h"
#include "update/UpdateChecker.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

class QAction;
class QMenu;
class QTimer;

namespace corvane {

class DesktopServices;
class SettingsStore;

// What the update items reach beyond the settings: the running program's own unless a test passes another.
struct UpdateEnvironment {
    // The running version; 0.0.0 when the bundle names none.
    AppVersion version;
    QUrl feedURL;
    // Null: the network, through one session of the main thread.
    Fetch fetch;
    std::function<Instant()> clock;
    UpdateControllerEnvironment controller;

    static UpdateEnvironment ofRunningProgram();
};

// The status menu's update items: the notice of a newer release, the manual check and the daily automatic
// check, with the hourly timer and the update controller they lead to.
class UpdateItems : public QObject {
    Q_OBJECT
public:
    static constexpr double timerInterval = 3600;
    // A successful check this recent makes the hourly timer do nothing.
    static constexpr double checkSpacing = 82800;

    UpdateItems(DesktopServices& desktop, SettingsStore& settings, int dataFormat, UpdateEnvironment environment,
                std::function<bool()> hasOpenWindows, QObject* parent = nullptr);

    // The notice of an available release, among the menu's notices.
    void addNoticeItem(QMenu& menu);
    // "检查更新…" and "每天自动检查更新".
    void addItems(QMenu& menu);

    QAction* updateItem() const { return m_updateItem; }
    QAction* checkForUpdatesItem() const { return m_checkForUpdatesItem; }
    QAction* automaticUpdatesItem() const { return m_automaticUpdatesItem; }
    QTimer* updateTimer() const { return m_updateTimer; }
    const std::optional<AvailableUpdate>& availableUpdate() const { return m_availableUpdate; }
    std::optional<Instant> lastUpdateCheck() const { return m_lastUpdateCheck; }
    bool isUpdating() const { return m_isUpdating; }
    const UpdateChecker& checker() const { return m_checker; }
    // Created on first use.
    UpdateController& controller();

    // Replaces the timer: with automatic checks on, it first fires after firstCheckIn seconds, then hourly.
    void scheduleUpdateChecks(double firstCheckIn);
    void updateTimerFired();
    // Asks the feed; a user's check shows its answer, an automatic one only a newer release's notice.
    void checkForUpdates(bool userInitiated);

    void checkForUpdatesClicked();
    void automaticUpdatesClicked();
    void updateItemClicked();

    // The check mark, the notice's title and visibility.
    void refresh();

signals:
    // A check has ended, with or without an answer.
    void checkFinished();

private:
    void setBusy(bool busy);

    DesktopServices& m_desktop;
    SettingsStore& m_settings;
    UpdateEnvironment m_environment;
    UpdateChecker m_checker;
    std::function<bool()> m_hasOpenWindows;
    std::optional<AvailableUpdate> m_availableUpdate;
    std::optional<Instant> m_lastUpdateCheck;
    QTimer* m_updateTimer = nullptr;
    bool m_isUpdating = false;
    UpdateController* m_controller = nullptr;

    QAction* m_updateItem = nullptr;
    QAction* m_checkForUpdatesItem = nullptr;
    QAction* m_automaticUpdatesItem = nullptr;
};

} // namespace corvane
