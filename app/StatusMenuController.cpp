/*
 * Builds the status menu, holds the objects behind its items and connects them to the account
 * store and the settings. The constructor makes the helpers first, then fills the menu through
 * them, and only then hands it to the StatusItem that opens it. Opening the menu brings its lines
 * and check marks up to date, and the account lines keep refreshing until it closes. A click goes
 * to a helper or to a window controller made on first use and kept for later clicks. Windows and
 * commands that change accounts call back to rebuild the account lines.
 */
#include "StatusMenuController.h"

#include "AccountLines.h"
#include "CodeServiceItems.h"
#include "DesktopServices.h"
#include "Help.h"
#include "HotkeyMonitor.h"
#include "ImportExportCommands.h"
#include "LegacyChangesCommands.h"
#include "MenuItems.h"
#include "StatusItem.h"
#include "SyncController.h"
#include "Windows/AddAccountWindowController.h"
#include "Windows/AuthenticatorImportWindowController.h"
#include "Windows/LegacyChangesWindowController.h"
#include "Windows/ManageAccountsWindowController.h"
#include "Windows/PhoneExportWindowController.h"
#include "Windows/PortConfigWindowController.h"
#include "Windows/SyncWindowController.h"
#include "accounts/AccountStore.h"
#include "desktop/CodeClipboard.h"
#include "desktop/Pasteboard.h"
#include "settings/SettingsStore.h"
#include "storage/LoginKeychain.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPointer>

