#include "StatusMenuController.h"

#include "DesktopServices.h"
#include "Help.h"
#include "HotkeyMonitor.h"
#include "ImportExportCommands.h"
#include "LoginItem.h"
#include "StatusItem.h"
#include "Windows/AddAccountWindowController.h"
#include "Windows/AuthenticatorImportWindowController.h"
#include "Windows/LegacyChangesWindowController.h"
#include "Windows/ManageAccountsWindowController.h"
#include "Windows/PortConfigWindowController.h"
#include "accounts/AccountStore.h"
#include "data/AppBundle.h"
#include "data/LegacyPreferences.h"
#include "desktop/CodeClipboard.h"
#include "desktop/QtPasteboard.h"
#include "service/CodeAPI.h"
#include "service/LocalHTTPServer.h"
#include "settings/SettingsStore.h"

#include <QAction>
#include <QActionEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QTimer>

#include <algorithm>

namespace corvane {

namespace {

QString hotkeyText(HotkeyModifiers modifiers, int digit) {
    return symbols(modifiers) + QLatin1Char('+') + QString::number(digit);
}

// Hot keys exist only where the desktop lets a program take keys for itself: an X11 session.
bool onX11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

QString localAddress(int64_t port) {
    return QStringLiteral("http://localhost:") + QString::number(port);
}

} // namespace

// While the lines of an open menu change, every change would lay the whole menu out again (a
// thousand lines took seconds); this holds the changes back and lays the menu out at most once,
// and not at all when no line changed its length (codes and seconds keep their width), where a
// repaint shows the new texts.
class LayoutOnce : public QObject {
public:
    explicit LayoutOnce(QMenu& menu) : m_menu(menu), m_active(menu.isVisible()) {
        if (m_active)
            m_menu.installEventFilter(this);
    }
    ~LayoutOnce() override {
        if (!m_active)
            return;
        m_menu.removeEventFilter(this);
        if (m_changed && m_layout) {
            QActionEvent event(QEvent::ActionChanged, m_changed);
            QCoreApplication::sendEvent(&m_menu, &event);
        } else if (m_changed) {
            m_menu.update();
        }
    }

    void setText(QAction& item, const QString& text) {
        if (item.text() == text)
            return;
        m_layout = m_layout || item.text().size() != text.size();
        m_expectingText = true;
        item.setText(text);
        m_expectingText = false;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::ActionChanged)
            return false;
        m_changed = static_cast<QActionEvent*>(event)->action();
        // Anything but a new text (an icon, a tool tip, enabling) needs the full layout.
        m_layout = m_layout || !m_expectingText;
        return true;
    }

private:
    QMenu& m_menu;
    bool m_active;
    bool m_layout = false;
    bool m_expectingText = false;
    QPointer<QAction> m_changed;
};

StatusMenuEnvironment StatusMenuEnvironment::ofRunningProgram() {
    const QString executable = QCoreApplication::applicationFilePath();
    return StatusMenuEnvironment{
        AppBundle::ofExecutable(executable).text(QStringLiteral("CFBundleIdentifier")),
        executable,
        QCoreApplication::applicationPid(),
        UserDefaults::inConfigHome().directory(),
        LoginItem::autostartDirectoryInConfigHome(),
        Relaunch::detachedLauncher(),
    };
}

