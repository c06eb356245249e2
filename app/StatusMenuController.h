#pragma once

#include "Relaunch.h"
#include "accounts/TOTP.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class QAction;
class QMenu;
class QTimer;

namespace corvane {

class AccountStore;
struct AccountCode;
class AddAccountWindowController;
class AuthenticatorImportWindowController;
class LayoutOnce;
class LegacyChangesCommands;
class ManageAccountsWindowController;
class CodeClipboard;
class DesktopServices;
class HotkeyMonitor;
class ImportExportCommands;
class LocalHTTPServer;
class LoginItem;
class Pasteboard;
class PortConfigWindowController;
class SettingsStore;
class StatusItem;

// What the preference items reach beyond the settings file: the running program's own unless a
// test passes another.
struct StatusMenuEnvironment {
    // The program's identifier: its user-defaults domain and the name of its autostart entry.
    // Empty outside a bundle, where neither can be kept.
    QString bundleIdentifier;
    // The bundle's executable, started at login and by the relaunch.
    QString executable;
    qint64 processID = 0;
    QString userDefaultsDirectory;
    QString autostartDirectory;
    Relaunch::Launcher launcher;

    static StatusMenuEnvironment ofRunningProgram();
};

// The program's whole visible presence: the tray icon and its menu, with one line per account
// and the program's commands; it owns the clipboard and every window.
class StatusMenuController : public QObject {
    Q_OBJECT
public:
    // pasteboard: the system clipboard unless a test passes another.
    StatusMenuController(DesktopServices& desktop, AccountStore& store, SettingsStore& settings, QString dataDirectory,
                         int dataFormat, std::unique_ptr<Pasteboard> pasteboard = nullptr,
                         StatusMenuEnvironment environment = StatusMenuEnvironment::ofRunningProgram(),
                         QObject* parent = nullptr);
    ~StatusMenuController() override;

    QMenu* menu() const { return m_menu.get(); }
    CodeClipboard& clipboard() const { return *m_clipboard; }
    HotkeyMonitor& hotkeys() const { return *m_hotkeys; }
    const QList<QAction*>& accountItems() const { return m_accountItems; }
    QAction* timerItem() const { return m_timerItem; }
    QAction* deleteItem() const { return m_deleteItem; }
    bool deleteMode() const { return m_deleteMode; }
    bool isRefreshing() const;
    QAction* httpSwitchItem() const { return m_httpSwitchItem; }
    QAction* httpAutoStartItem() const { return m_httpAutoStartItem; }
    QAction* httpURLItem() const { return m_httpURLItem; }
    QAction* httpNoticeItem() const { return m_httpNoticeItem; }
    // "关闭", then the three modifier choices.
    const QList<QAction*>& hotkeyChoiceItems() const { return m_hotkeyChoiceItems; }
    QAction* launchAtLoginItem() const { return m_launchAtLoginItem; }
    // "跟随系统", "简体中文", "English".
    const QList<QAction*>& languageChoiceItems() const { return m_languageChoiceItems; }
    // The service while one exists (running, starting, stopped or failed).
    LocalHTTPServer* httpServer() const { return m_httpServer.get(); }

    // The hot-key label shown on an account line ("Ctrl+Alt+Super+0"), or nothing.
    std::optional<QString> hotkeyLabel(qsizetype forAccountAt) const;
    // The title part of an account line, without its hot-key label.
    static QString title(const QAction* accountItem);
    // The hot-key label part of an account line, or empty.
    static QString keyLabel(const QAction* accountItem);

    void rebuildMenu();
    void refreshCodes();
    void refreshCodes(Instant at);
    void applyDeleteMode();

    void menuWillOpen();
    void menuDidClose();

    void accountClicked(const QAction* item);
    void deleteClicked();
    void addClicked();
    void manageClicked();
    void importFromAuthenticatorClicked();
    void portClicked();
    void importClicked();
    void exportEncryptedClicked();
    void exportClicked();
    void exportURLListClicked();
    void helpClicked();
    void quitClicked();

