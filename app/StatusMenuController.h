#pragma once

#include "PreferenceItems.h"
#include "UpdateItems.h"

#include <QObject>
#include <QString>

#include <memory>

class QAction;
class QMenu;

namespace corvane {

class AccountLines;
class AccountStore;
class AddAccountWindowController;
class AuthenticatorImportWindowController;
class CodeClipboard;
class CodeServiceItems;
class DesktopServices;
class HotkeyMonitor;
class ImportExportCommands;
class LegacyChangesCommands;
class ManageAccountsWindowController;
class PhoneExportWindowController;
class Pasteboard;
class SettingsStore;
class StatusItem;
class SecretItems;
class SyncController;
class SyncWindowController;

// The program's whole visible presence: the tray icon and its menu, with one line per account
// and the program's commands; it owns the clipboard and every window. The account lines, the HTTP
// items, the preference items and the update items are its collaborators; the notices and the window
// commands are its own.
class StatusMenuController : public QObject {
    Q_OBJECT
public:
    // pasteboard: the system clipboard unless a test passes another.
    StatusMenuController(DesktopServices& desktop, AccountStore& store, SettingsStore& settings, QString dataDirectory,
                         int dataFormat, std::unique_ptr<Pasteboard> pasteboard = nullptr,
                         StatusMenuEnvironment environment = StatusMenuEnvironment::ofRunningProgram(),
                         UpdateEnvironment updateEnvironment = UpdateEnvironment::ofRunningProgram(),
                         QObject* parent = nullptr);
    ~StatusMenuController() override;

    QMenu* menu() const { return m_menu.get(); }
    CodeClipboard& clipboard() const { return *m_clipboard; }
    HotkeyMonitor& hotkeys() const { return *m_hotkeys; }
    AccountLines& accountLines() const { return *m_accountLines; }
    CodeServiceItems& codeService() const { return *m_codeService; }
    PreferenceItems& preferences() const { return *m_preferences; }
    UpdateItems& updates() const { return *m_updates; }
    // Whether one of the program's windows is open (an update waits until none is).
    bool hasOpenWindows();

    // Shows the window, or opens the menu, for a later launch of the program.
    void showStatusItem();
    StatusItem& statusItem() const { return *m_statusItem; }

    void menuWillOpen();
    void menuDidClose();

    void addClicked();
    void manageClicked();
    void importFromAuthenticatorClicked();
    void importClicked();
    void exportEncryptedClicked();
    void exportClicked();
    void exportURLListClicked();
    void exportToPhoneClicked();
    void legacyItemClicked();
    void syncClicked();
    void helpClicked();
    void quitClicked();

    AddAccountWindowController* addWindow() const { return m_addWindow; }
    ManageAccountsWindowController* manageWindow() const { return m_manageWindow; }
    PhoneExportWindowController* phoneExportWindow() const { return m_phoneExportWindow; }
    // Created on first use.
    AuthenticatorImportWindowController* importWindow();
    LegacyChangesCommands& legacyChanges() const { return *m_legacyChanges; }
    // Starts merging with the sync folder, its key kept in `keys`; the login keyring when the
    // sync window is opened first.
    void startSync(std::shared_ptr<SecretItems> keys);
    // Null until started.
    SyncController* sync() const { return m_sync; }
    SyncWindowController* syncWindow() const { return m_syncWindow; }
    QAction* legacyItem() const { return m_legacyItem; }

private:
    void buildItems();
    void addNoticeItems();
    void refreshNoticeItems();

    DesktopServices& m_desktop;
    AccountStore& m_store;
    SettingsStore& m_settings;
    QString m_dataDirectory;
    int m_dataFormat;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<CodeClipboard> m_clipboard;
    std::unique_ptr<HotkeyMonitor> m_hotkeys; // holds the clipboard, so is destroyed first
    std::unique_ptr<StatusItem> m_statusItem;
    // Children of this controller.
    AccountLines* m_accountLines = nullptr;
    CodeServiceItems* m_codeService = nullptr;
    PreferenceItems* m_preferences = nullptr;
    UpdateItems* m_updates = nullptr;
    ImportExportCommands* m_commands = nullptr;

    QAction* m_legacyItem = nullptr;
    QAction* m_noticeSeparator = nullptr;

    AddAccountWindowController* m_addWindow = nullptr; // children, created on first use
    ManageAccountsWindowController* m_manageWindow = nullptr;
    PhoneExportWindowController* m_phoneExportWindow = nullptr;
    AuthenticatorImportWindowController* m_importWindow = nullptr;
    LegacyChangesCommands* m_legacyChanges = nullptr;
    SyncController* m_sync = nullptr;
    SyncWindowController* m_syncWindow = nullptr;
};

} // namespace corvane