StatusMenuController::StatusMenuController(DesktopServices& desktop, AccountStore& store, SettingsStore& settings,
                                           QString dataDirectory, int dataFormat,
                                           std::unique_ptr<Pasteboard> pasteboard, StatusMenuEnvironment environment,
                                           QObject* parent)
    : QObject(parent), m_desktop(desktop), m_store(store), m_settings(settings),
      m_dataDirectory(std::move(dataDirectory)), m_dataFormat(dataFormat), m_menu(std::make_unique<QMenu>()),
      m_environment(std::move(environment)) {
    if (!pasteboard)
        pasteboard = std::make_unique<QtPasteboard>();
    m_clipboard = std::make_unique<CodeClipboard>(std::move(pasteboard));
    m_hotkeys = std::make_unique<HotkeyMonitor>(m_store, *m_clipboard);
    m_commands = new ImportExportCommands(
        m_desktop, m_store, [this] { rebuildMenu(); }, this);

    m_menu->setToolTipsVisible(true);
    connect(m_menu.get(), &QMenu::aboutToShow, this, &StatusMenuController::menuWillOpen);
    connect(m_menu.get(), &QMenu::aboutToHide, this, &StatusMenuController::menuDidClose);
    buildStaticItems();
    rebuildMenu();
    refreshHTTPItems();
    m_statusItem = std::make_unique<StatusItem>(*m_menu, QStringLiteral("Corvane"));

    // Only an explicit choice starts the service with the program.
    if (m_settings.settings().httpServerAutoStart == true)
        startHTTPServer();
    if (m_settings.hotkeysEnabled())
        m_hotkeys->start(m_settings.hotkeyModifiers());
    else
        m_hotkeys->stop();

    QPointer<StatusMenuController> self(this);
    m_legacyChanges = new LegacyChangesCommands(
        m_desktop, m_store, m_dataDirectory,
        [self] {
            if (self) {
                self->rebuildMenu();
                self->refreshNoticeItems();
            }
        },
        this);
    m_legacyChanges->check();
    refreshNoticeItems();
}

StatusMenuController::~StatusMenuController() {
    stopHTTPServer();
}

QAction* StatusMenuController::addItem(QMenu* menu, const QString& title, void (StatusMenuController::*action)(),
                                       std::optional<char> key) {
    QAction* item = menu->addAction(title);
    if (action) {
        // The command runs once the menu has closed, so its alerts and windows open on their own.
        connect(item, &QAction::triggered, this, [this, action] { QTimer::singleShot(0, this, action); });
    }
    if (key)
        item->setShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_A + (*key - 'a'))));
    return item;
}

QAction* StatusMenuController::addChoice(QMenu* menu, const QString& title, const QVariant& choice,
                                         void (StatusMenuController::*action)(const QAction*)) {
    QAction* item = menu->addAction(title);
    item->setData(choice);
    item->setCheckable(true);
    connect(item, &QAction::triggered, this, [this, item, action] {
        QTimer::singleShot(0, this, [this, item = QPointer(item), action] {
            if (item)
                (this->*action)(item);
        });
    });
    return item;
}