    void httpSwitchClicked();
    void httpAutoStartClicked();
    void httpURLClicked();
    int64_t servedPort() const;
    // The port window's save: a new port is stored and restarts a service that exists.
    void portSaved(int port);
    void hotkeyChoiceClicked(const QAction* item);
    void launchAtLoginClicked();
    void languageChoiceClicked(const QAction* item);

    // Replaces any service with one on the stored port (clamped to 0-65535).
    void startHTTPServer();
    void stopHTTPServer();
    void showHTTPNoticeIfNeeded();
    // The check marks and titles of the service and preference items.
    void refreshHTTPItems();
    // Why hot keys could not be registered, naming each as "{symbols}+{digit}"; onX11 false when the
    // desktop session lets no program register them (Wayland).
    static QString hotkeyFailureText(HotkeyModifiers modifiers, const QList<int>& digits, bool onX11);
    // "zh-Hans" or "en" as pinned in the program's user defaults; nothing when the system decides.
    std::optional<QString> languageOverride() const;

    void legacyItemClicked();

    AddAccountWindowController* addWindow() const { return m_addWindow; }
    ManageAccountsWindowController* manageWindow() const { return m_manageWindow; }
    // Created on first use.
    AuthenticatorImportWindowController* importWindow();
    LegacyChangesCommands& legacyChanges() const { return *m_legacyChanges; }
    QAction* legacyItem() const { return m_legacyItem; }
    PortConfigWindowController* portWindow() const { return m_portWindow; }

private:
    void buildStaticItems();
    QAction* addItem(QMenu* menu, const QString& title, void (StatusMenuController::*action)(),
                     std::optional<char> key = std::nullopt);
    QAction* addChoice(QMenu* menu, const QString& title, const QVariant& choice,
                       void (StatusMenuController::*action)(const QAction*));
    LoginItem loginItem() const;
    void refreshNoticeItems();
    void showCodes(const QList<AccountCode>& codes, Instant at, LayoutOnce& layout);

    DesktopServices& m_desktop;
    AccountStore& m_store;
    SettingsStore& m_settings;
    QString m_dataDirectory;
    int m_dataFormat;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<CodeClipboard> m_clipboard;
    std::unique_ptr<HotkeyMonitor> m_hotkeys; // holds the clipboard, so is destroyed first
    std::unique_ptr<StatusItem> m_statusItem;
    ImportExportCommands* m_commands = nullptr;
    StatusMenuEnvironment m_environment;
    std::unique_ptr<LocalHTTPServer> m_httpServer;

    QAction* m_legacyItem = nullptr;
    QAction* m_updateItem = nullptr;
    QAction* m_noticeSeparator = nullptr;
    QAction* m_timerItem = nullptr;
    QList<QAction*> m_accountItems;
    QAction* m_deleteItem = nullptr;
    QAction* m_httpSwitchItem = nullptr;
    QAction* m_httpAutoStartItem = nullptr;
    QAction* m_httpURLItem = nullptr;
    QAction* m_httpNoticeItem = nullptr;
    QAction* m_hotkeysItem = nullptr;
    QList<QAction*> m_hotkeyChoiceItems;
    QAction* m_launchAtLoginItem = nullptr;
    QList<QAction*> m_languageChoiceItems;
    QAction* m_checkForUpdatesItem = nullptr;
    QAction* m_automaticUpdatesItem = nullptr;

    QTimer* m_refreshTimer = nullptr;
    bool m_deleteMode = false;

    AddAccountWindowController* m_addWindow = nullptr; // children, created on first use
    PortConfigWindowController* m_portWindow = nullptr;
    ManageAccountsWindowController* m_manageWindow = nullptr;
    AuthenticatorImportWindowController* m_importWindow = nullptr;
    LegacyChangesCommands* m_legacyChanges = nullptr;
};

} // namespace corvane