namespace corvane {

// The order of the steps matters: later helpers take references to earlier ones, and buildItems()
// calls most of them. A null pasteboard selects the system's, and an empty display name becomes
// "Corvane".
StatusMenuController::StatusMenuController(DesktopServices& desktop, AccountStore& store, SettingsStore& settings,
                                           QString dataDirectory, int dataFormat,
                                           std::unique_ptr<Pasteboard> pasteboard, StatusMenuEnvironment environment,
                                           UpdateEnvironment updateEnvironment, QObject* parent)
    : QObject(parent), m_desktop(desktop), m_store(store), m_settings(settings),
      m_dataDirectory(std::move(dataDirectory)), m_dataFormat(dataFormat), m_menu(std::make_unique<QMenu>()) {
    // Copied out here because environment is moved into PreferenceItems below, while the
    // StatusItem that needs both values is made after that.
    const int trayWait = environment.trayWaitMilliseconds;
    const QString name = environment.displayName.isEmpty() ? QStringLiteral("Corvane") : environment.displayName;
    if (!pasteboard)
        pasteboard = systemPasteboard();
    // CodeClipboard now owns the pasteboard; the local pointer is empty from here on, so
    // PreferenceItems gets it through m_clipboard->pasteboard().
    m_clipboard = std::make_unique<CodeClipboard>(std::move(pasteboard), environment.schedule);
    m_hotkeys = std::make_unique<HotkeyMonitor>(m_store, *m_clipboard, environment.clock);
    m_accountLines = new AccountLines(*m_menu, m_desktop, m_store, m_settings, *m_clipboard, environment.clock, this);
    m_accountLines->setHotkeys(m_hotkeys.get());
    m_preferences =
        new PreferenceItems(m_desktop, m_settings, *m_hotkeys, m_clipboard->pasteboard(), std::move(environment), this);
    // The callback holds a QPointer, which turns null with the controller's destruction; the
    // answer is then false instead of a call on a deleted object.
    QPointer<StatusMenuController> guard(this);
    m_updates = new UpdateItems(
        m_desktop, m_settings, m_dataFormat, std::move(updateEnvironment),
        [guard] { return guard && guard->hasOpenWindows(); }, this);
    // A finished check can change the notice while the menu is open, so it does not wait for the
    // next opening.
    connect(m_updates, &UpdateItems::checkFinished, this, &StatusMenuController::refreshNoticeItems);
    m_commands = new ImportExportCommands(
        m_desktop, m_store, [this] { m_accountLines->rebuild(); }, this);

    // QMenu leaves the tooltips of its actions hidden unless told otherwise.
    m_menu->setToolTipsVisible(true);
    // aboutToShow comes before the menu is on screen, so what menuWillOpen() changes is already in
    // place when the user sees it.
    connect(m_menu.get(), &QMenu::aboutToShow, this, &StatusMenuController::menuWillOpen);
    connect(m_menu.get(), &QMenu::aboutToHide, this, &StatusMenuController::menuDidClose);
    // The code service starts here when the settings ask for it.
    m_codeService = new CodeServiceItems(m_desktop, m_store, m_settings, this);
    // Needs m_accountLines, m_updates, m_codeService and m_preferences to exist, and must precede
    // the refresh calls, which work on the items it adds.
    buildItems();
    m_accountLines->rebuild();
    m_codeService->refresh();
    m_preferences->refresh();
    m_statusItem = std::make_unique<StatusItem>(*m_menu, name, trayWait);
    // The handler uses m_statusItem, so it is connected after that is made, and before
    // startHotkeys() lets the first key press arrive.
    connect(m_hotkeys.get(), &HotkeyMonitor::onlyCopied, this,
            [this] { m_statusItem->showMessage(tr("已复制，按 Ctrl+V 粘贴")); });
    m_preferences->startHotkeys();
    m_updates->scheduleUpdateChecks(60);

    QPointer<StatusMenuController> self(this);
    // Made last, so refreshNoticeItems() and hasOpenWindows() both accept m_legacyChanges being
    // null until then.
    m_legacyChanges = new LegacyChangesCommands(
        m_desktop, m_store, m_dataDirectory,
        [self] {
            if (self) {
                self->m_accountLines->rebuild();
                self->refreshNoticeItems();
            }
        },
        this);
    m_legacyChanges->check();
    // Takes up what check() has found without waiting for the menu to be opened.
    refreshNoticeItems();
}

// Takes effect once: a later call returns at once, drops its keys and leaves the running sync with
// those of the first call.
void StatusMenuController::startSync(std::shared_ptr<SecretItems> keys) {
    if (m_sync)
        return;
    m_sync = new SyncController(m_desktop, m_store, m_settings, m_dataDirectory, std::move(keys), this);
    // Merged changes show at once in the menu and the manage window; the code service reads the store.
    connect(m_sync, &SyncController::accountsChanged, this, [this] {
        m_accountLines->rebuild();
        // The manage window's controller exists only after its first use, and its view can be null
        // too, so both are tested.
        if (m_manageWindow && m_manageWindow->view())
            m_manageWindow->view()->model().reload();
    });
    // Started after the connection is made, so that a change merged right away is not missed.
    m_sync->start();
}

// Members are destroyed after this body has run, so the service has stopped before the menu and
// the clipboard are released.
StatusMenuController::~StatusMenuController() {
    // The service's thread answers from the account store; it ends before anything else goes.
    m_codeService->stop();
}

// The order of the calls is the order of the menu, with helpers adding their own items in between.
// Nothing is cleared first, so a second call would add every item again; the constructor calls it
// once.
void StatusMenuController::buildItems() {
    QMenu& menu = *m_menu;
    addNoticeItems();
    m_accountLines->addLines();
    menu.addSeparator();

    MenuItems::addSection(menu, tr("认证管理"));
    MenuItems::addCommand(
        menu, tr("添加…"), this, [this] { addClicked(); }, 'a');
    MenuItems::addCommand(
        menu, tr("管理（排序 / 重命名）…"), this, [this] { manageClicked(); }, 'm');
    m_accountLines->addDeleteItem();
    MenuItems::addCommand(
        menu, tr("导入…"), this, [this] { importClicked(); }, 'i');
    MenuItems::addCommand(menu, tr("从其他验证器导入…"), this, [this] { importFromAuthenticatorClicked(); });
    // The menu owns the submenu, so the reference stays valid for the commands added to it.
    QMenu& exportMenu = *menu.addMenu(tr("导出"));
    MenuItems::addCommand(
        exportMenu, tr("加密备份（.cvbackup，用密码保护）…"), this, [this] { exportEncryptedClicked(); }, 'e');
    MenuItems::addCommand(exportMenu, tr("备份文件（.secrets，可导入新旧版本）…"), this, [this] { exportClicked(); });
    MenuItems::addCommand(exportMenu, tr("otpauth URL 列表（.txt，可导入其他验证器）…"), this,
                          [this] { exportURLListClicked(); });
    MenuItems::addCommand(exportMenu, tr("导出到手机（二维码）…"), this, [this] { exportToPhoneClicked(); });
    MenuItems::addCommand(menu, tr("同步…"), this, [this] { syncClicked(); });
    menu.addSeparator();

    m_codeService->addItems(menu);
    menu.addSeparator();

    m_preferences->addItems(menu);
    menu.addSeparator();

    m_updates->addItems(menu);
    MenuItems::addCommand(
        menu, tr("帮助"), this, [this] { helpClicked(); }, 'h');
    MenuItems::addCommand(
        menu, tr("退出"), this, [this] { quitClicked(); }, 'q');
}

// The legacy-changes notice and the update notice, above the account lines while they have something to say.
void StatusMenuController::addNoticeItems() {
    QMenu& menu = *m_menu;
    // Added without a title; refreshNoticeItems() supplies the text and shows the item when there
    // is something to report.
    m_legacyItem = MenuItems::addCommand(menu, {}, this, [this] { legacyItemClicked(); });
    m_legacyItem->setIcon(QIcon::fromTheme(QStringLiteral("dialog-warning")));
    m_legacyItem->setVisible(false);
    m_updates->addNoticeItem(menu);
    // One separator serves both notices. It starts hidden, since with neither of them showing it
    // would divide nothing from the account lines.
    m_noticeSeparator = menu.addSeparator();
    m_noticeSeparator->setVisible(false);
}

// If the program is still waiting for a tray, reveal() ends the wait and settles for the window
// when there is none.
void StatusMenuController::showStatusItem() {
    m_statusItem->reveal();
}

// The lines are rebuilt before startRefreshing(), so the refreshing begins on the accounts as they
// are now. menuDidClose() is its counterpart and stops it.
void StatusMenuController::menuWillOpen() {
    m_accountLines->rebuild();
    m_codeService->refresh();
    m_preferences->refresh();
    refreshNoticeItems();
    m_accountLines->startRefreshing();
}

void StatusMenuController::menuDidClose() {
    m_accountLines->stopRefreshing();
}

void StatusMenuController::refreshNoticeItems() {
    // No title means no notice. m_legacyChanges is null until the end of the constructor, which
    // counts as the same.
    const std::optional<QString> legacyTitle = m_legacyChanges ? m_legacyChanges->noticeTitle() : std::nullopt;
    m_legacyItem->setText(legacyTitle.value_or(QString()));
    m_legacyItem->setVisible(legacyTitle.has_value());
    m_updates->refresh();
    // Read after m_updates->refresh(), which may change the update item. isVisible() is the
    // action's own flag, not whether the menu is open, so this also works while it is closed: a
    // legacy title without an update shows the separator, neither hides it.
    m_noticeSeparator->setVisible(m_legacyItem->isVisible() || m_updates->updateItem()->isVisible());
}

// The window is made on the first click and presented again on later ones. Its first callback
// rebuilds the account lines; the second passes links on to the import window.
void StatusMenuController::addClicked() {
    if (!m_addWindow) {
        QPointer<StatusMenuController> self(this);
        m_addWindow = new AddAccountWindowController(
            m_desktop, m_store,
            [self] {
                if (self)
                    self->m_accountLines->rebuild();
            },
            [self](const QStringList& links) {
                if (!self)
                    return;
                // importWindow() makes the window if needed, so links can arrive before the user
                // has ever opened it. model() may be null, in which case they are not added.
                AuthenticatorImportWindowController* window = self->importWindow();
                window->present();
                if (AuthenticatorImportModel* model = window->model())
                    model->add(links);
            },
            this);
    }
    m_addWindow->present();
}

void StatusMenuController::manageClicked() {
    if (!m_manageWindow) {
        QPointer<StatusMenuController> self(this);
        m_manageWindow = new ManageAccountsWindowController(
            m_desktop, m_store,
            [self](qsizetype index) { return self ? self->m_accountLines->hotkeyLabel(index) : std::nullopt; },
            [self] {
                if (self)
                    self->m_accountLines->rebuild();
            },
            this);
    }
    m_manageWindow->present();
}

// Shared by the menu command and the add window, so links handed over land in the same window the
// menu opens.
AuthenticatorImportWindowController* StatusMenuController::importWindow() {
    if (!m_importWindow) {
        QPointer<StatusMenuController> self(this);
        m_importWindow = new AuthenticatorImportWindowController(
            m_desktop, m_store,
            [self] {
                if (self)
                    self->m_accountLines->rebuild();
            },
            this);
    }
    return m_importWindow;
}

// UpdateItems asks this through the callback given in the constructor. A controller not made yet
// counts as not showing. m_codeService is used without a test, so it must exist before the first
// call.
bool StatusMenuController::hasOpenWindows() {
    const auto showing = [](const HostedWindowController* window) { return window && window->isShowing(); };
    return showing(m_addWindow) || showing(m_manageWindow) || showing(m_codeService->portWindow()) ||
           showing(m_legacyChanges ? m_legacyChanges->window() : nullptr) || showing(m_importWindow);
}

void StatusMenuController::importFromAuthenticatorClicked() {
    importWindow()->present();
}

void StatusMenuController::legacyItemClicked() {
    // No null test is needed: the item is visible only while m_legacyChanges supplies a title.
    m_legacyChanges->present();
}

void StatusMenuController::importClicked() {
    m_commands->importClicked();
}

void StatusMenuController::exportEncryptedClicked() {
    m_commands->exportEncryptedClicked();
}

void StatusMenuController::exportClicked() {
    m_commands->exportClicked();
}

void StatusMenuController::exportURLListClicked() {
    m_commands->exportURLListClicked();
}

void StatusMenuController::exportToPhoneClicked() {
    if (!m_phoneExportWindow)
        m_phoneExportWindow = new PhoneExportWindowController(m_desktop, m_store, QRCodeView::defaultTimeout, this);
    m_phoneExportWindow->present();
}

void StatusMenuController::syncClicked() {
    // Must come before the window is made, which takes *m_sync. It runs on every click, but
    // startSync() ignores the new LoginKeychain once a sync exists.
    startSync(std::make_shared<LoginKeychain>(QStringLiteral("Corvane")));
    if (!m_syncWindow)
        m_syncWindow = new SyncWindowController(m_desktop, *m_sync, this);
    m_syncWindow->present();
}

void StatusMenuController::helpClicked() {
    m_desktop.openURL(readmeURL());
}

void StatusMenuController::quitClicked() {
    // With QtDesktopServices this only queues the quit, so the menu's click handler still
    // finishes.
    m_desktop.terminate();
}

} // namespace corvane
