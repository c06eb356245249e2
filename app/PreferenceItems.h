#pragma once

#include "Clock.h"
#include "desktop/CodeClipboard.h"
#include "desktop/GlobalKeys.h"
#include "desktop/Relaunch.h"
#include "settings/Settings.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class QAction;
class QMenu;

namespace corvane {

class DesktopServices;
class HotkeyMonitor;
class LoginItem;
class Pasteboard;
class SettingsStore;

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
    // How long the program looks for a tray that is not there yet before its window appears instead.
    int trayWaitMilliseconds = 0;
    // How the tray icon and the window are named: the bundle's CFBundleName; "Corvane" when empty.
    QString displayName = {};
    // Where the account lines and the hot keys read the time, and when copied codes leave the clipboard.
    Clock clock = now;
    CodeClipboard::Schedule schedule = CodeClipboard::timer;

    static StatusMenuEnvironment ofRunningProgram();
};

// The status menu's preference items: the hot-key modifiers, start at login and the pinned
// language with its relaunch.
class PreferenceItems : public QObject {
    Q_OBJECT
public:
    // pasteboard: where the key bindings are copied.
    PreferenceItems(DesktopServices& desktop, SettingsStore& settings, HotkeyMonitor& hotkeys, Pasteboard& pasteboard,
                    StatusMenuEnvironment environment, QObject* parent = nullptr);

    void addItems(QMenu& menu);

    // "关闭", then the three modifier choices.
    const QList<QAction*>& hotkeyChoiceItems() const { return m_hotkeyChoiceItems; }
    // Shown where the user binds the keys in the desktop's settings: the line saying so, the item copying the
    // configuration lines, and on GNOME the item adding them as its custom shortcuts.
    QAction* bindingNoteItem() const { return m_bindingNoteItem; }
    QAction* copyBindingsItem() const { return m_copyBindingsItem; }
    QAction* gnomeShortcutsItem() const { return m_gnomeShortcutsItem; }
    QAction* launchAtLoginItem() const { return m_launchAtLoginItem; }
    // "跟随系统", "简体中文", "English".
    const QList<QAction*>& languageChoiceItems() const { return m_languageChoiceItems; }

    void hotkeyChoiceClicked(const QAction* item);
    void copyBindingsClicked();
    void gnomeShortcutsClicked();
    void launchAtLoginClicked();
    void languageChoiceClicked(const QAction* item);

    // Registers the hot keys when they are switched on.
    void startHotkeys();
    // The check marks and enabling of the items.
    void refresh();
    // Why hot keys could not be registered, naming each as "{symbols}+{digit}".
    static QString hotkeyFailureText(HotkeyModifiers modifiers, const QList<int>& digits);
    // "zh-Hans" or "en" as pinned in the program's user defaults; nothing when the system decides.
    std::optional<QString> languageOverride() const;

private:
    LoginItem loginItem() const;
    // Looks again at how the session gives global keys, and shows the items that go with it.
    void lookAtDesktopKeys();
    // Brings our GNOME custom shortcuts in line with the hot-key choice; false (after an alert) when that failed.
    bool updateGnomeShortcuts(bool wanted);

    DesktopServices& m_desktop;
    SettingsStore& m_settings;
    HotkeyMonitor& m_hotkeys;
    Pasteboard& m_pasteboard;
    StatusMenuEnvironment m_environment;

    QList<QAction*> m_hotkeyChoiceItems;
    GlobalKeysKind m_keysKind = GlobalKeysKind::boundByUser;
    bool m_gnomeShortcutsInstalled = false;
    QAction* m_bindingNoteItem = nullptr;
    QAction* m_copyBindingsItem = nullptr;
    QAction* m_gnomeShortcutsItem = nullptr;
    QAction* m_launchAtLoginItem = nullptr;
    QList<QAction*> m_languageChoiceItems;
};

} // namespace corvane
