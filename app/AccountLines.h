#pragma once

#include "Clock.h"

#include "accounts/TOTP.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class QAction;
class QMenu;
class QTimer;

namespace corvane {

class HotkeyMonitor;

class AccountStore;
struct AccountCode;
class CodeClipboard;
class DesktopServices;
class LayoutOnce;
class SettingsStore;

// The status menu's account lines: one per account with its code and hot key, the line counting
// down the seconds, and the delete item that switches a click from copying to deleting.
class AccountLines : public QObject {
    Q_OBJECT
public:
    AccountLines(QMenu& menu, DesktopServices& desktop, AccountStore& store, SettingsStore& settings,
                 CodeClipboard& clipboard, Clock clock = now, QObject* parent = nullptr);

    // The seconds line and a separator; the account lines follow them.
    void addLines();
    void addDeleteItem();

    const QList<QAction*>& items() const { return m_items; }
    QAction* timerItem() const { return m_timerItem; }
    QAction* deleteItem() const { return m_deleteItem; }
    bool deleteMode() const { return m_deleteMode; }

    // The hot-key label shown on an account line ("Ctrl+Alt+Super+0"), or nothing.
    std::optional<QString> hotkeyLabel(qsizetype forAccountAt) const;
    // The monitor whose registered keys the labels name; a digit it could not register gets no label.
    void setHotkeys(const HotkeyMonitor* hotkeys) { m_hotkeys = hotkeys; }
    // The title part of an account line, without its hot-key label.
    static QString title(const QAction* accountItem);
    // The hot-key label part of an account line, or empty.
    static QString keyLabel(const QAction* accountItem);

    // One line per stored account, in order.
    void rebuild();
    // New codes and seconds on the lines as they are.
    void refresh();
    // Stops the refresh of an exported menu open past the limit instead.
    void refresh(Instant at);
    // How long the lines of a menu that a panel draws from the exported copy keep refreshing after it opened.
    static constexpr Instant exportedMenuRefreshLimit = 60;
    // Refreshes each second while the menu is open.
    void startRefreshing();
    void stopRefreshing();
    bool isRefreshing() const;

    // Copies the line's code, or in delete mode asks and deletes its account.
    void clicked(const QAction* item);
    void deleteClicked();

private:
    void applyDeleteMode();
    void showCodes(const QList<AccountCode>& codes, Instant at, LayoutOnce& layout);

    QMenu& m_menu;
    DesktopServices& m_desktop;
    AccountStore& m_store;
    SettingsStore& m_settings;
    CodeClipboard& m_clipboard;
    Clock m_clock;
    const HotkeyMonitor* m_hotkeys = nullptr;

    QAction* m_timerItem = nullptr;
    QList<QAction*> m_items;
    QAction* m_deleteItem = nullptr;
    QTimer* m_refreshTimer = nullptr;
    Instant m_openedAt = 0;
    bool m_deleteMode = false;
};

} // namespace corvane
