#pragma once

#include "accounts/TOTP.h"

#include <QCoreApplication>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QAction;
class QMenu;
class QTimer;

namespace corvane {

class AccountStore;
class AddAccountWindowController;
class CodeClipboard;
class DesktopServices;
class ImportExportCommands;
class Pasteboard;
class PortConfigWindowController;
class SettingsStore;
class StatusItem;

// The program's whole visible presence: the tray icon and its menu, with one line per account
// and the program's commands; it owns the clipboard and every window.
class StatusMenuController : public QObject {
    Q_OBJECT
public:
    // pasteboard: the system clipboard unless a test passes another.
    StatusMenuController(DesktopServices& desktop, AccountStore& store, SettingsStore& settings, QString dataDirectory,
                         int dataFormat, std::unique_ptr<Pasteboard> pasteboard = nullptr, QObject* parent = nullptr);
    ~StatusMenuController() override;

    QMenu* menu() const { return m_menu.get(); }
    CodeClipboard& clipboard() const { return *m_clipboard; }
    const QList<QAction*>& accountItems() const { return m_accountItems; }
    QAction* timerItem() const { return m_timerItem; }
    QAction* deleteItem() const { return m_deleteItem; }
    bool deleteMode() const { return m_deleteMode; }
    bool isRefreshing() const;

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

    AddAccountWindowController* addWindow() const { return m_addWindow; }
    PortConfigWindowController* portWindow() const { return m_portWindow; }

private:
    void buildStaticItems();
    QAction* addItem(QMenu* menu, const QString& title, void (StatusMenuController::*action)(),
                     std::optional<char> key = std::nullopt);
    void refreshNoticeItems();

    DesktopServices& m_desktop;
    AccountStore& m_store;
    SettingsStore& m_settings;
    QString m_dataDirectory;
    int m_dataFormat;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<CodeClipboard> m_clipboard;
    std::unique_ptr<StatusItem> m_statusItem;
    ImportExportCommands* m_commands = nullptr;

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
};

} // namespace corvane