void StatusMenuController::buildStaticItems() {
    QMenu* menu = m_menu.get();
    auto section = [menu](const QString& title) { menu->addAction(title)->setEnabled(false); };

    m_legacyItem = addItem(menu, {}, &StatusMenuController::legacyItemClicked);
    m_legacyItem->setIcon(QIcon::fromTheme(QStringLiteral("dialog-warning")));
    m_legacyItem->setVisible(false);
    m_updateItem = addItem(menu, {}, nullptr);
    m_updateItem->setIcon(QIcon::fromTheme(QStringLiteral("software-update-available")));
    m_updateItem->setVisible(false);
    m_noticeSeparator = menu->addSeparator();
    m_noticeSeparator->setVisible(false);
    m_timerItem = menu->addAction(tr("%1 秒后过期").arg(30));
    m_timerItem->setEnabled(false);
    menu->addSeparator();
    // The account lines go here.
    menu->addSeparator();

    section(tr("认证管理"));
    addItem(menu, tr("添加…"), &StatusMenuController::addClicked, 'a');
    addItem(menu, tr("管理（排序 / 重命名）…"), &StatusMenuController::manageClicked, 'm');
    m_deleteItem = addItem(menu, tr("删除"), &StatusMenuController::deleteClicked, 'd');
    addItem(menu, tr("导入…"), &StatusMenuController::importClicked, 'i');
    addItem(menu, tr("从其他验证器导入…"), &StatusMenuController::importFromAuthenticatorClicked);
    QMenu* exportMenu = menu->addMenu(tr("导出"));
    addItem(exportMenu, tr("加密备份（.cvbackup，用密码保护）…"), &StatusMenuController::exportEncryptedClicked, 'e');
    addItem(exportMenu, tr("备份文件（.secrets，可导入新旧版本）…"), &StatusMenuController::exportClicked);
    addItem(exportMenu, tr("otpauth URL 列表（.txt，可导入其他验证器）…"), &StatusMenuController::exportURLListClicked);
    menu->addSeparator();

    section(tr("HTTP 接口"));
    m_httpSwitchItem = addItem(menu, tr("开启 HTTP 服务"), &StatusMenuController::httpSwitchClicked);
    m_httpAutoStartItem = addItem(menu, tr("启动时同时开启 HTTP 服务"), &StatusMenuController::httpAutoStartClicked);
    m_httpAutoStartItem->setCheckable(true);
    m_httpURLItem = addItem(menu, {}, &StatusMenuController::httpURLClicked);
    m_httpURLItem->setVisible(false); // shown while the service runs
    m_httpNoticeItem =
        addItem(menu, tr("⚠️ 运行中：本机任何程序都能读取验证码，不用时请关闭"), nullptr);
    m_httpNoticeItem->setEnabled(false);
    m_httpNoticeItem->setVisible(false);
    addItem(menu, tr("修改端口…"), &StatusMenuController::portClicked);
    menu->addSeparator();

    QMenu* hotkeysMenu = menu->addMenu(tr("全局快捷键（自动填入第 1–10 条）"));
    m_hotkeysItem = hotkeysMenu->menuAction();
    const auto hotkeyChoice = &StatusMenuController::hotkeyChoiceClicked;
    m_hotkeyChoiceItems.append(addChoice(hotkeysMenu, tr("关闭"), QVariant(), hotkeyChoice));
    hotkeysMenu->addSeparator();
    for (HotkeyModifiers modifiers : allHotkeyModifiers) {
        QString choice = symbols(modifiers) + QStringLiteral(" + 0–9");
        if (modifiers == HotkeyModifiers::shiftCommand)
            choice += tr("（旧版方式；有些桌面用它把窗口移到其他工作区）");
        m_hotkeyChoiceItems.append(addChoice(hotkeysMenu, choice, rawValue(modifiers), hotkeyChoice));
    }
    m_launchAtLoginItem = addItem(menu, tr("开机自动启动"), &StatusMenuController::launchAtLoginClicked);
    m_launchAtLoginItem->setCheckable(true);
    QMenu* languageMenu = menu->addMenu(QStringLiteral("语言 / Language"));
    const auto language = &StatusMenuController::languageChoiceClicked;
    m_languageChoiceItems.append(addChoice(languageMenu, tr("跟随系统"), QString(), language));
    languageMenu->addSeparator();
    // Each language is named in its own words, whatever the interface language.
    m_languageChoiceItems.append(
        addChoice(languageMenu, QStringLiteral("简体中文"), QStringLiteral("zh-Hans"), language));
    m_languageChoiceItems.append(addChoice(languageMenu, QStringLiteral("English"), QStringLiteral("en"), language));
    menu->addSeparator();

    m_checkForUpdatesItem = addItem(menu, tr("检查更新…"), nullptr);
    m_automaticUpdatesItem = addItem(menu, tr("每天自动检查更新"), nullptr);
    m_automaticUpdatesItem->setCheckable(true);
    addItem(menu, tr("帮助"), &StatusMenuController::helpClicked, 'h');
    addItem(menu, tr("退出"), &StatusMenuController::quitClicked, 'q');
}

std::optional<QString> StatusMenuController::hotkeyLabel(qsizetype forAccountAt) const {
    const std::optional<int> digit = hotkeyDigit(forAccountAt);
    if (!digit || !m_settings.hotkeysEnabled())
        return std::nullopt;
    return hotkeyText(m_settings.hotkeyModifiers(), *digit);
}

QString StatusMenuController::title(const QAction* accountItem) {
    return accountItem->text().section(QLatin1Char('\t'), 0, 0);
}

