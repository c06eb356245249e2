/*
 * Fills the status menu with the hotkey, autostart and language preferences and carries out the
 * choices made there. addItems() has to run once before lookAtDesktopKeys() or refresh(), which
 * use the item pointers it stores. Hotkey choices go into the settings store and from there to the
 * hotkey monitor and, where installed, to GNOME's custom shortcuts. Autostart and language are
 * read back from where they are stored each time they are needed. The click handlers leave the
 * check marks alone; refresh() sets them from the current state.
 */
#include "PreferenceItems.h"

#include "DesktopServices.h"
#include "Error.h"
#include "HotkeyMonitor.h"
#include "Language.h"
#include "MenuItems.h"
#include "data/AppBundle.h"
#include "data/LegacyPreferences.h"
#include "desktop/KeyBindings.h"
#include "desktop/LoginItem.h"
#include "desktop/Pasteboard.h"
#include "settings/SettingsStore.h"
#include "settings/UserDefaults.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>

namespace corvane {

namespace {

// XTest types only on X11.
bool onX11() {
    // Qt names its X11 platform plugin xcb; a native Wayland session reports another name.
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace

// Takes the identifier from the bundle around the executable. An empty one turns off the autostart
// and language commands.
StatusMenuEnvironment StatusMenuEnvironment::ofRunningProgram() {
    const QString executable = QCoreApplication::applicationFilePath();
    const AppBundle bundle = AppBundle::ofExecutable(executable);
    // The values are matched by position, so their order has to follow the struct's declaration.
    return StatusMenuEnvironment{
        bundle.text(QStringLiteral("CFBundleIdentifier")),
        executable,
        QCoreApplication::applicationPid(),
        UserDefaults::inConfigHome().directory(),
        LoginItem::autostartDirectoryInConfigHome(),
        Relaunch::detachedLauncher(),
        // At login the panel may start a few seconds after the program.
        5000,
        bundle.text(QStringLiteral("CFBundleName")),
    };
}

PreferenceItems::PreferenceItems(DesktopServices& desktop, SettingsStore& settings, HotkeyMonitor& hotkeys,
                                 Pasteboard& pasteboard, StatusMenuEnvironment environment, QObject* parent)
    : QObject(parent), m_desktop(desktop), m_settings(settings), m_hotkeys(hotkeys), m_pasteboard(pasteboard),
      m_environment(std::move(environment)) {}

void PreferenceItems::addItems(QMenu& menu) {
    QMenu* hotkeysMenu = menu.addMenu(tr("全局快捷键（自动填入第 1–10 条）"));
    // Where no program may register keys for the whole desktop, the submenu says so once, in place of an alert at
    // every start; the choice then picks the keys of the lines it offers to bind.
    m_bindingNoteItem = hotkeysMenu->addAction(tr("此桌面不让程序注册全局快捷键，请在桌面设置中绑定"));
    m_bindingNoteItem->setEnabled(false);
    m_copyBindingsItem = MenuItems::addCommand(*hotkeysMenu, tr("复制快捷键配置（sway / Hyprland）"), this,
                                               [this] { copyBindingsClicked(); });
    m_gnomeShortcutsItem =
        MenuItems::addCommand(*hotkeysMenu, tr("添加为 GNOME 自定义快捷键"), this, [this] { gnomeShortcutsClicked(); });
    m_gnomeShortcutsItem->setCheckable(true);
    const auto hotkeyChoice = [this](const QAction* item) { hotkeyChoiceClicked(item); };
    // The off choice carries an invalid QVariant, which is how refresh() finds the item to check
    // while hotkeys are off.
    m_hotkeyChoiceItems.append(MenuItems::addChoice(*hotkeysMenu, tr("关闭"), QVariant(), this, hotkeyChoice));
    hotkeysMenu->addSeparator();
    for (HotkeyModifiers modifiers : allHotkeyModifiers) {
        QString choice = symbols(modifiers) + QStringLiteral(" + 0–9");
        if (modifiers == HotkeyModifiers::shiftCommand)
            choice += tr("（旧版方式；有些桌面用它把窗口移到其他工作区）");
        // The item carries the raw value as text: hotkeyChoiceClicked() turns it back into
        // modifiers and refresh() compares it with the stored ones.
        m_hotkeyChoiceItems.append(MenuItems::addChoice(*hotkeysMenu, choice, rawValue(modifiers), this, hotkeyChoice));
    }
    // Sets the visibility of the note, copy and GNOME items, so it can run only after they exist.
    lookAtDesktopKeys();
    m_launchAtLoginItem = MenuItems::addCommand(menu, tr("开机自动启动"), this, [this] { launchAtLoginClicked(); });
    m_launchAtLoginItem->setCheckable(true);
    QMenu* languageMenu = menu.addMenu(QStringLiteral("语言 / Language"));
    const auto language = [this](const QAction* item) { languageChoiceClicked(item); };
    // An empty string stands for no pin, the same value that
    // languageOverride().value_or(QString()) gives.
    m_languageChoiceItems.append(MenuItems::addChoice(*languageMenu, tr("跟随系统"), QString(), this, language));
    languageMenu->addSeparator();
    // Each language is named in its own words, whatever the interface language.
    m_languageChoiceItems.append(
        MenuItems::addChoice(*languageMenu, QStringLiteral("简体中文"), QStringLiteral("zh-Hans"), this, language));
    m_languageChoiceItems.append(
        MenuItems::addChoice(*languageMenu, QStringLiteral("English"), QStringLiteral("en"), this, language));
}

// Asks the desktop afresh and caches the answers the click handlers rely on. GNOME is consulted
// only where the user binds the keys, so m_gnomeShortcutsInstalled stays false wherever the
// program registers keys itself.
void PreferenceItems::lookAtDesktopKeys() {
    m_keysKind = chooseGlobalKeys(runningGlobalKeysFacts());
    const bool boundByUser = m_keysKind == GlobalKeysKind::boundByUser;
    const bool onGnome = boundByUser && GnomeCustomShortcuts::inGnomeSession();
    m_gnomeShortcutsInstalled = onGnome && GnomeCustomShortcuts().installed();
    m_bindingNoteItem->setVisible(boundByUser);
    m_copyBindingsItem->setVisible(boundByUser);
    m_gnomeShortcutsItem->setVisible(onGnome);
}

// Applies the stored settings. Unlike hotkeyChoiceClicked() it shows no alert for digits that
// could not be registered.
void PreferenceItems::startHotkeys() {
    if (m_settings.hotkeysEnabled())
        m_hotkeys.start(m_settings.hotkeyModifiers());
    else
        m_hotkeys.stop();
}

void PreferenceItems::hotkeyChoiceClicked(const QAction* item) {
    if (const auto choice = hotkeyModifiersFromRawValue(item->data().toString())) {
        m_settings.setHotkeyModifiers(*choice);
        m_settings.setHotkeysEnabled(true);
        // Without XTest the keys can only copy. Outside X11 no key can be registered at all, which the
        // failure below explains.
        if (onX11() && !HotkeyMonitor::canType()) {
            showAlert(m_desktop, tr("需要 XTest 扩展才能自动填入"),
                      tr("请在 X 服务器上启用 XTest 扩展，让本 App 可以模拟键盘输入。启用前，按快捷键只会把验证码复制到"
                         "剪贴板。"),
                      AlertStyle::informational);
        }
    } else {
        // The stored modifiers stay as they were, so copied bindings and GNOME shortcuts can still
        // use them while hotkeys are off.
        m_settings.setHotkeysEnabled(false);
    }

    // The answers may have changed since the menu was built, for instance when the shortcuts were
    // removed in GNOME's own settings.
    lookAtDesktopKeys();
    // Installed GNOME shortcuts follow the choice: new modifiers install them again, the off
    // choice removes them. This has to come before the early return below, or they would outlive
    // switching hotkeys off.
    if (m_gnomeShortcutsInstalled)
        updateGnomeShortcuts(m_settings.hotkeysEnabled());
    if (!m_settings.hotkeysEnabled()) {
        m_hotkeys.stop();
        return;
    }
    const HotkeyModifiers modifiers = m_settings.hotkeyModifiers();
    m_hotkeys.start(modifiers);
    // Where the user binds the keys, none is ours to fail: the submenu says how to bind them.
    if (!m_hotkeys.failedDigits().isEmpty() && m_keysKind != GlobalKeysKind::boundByUser) {
        showAlert(m_desktop, tr("部分快捷键注册失败"), hotkeyFailureText(modifiers, m_hotkeys.failedDigits()),
                  AlertStyle::informational);
    }
}

void PreferenceItems::copyBindingsClicked() {
    const QString snippet = KeyBindings::configSnippet(KeyBindings::runningConfigSyntax(), m_settings.hotkeyModifiers(),
                                                       m_environment.executable);
    m_pasteboard.writeObjects({{QString(Pasteboard::stringType), snippet.toUtf8()}});
}

void PreferenceItems::gnomeShortcutsClicked() {
    // Goes by the cached state and not by the item's check mark, which Qt has already toggled on
    // the click.
    const bool wanted = !m_gnomeShortcutsInstalled;
    // Taking the shortcuts away ends here and leaves the hotkeys setting unchanged.
    if (!updateGnomeShortcuts(wanted) || !wanted)
        return;
    // The keys now run the fill command, as the choice's keys would.
    m_settings.setHotkeysEnabled(true);
    startHotkeys();
}

bool PreferenceItems::updateGnomeShortcuts(bool wanted) {
    const GnomeCustomShortcuts shortcuts;
    try {
        if (wanted)
            shortcuts.install(m_settings.hotkeyModifiers(), m_environment.executable);
        else
            shortcuts.remove();
    } catch (const Error& error) {
        // The error does not say how far the change got, so the state is read back instead of
        // assumed.
        m_gnomeShortcutsInstalled = shortcuts.installed();
        showAlert(m_desktop, tr("设置 GNOME 快捷键失败"), error.description(), AlertStyle::warning);
        return false;
    }
    m_gnomeShortcutsInstalled = wanted;
    return true;
}

QString PreferenceItems::hotkeyFailureText(HotkeyModifiers modifiers, const QList<int>& digits) {
    QStringList keys;
    // Digits 1 and 3 give two key names, joined below by the translated separator.
    for (const int digit : digits)
        keys.append(HotkeyMonitor::keyText(modifiers, digit));
    return tr("%1 已被其他程序占用，可换一组修饰键。").arg(keys.join(tr("、")));
}

LoginItem PreferenceItems::loginItem() const {
    return LoginItem(m_environment.autostartDirectory, m_environment.bundleIdentifier, m_environment.executable);
}

void PreferenceItems::launchAtLoginClicked() {
    if (m_environment.bundleIdentifier.isEmpty())
        return;
    const LoginItem item = loginItem();
    try {
        // Asks the autostart entry itself, so a change made outside the program since the last
        // refresh() is still toggled the right way round.
        if (item.isEnabled())
            item.unregisterItem();
        else
            item.registerItem();
    } catch (const Error& error) {
        showAlert(m_desktop, tr("设置开机启动失败"), error.description(), AlertStyle::warning);
    }
}

std::optional<QString> PreferenceItems::languageOverride() const {
    const auto pinned =
        Language::pinned(UserDefaults(m_environment.userDefaultsDirectory), m_environment.bundleIdentifier);
    if (!pinned)
        return std::nullopt;
    // Reduces the pin to one of the two languages the menu offers: a first entry of zh-Hant gives
    // zh-Hans, fr gives en. The empty system list never decides, because Language::pinned() does
    // not return an empty pin.
    return Language::prefersChinese({}, pinned) ? QStringLiteral("zh-Hans") : QStringLiteral("en");
}

void PreferenceItems::languageChoiceClicked(const QAction* item) {
    const QString choice = item->data().toString();
    // Choosing what is already in force writes nothing and offers no restart. A pin of zh-Hant
    // therefore stays as it is when the Chinese item is clicked.
    if (choice == languageOverride().value_or(QString()) || m_environment.bundleIdentifier.isEmpty())
        return;
    const UserDefaults defaults(m_environment.userDefaultsDirectory);
    // Starts from the stored domain, so the program's other defaults are handed back together with
    // the changed language key.
    QVariantMap domain = defaults.persistentDomain(m_environment.bundleIdentifier).value_or(QVariantMap());
    if (choice.isEmpty())
        domain.remove(QLatin1String(LegacyPreferences::languagesKey));
    else
        domain.insert(QLatin1String(LegacyPreferences::languagesKey), QStringList{choice});
    try {
        defaults.setPersistentDomain(domain, m_environment.bundleIdentifier);
    } catch (const Error& error) {
        showAlert(m_desktop, tr("设置语言失败"), error.description(), AlertStyle::warning);
        return;
    }

    Alert restart;
    restart.message = tr("重新启动 Corvane 后生效");
    restart.buttons = {tr("立即重启"), tr("稍后")};
    // The pin is saved by now; declining only puts off its effect until the next start.
    if (m_desktop.runAlert(restart).button != firstButton)
        return;
    // The script waits for this process to end and then starts the program again; the program
    // quits either way, as the user asked for a restart.
    m_environment.launcher(QString::fromLatin1(Relaunch::shell),
                           Relaunch::arguments(m_environment.processID, m_environment.executable));
    m_desktop.terminate();
}

void PreferenceItems::refresh() {
    const bool hotkeysEnabled = m_settings.hotkeysEnabled();
    const QString chosen = rawValue(m_settings.hotkeyModifiers());
    // With hotkeys on, the item whose data equals the stored modifiers is checked; with hotkeys
    // off, the one without data.
    for (QAction* item : std::as_const(m_hotkeyChoiceItems))
        item->setChecked(hotkeysEnabled ? item->data().toString() == chosen : !item->data().isValid());
    // Shows the cached state; only lookAtDesktopKeys() or updateGnomeShortcuts() brings it up to
    // date.
    m_gnomeShortcutsItem->setChecked(m_gnomeShortcutsInstalled);

    // Outside a bundle there is no identifier to keep the autostart entry or the language under.
    const bool inBundle = !m_environment.bundleIdentifier.isEmpty();
    m_launchAtLoginItem->setEnabled(inBundle);
    // The bundle test comes first, so no autostart entry is looked up under an empty identifier.
    m_launchAtLoginItem->setChecked(inBundle && loginItem().isEnabled());
    const QString language = languageOverride().value_or(QString());
    for (QAction* item : std::as_const(m_languageChoiceItems)) {
        item->setEnabled(inBundle);
        // Without a pin both sides are empty for the item that follows the system, so that one is
        // checked.
        item->setChecked(item->data().toString() == language);
    }
}

} // namespace corvane