QString StatusMenuController::keyLabel(const QAction* accountItem) {
    return accountItem->text().section(QLatin1Char('\t'), 1);
}

void StatusMenuController::rebuildMenu() {
    const Instant at = now();
    const QList<AccountCode> codes = m_store.codes(at);
    LayoutOnce layout(*m_menu);

    // The lines are kept and relabelled when they can be: a menu of a thousand accounts opens
    // without making a thousand items each time.
    if (codes.isEmpty() || (!m_accountItems.isEmpty() && !m_accountItems.first()->data().isValid())) {
        for (QAction* item : std::as_const(m_accountItems)) {
            m_menu->removeAction(item);
            item->deleteLater();
        }
        m_accountItems.clear();
    }
    while (m_accountItems.size() > codes.size()) {
        QAction* item = m_accountItems.takeLast();
        m_menu->removeAction(item);
        item->deleteLater();
    }
    const QList<QAction*> actions = m_menu->actions();
    const qsizetype insertion = actions.indexOf(m_timerItem) + 2 + m_accountItems.size();
    QAction* before = insertion < actions.size() ? actions[insertion] : nullptr;
    if (codes.isEmpty()) {
        auto* placeholder = new QAction(tr("暂无记录，点击「添加…」"), m_menu.get());
        placeholder->setEnabled(false);
        m_menu->insertAction(before, placeholder);
        m_accountItems.append(placeholder);
    }
    while (m_accountItems.size() < codes.size()) {
        auto* item = new QAction(m_menu.get());
        connect(item, &QAction::triggered, this, [this, item] {
            QTimer::singleShot(0, this, [this, item = QPointer(item)] {
                if (item)
                    accountClicked(item);
            });
        });
        m_menu->insertAction(before, item);
        m_accountItems.append(item);
    }
    for (qsizetype i = 0; i < codes.size(); ++i)
        m_accountItems[i]->setData(codes[i].account.id);
    applyDeleteMode();
    showCodes(codes, at, layout);
}

void StatusMenuController::refreshCodes() {
    refreshCodes(now());
}

void StatusMenuController::refreshCodes(Instant at) {
    LayoutOnce layout(*m_menu);
    showCodes(m_store.codes(at), at, layout);
}

void StatusMenuController::showCodes(const QList<AccountCode>& codes, Instant at, LayoutOnce& layout) {
    std::optional<int64_t> seconds;
    for (const AccountCode& code : codes) {
        if (code.secondsRemaining) {
            seconds = code.secondsRemaining;
            break;
        }
    }
    if (!seconds)
        seconds = TOTP{}.secondsRemaining(at);
    layout.setText(*m_timerItem, tr("%1 秒后过期").arg(*seconds));

    const qsizetype lines = std::min(codes.size(), m_accountItems.size());
    for (qsizetype i = 0; i < lines; ++i) {
        QAction* item = m_accountItems[i];
        if (!item->data().isValid())
            continue;
        QString text = codes[i].account.name + QStringLiteral(": ") + codes[i].displayCode();
        // The hot key is only named here (after a tab, where menus show shortcuts); the hot-key
        // monitor owns the key itself.
        if (const auto label = hotkeyLabel(i))
            text += QLatin1Char('\t') + *label;
        layout.setText(*item, text);
    }
}

void StatusMenuController::applyDeleteMode() {
    m_deleteItem->setText(m_deleteMode ? tr("完成删除") : tr("删除"));
    for (QAction* item : std::as_const(m_accountItems)) {
        if (!item->data().isValid())
            continue;
        item->setToolTip(m_deleteMode ? tr("点击删除认证记录") : tr("点击复制验证码"));
        item->setIcon(QIcon::fromTheme(m_deleteMode ? QStringLiteral("edit-delete") : QStringLiteral("edit-copy")));
    }
}

bool StatusMenuController::isRefreshing() const {
    return m_refreshTimer != nullptr;
}

void StatusMenuController::menuWillOpen() {
    rebuildMenu();
    refreshHTTPItems();
    refreshNoticeItems();
    delete m_refreshTimer;
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setInterval(1000);
    connect(m_refreshTimer, &QTimer::timeout, this, qOverload<>(&StatusMenuController::refreshCodes));
    m_refreshTimer->start();
}

void StatusMenuController::menuDidClose() {
    delete m_refreshTimer;
    m_refreshTimer = nullptr;
}

void StatusMenuController::refreshNoticeItems() {
    const std::optional<QString> legacyTitle = m_legacyChanges ? m_legacyChanges->noticeTitle() : std::nullopt;
    m_legacyItem->setText(legacyTitle.value_or(QString()));
    m_legacyItem->setVisible(legacyTitle.has_value());
    // Updates are not looked for yet: their notice stays hidden.
    m_noticeSeparator->setVisible(m_legacyItem->isVisible() || m_updateItem->isVisible());
    m_automaticUpdatesItem->setChecked(m_settings.settings().automaticUpdateChecks.value_or(false));
}

void StatusMenuController::accountClicked(const QAction* item) {
    const QUuid id = item->data().toUuid();
    if (id.isNull())
        return;
    const QList<Account> accounts = m_store.accounts();
    const auto account = std::find_if(accounts.cbegin(), accounts.cend(), [&](const Account& a) { return a.id == id; });
    if (account == accounts.cend())
        return;

    if (!m_deleteMode) {
        const AccountCode code = AccountStore::code(*account, now());
        if (code.succeeded() && code.validUntil)
            m_clipboard->copy(std::get<QString>(code.result), *code.validUntil);
        return;
    }

    Alert confirmation;
    confirmation.style = AlertStyle::warning;
    confirmation.message = tr("删除「%1」？").arg(account->name);
    confirmation.informative = tr("删除后无法恢复，建议先导出备份。");
    confirmation.buttons = {tr("删除"), tr("取消")};
    if (m_desktop.runAlert(confirmation).button == firstButton) {
        try {
            m_store.remove(id);
        } catch (const Error& error) {
            showAlert(m_desktop, tr("删除失败"), error.description(), AlertStyle::warning);
        }
    }
    rebuildMenu();
}

void StatusMenuController::deleteClicked() {
    m_deleteMode = !m_deleteMode;
    applyDeleteMode();
    if (m_deleteMode) {
        showAlert(m_desktop, tr("已进入删除模式"),
                  tr("请到托盘菜单中点击要删除的记录。\n完成后点击「完成删除」退出删除模式。"),
                  AlertStyle::informational);
    }
}

void StatusMenuController::addClicked() {
    if (!m_addWindow) {
        QPointer<StatusMenuController> self(this);
        m_addWindow = new AddAccountWindowController(
            m_desktop, m_store,
            [self] {
                if (self)
                    self->rebuildMenu();
            },
            [self](const QStringList& links) {
                if (!self)
                    return;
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
            m_desktop, m_store, [self](qsizetype index) { return self ? self->hotkeyLabel(index) : std::nullopt; },
            [self] {
                if (self)
                    self->rebuildMenu();
            },
            this);
    }
    m_manageWindow->present();
}

AuthenticatorImportWindowController* StatusMenuController::importWindow() {
    if (!m_importWindow) {
        QPointer<StatusMenuController> self(this);
        m_importWindow = new AuthenticatorImportWindowController(
            m_desktop, m_store,
            [self] {
                if (self)
                    self->rebuildMenu();
            },
            this);
    }
    return m_importWindow;
}

void StatusMenuController::importFromAuthenticatorClicked() {
    importWindow()->present();
}

void StatusMenuController::legacyItemClicked() {
    m_legacyChanges->present();
}

void StatusMenuController::portClicked() {
    if (!m_portWindow) {
        QPointer<StatusMenuController> self(this);
        m_portWindow = new PortConfigWindowController(
            m_desktop, [self] { return self ? self->m_settings.httpServerPort() : 0; },
            [self](int port) {
                if (self)
                    self->portSaved(port);
            },
            this);
    }
    m_portWindow->present();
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

void StatusMenuController::helpClicked() {
    m_desktop.openURL(readmeURL());
}

void StatusMenuController::quitClicked() {
    m_desktop.terminate();
}

void StatusMenuController::startHTTPServer() {
    stopHTTPServer();
    const auto port = quint16(std::clamp<int64_t>(m_settings.httpServerPort(), 0, 65535));
    AccountStore& store = m_store;
    m_httpServer = std::make_unique<LocalHTTPServer>(
        port, [&store](const HTTPRequest& request) { return CodeAPI::handle(request, store, now()); });
    connect(m_httpServer.get(), &LocalHTTPServer::stateChanged, this, [this](const LocalHTTPServer::State& state) {
        if (state.kind == LocalHTTPServer::State::Kind::failed)
            showAlert(m_desktop, tr("HTTP 服务启动失败"), state.message, AlertStyle::warning);
    });
    m_httpServer->start();
}

void StatusMenuController::stopHTTPServer() {
    if (!m_httpServer)
        return;
    disconnect(m_httpServer.get(), nullptr, this, nullptr);
    m_httpServer->stop();
    // Destroying the server ends its thread and closes the listener before this returns, so the
    // port is free for a service started right after.
    m_httpServer.reset();
}

void StatusMenuController::httpSwitchClicked() {
    if (m_httpServer && m_httpServer->state().kind == LocalHTTPServer::State::Kind::running) {
        stopHTTPServer();
        return;
    }
    startHTTPServer();
    showHTTPNoticeIfNeeded();
}

void StatusMenuController::showHTTPNoticeIfNeeded() {
    if (m_settings.httpNoticeSuppressed())
        return;
    Alert notice;
    notice.style = AlertStyle::informational;
    notice.message = tr("HTTP 服务已开启");
    notice.informative =
        tr("现在可以通过 http://localhost:%1 获取验证码。\n\n• 服务只监听本机，局域网和外网无法访问。\n• "
           "但没有访问密码：这台电脑上以你的身份运行的任何程序（脚本、命令行工具、浏览器扩展等）都能读取全部验证码"
           "。\n• 不用时建议关闭；如果不需要，也可以取消「启动时同时开启 HTTP 服务」。")
            .arg(servedPort());
    notice.buttons = {tr("知道了")};
    notice.suppressionTitle = tr("不再提示");
    if (m_desktop.runAlert(notice).suppressed)
        m_settings.setHttpNoticeSuppressed(true);
}

void StatusMenuController::httpAutoStartClicked() {
    m_settings.setHttpServerAutoStart(!m_settings.httpServerAutoStart());
}

// The port really listened on once running (the setting may be 0 or out of range), else the one asked for.
int64_t StatusMenuController::servedPort() const {
    if (!m_httpServer)
        return m_settings.httpServerPort();
    if (m_httpServer->listeningPort() != 0)
        return m_httpServer->listeningPort();
    return m_httpServer->port();
}

void StatusMenuController::httpURLClicked() {
    const QUrl url(localAddress(servedPort()));
    if (url.isValid())
        m_desktop.openURL(url);
}

void StatusMenuController::portSaved(int port) {
    if (port == m_settings.httpServerPort())
        return;
    m_settings.setHttpServerPort(port);
    if (m_httpServer)
        startHTTPServer();
}

void StatusMenuController::hotkeyChoiceClicked(const QAction* item) {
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
        m_settings.setHotkeysEnabled(false);
    }

    if (!m_settings.hotkeysEnabled()) {
        m_hotkeys->stop();
        return;
    }
    const HotkeyModifiers modifiers = m_settings.hotkeyModifiers();
    m_hotkeys->start(modifiers);
    if (!m_hotkeys->failedDigits().isEmpty()) {
        showAlert(m_desktop, tr("部分快捷键注册失败"), hotkeyFailureText(modifiers, m_hotkeys->failedDigits(), onX11()),
                  AlertStyle::informational);
    }
}

QString StatusMenuController::hotkeyFailureText(HotkeyModifiers modifiers, const QList<int>& digits, bool onX11) {
    QStringList keys;
    for (const int digit : digits)
        keys.append(hotkeyText(modifiers, digit));
    const QString named = keys.join(tr("、"));
    if (onX11)
        return tr("%1 已被其他程序占用，可换一组修饰键。").arg(named);
    return tr("%1 无法注册：全局快捷键只能在 X11 桌面会话中使用，Wayland 不允许程序注册。").arg(named);
}

LoginItem StatusMenuController::loginItem() const {
    return LoginItem(m_environment.autostartDirectory, m_environment.bundleIdentifier, m_environment.executable);
}

void StatusMenuController::launchAtLoginClicked() {
    if (m_environment.bundleIdentifier.isEmpty())
        return;
    const LoginItem item = loginItem();
    try {
        if (item.isEnabled())
            item.unregisterItem();
        else
            item.registerItem();
    } catch (const Error& error) {
        showAlert(m_desktop, tr("设置开机启动失败"), error.description(), AlertStyle::warning);
    }
}

std::optional<QString> StatusMenuController::languageOverride() const {
    if (m_environment.bundleIdentifier.isEmpty())
        return std::nullopt;
    const auto domain =
        UserDefaults(m_environment.userDefaultsDirectory).persistentDomain(m_environment.bundleIdentifier);
    if (!domain)
        return std::nullopt;
    const QVariant value = domain->value(QLatin1String(LegacyPreferences::languagesKey));
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
        return std::nullopt;
    const QVariantList languages = value.toList();
    if (languages.isEmpty() || !std::all_of(languages.cbegin(), languages.cend(), [](const QVariant& language) {
            return language.typeId() == QMetaType::QString;
        }))
        return std::nullopt;
    return languages.first().toString().startsWith(QLatin1String("zh")) ? QStringLiteral("zh-Hans")
                                                                        : QStringLiteral("en");
}

void StatusMenuController::languageChoiceClicked(const QAction* item) {
    const QString choice = item->data().toString();
    if (choice == languageOverride().value_or(QString()) || m_environment.bundleIdentifier.isEmpty())
        return;
    const UserDefaults defaults(m_environment.userDefaultsDirectory);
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
    if (m_desktop.runAlert(restart).button != firstButton)
        return;
    // The script waits for this process to end and then starts the program again; the program
    // quits either way, as the user asked for a restart.
    m_environment.launcher(QString::fromLatin1(Relaunch::shell),
                           Relaunch::arguments(m_environment.processID, m_environment.executable));
    m_desktop.terminate();
}

void StatusMenuController::refreshHTTPItems() {
    const bool running = m_httpServer && m_httpServer->state().kind == LocalHTTPServer::State::Kind::running;
    m_httpSwitchItem->setText(running ? tr("停止 HTTP 服务") : tr("开启 HTTP 服务"));
    m_httpAutoStartItem->setChecked(m_settings.httpServerAutoStart());
    m_httpURLItem->setText(tr("浏览器访问 http://localhost:%1").arg(servedPort()));
    m_httpURLItem->setVisible(running);
    m_httpNoticeItem->setVisible(running);

    const bool hotkeysEnabled = m_settings.hotkeysEnabled();
    const QString chosen = rawValue(m_settings.hotkeyModifiers());
    for (QAction* item : std::as_const(m_hotkeyChoiceItems))
        item->setChecked(hotkeysEnabled ? item->data().toString() == chosen : !item->data().isValid());

    // Outside a bundle there is no identifier to keep the autostart entry or the language under.
    const bool inBundle = !m_environment.bundleIdentifier.isEmpty();
    m_launchAtLoginItem->setEnabled(inBundle);
    m_launchAtLoginItem->setChecked(inBundle && loginItem().isEnabled());
    const QString language = languageOverride().value_or(QString());
    for (QAction* item : std::as_const(m_languageChoiceItems)) {
        item->setEnabled(inBundle);
        item->setChecked(item->data().toString() == language);
    }
}

} // namespace corvane
