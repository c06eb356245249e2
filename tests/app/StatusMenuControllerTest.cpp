/*
 * Drives the tray menu controller with a real account store and settings in a temporary folder,
 * while a scripted desktop stands in for dialogs, opened links and quitting. init() gives each
 * test fresh files, store, settings and desktop; the test then adds accounts, builds a controller
 * and calls its slots or opens the menu. Results are read from the menu's actions, the clipboard,
 * the store and the desktop's records. Clock, clipboard timer and update download can be replaced
 * through the environments passed to the controller, so the cases that depend on them need no
 * waiting and no network. After each test cleanup() fails it if the desktop met anything
 * unexpected.
 */
#include "StatusMenuController.h"
#include "AccountLines.h"
#include "CodeServiceItems.h"
#include "ScriptedDesktop.h"
#include "StatusItem.h"
#include "Windows/AuthenticatorImportWindowController.h"
#include "Windows/ManageAccountsWindowController.h"
#include "accounts/AccountStore.h"
#include "desktop/CodeClipboard.h"
#include "settings/SettingsStore.h"
#include "storage/AccountsFile.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace corvane;

namespace {

const QString validURL = QStringLiteral("otpauth://totp/Example:alice?secret=JBFHX9CSUMMI2IFV&issuer=Example");

// Visible titles of the menu, separators as "-", submenus followed by their items in brackets.
QStringList layout(const QMenu* menu) {
    // Hidden actions are left out, so an item that should not be seen is found by its absence, and
    // one shown by mistake breaks the comparison.
    QStringList lines;
    for (const QAction* action : menu->actions()) {
        if (!action->isVisible())
            continue;
        if (action->isSeparator()) {
            lines.append(QStringLiteral("-"));
            continue;
        }
        // Suffixes are added in a fixed order, shortcut before state. An enabled 帮助 with Ctrl+H
        // becomes "帮助 [Ctrl+H]".
        QString line = action->text();
        if (!action->shortcut().isEmpty())
            line += QStringLiteral(" [") + action->shortcut().toString() + QLatin1Char(']');
        if (!action->isEnabled())
            line += QStringLiteral(" (disabled)");
        lines.append(line);
        // A submenu adds a second entry after its title, made by the same function, so its hidden
        // items are skipped too and its parts are joined with " | ".
        if (action->menu())
            lines.append(QStringLiteral("{") + layout(action->menu()).join(QStringLiteral(" | ")) + QLatin1Char('}'));
    }
    return lines;
}

} // namespace

class StatusMenuControllerTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The controllers receive references to the store and the settings. The tests keep each
    // controller in a local variable, so it is gone before the next init() replaces these objects.
    std::unique_ptr<AccountStore> m_store;
    std::unique_ptr<SettingsStore> m_settings;
    ScriptedDesktop m_desktop;

    // By default the controller uses the real clock and timer. A test that needs an exact moment
    // or wants to run the clipboard removal itself passes its own.
    std::unique_ptr<StatusMenuController> makeController(Clock clock = now,
                                                         CodeClipboard::Schedule schedule = CodeClipboard::timer) {
        // As from a bundle, with the preference files in the test's folder.
        StatusMenuEnvironment environment{QStringLiteral("org.corvane.MenuTest"),
                                          QStringLiteral("/opt/Corvane.app/Contents/MacOS/corvane"),
                                          4242,
                                          m_dir.filePath(QStringLiteral("config")),
                                          m_dir.filePath(QStringLiteral("config/autostart")),
                                          [](const QString&, const QStringList&) { return false; }};
        // The braces above fill the leading fields in order; these two are set by name afterwards,
        // before the environment is moved into the controller.
        environment.clock = std::move(clock);
        environment.schedule = std::move(schedule);
        return std::make_unique<StatusMenuController>(m_desktop, *m_store, *m_settings, m_dir.path(), 1, nullptr,
                                                      std::move(environment));
    }

    // An account whose URL cannot give a code, as an older version or a hand edit may leave it.
    void addBroken() {
        // The whole list is written back with one more entry instead of going through add(). The
        // secret "!!!" has no Base32 character, so no key can be decoded from it. Accounts already
        // present keep their places.
        QList<Account> accounts = m_store->accounts();
        accounts.append(
            Account{QUuid::createUuid(), QStringLiteral("broken"), QStringLiteral("otpauth://totp/x?secret=!!!")});
        m_store->replaceAll(accounts);
    }

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        // The folder lives as long as the test object, so files left by the previous test must go
        // before the store and settings are opened on it. On the first run there is nothing to
        // remove, and the result is ignored.
        QFile::remove(m_dir.filePath(QStringLiteral("accounts.json")));
        QFile::remove(m_dir.filePath(QStringLiteral("settings.json")));
        m_store = AccountsFile::openStore(m_dir.path());
        m_settings = std::make_unique<SettingsStore>(m_dir.path(), AppEnvironmentDefaults{17304, true});
        // A new desktop drops the alerts, opened links and unused answers of the previous test.
        m_desktop = ScriptedDesktop();
    }

    // Runs after each test, so a test need not check for unexpected calls itself. The failure
    // message lists them one per line.
    void cleanup() { QVERIFY2(m_desktop.unexpected.isEmpty(), qPrintable(m_desktop.unexpected.join(u'\n'))); }

    void emptyMenuHasEveryItemInOrder() {
        const auto controller = makeController();
        // The moment is fixed because the first line shows the time left. 1'000'000'007 is 17
        // seconds into a 30 second period, which leaves 13. With no account stored, the usual
        // period of 30 is used.
        controller->accountLines().refresh(1'000'000'007.0);
        const QStringList expected{
            QStringLiteral("13 秒后过期 (disabled)"),
            QStringLiteral("-"),
            QStringLiteral("暂无记录，点击「添加…」 (disabled)"),
            QStringLiteral("-"),
            QStringLiteral("认证管理 (disabled)"),
            QStringLiteral("添加… [Ctrl+A]"),
            QStringLiteral("管理（排序 / 重命名）… [Ctrl+M]"),
            QStringLiteral("删除 [Ctrl+D]"),
            QStringLiteral("导入… [Ctrl+I]"),
            QStringLiteral("从其他验证器导入…"),
            QStringLiteral("导出"),
            QStringLiteral("{加密备份（.cvbackup，用密码保护）… [Ctrl+E] | 备份文件（.secrets，可导入新旧版本）… | "
                           "otpauth URL 列表（.txt，可导入其他验证器）… | 导出到手机（二维码）…}"),
            QStringLiteral("同步…"),
            QStringLiteral("-"),
            QStringLiteral("HTTP 接口 (disabled)"),
            QStringLiteral("开启 HTTP 服务"),
            QStringLiteral("启动时同时开启 HTTP 服务"),
            QStringLiteral("修改端口…"),
            QStringLiteral("-"),
            QStringLiteral("全局快捷键（自动填入第 1–10 条）"),
            // Without a shortcut service on the bus (none here) the user binds the keys.
            QStringLiteral(
                "{此桌面不让程序注册全局快捷键，请在桌面设置中绑定 (disabled) | 复制快捷键配置（sway / Hyprland） | "
                "关闭 | - | Ctrl+Alt+Super + 0–9 | Shift+Super + 0–9（旧版方式；有些桌面用它把窗口移到其他工作区） | "
                "Ctrl+Alt + 0–9}"),
            QStringLiteral("开机自动启动"),
            QStringLiteral("语言 / Language"),
            QStringLiteral("{跟随系统 | - | 简体中文 | English}"),
            QStringLiteral("-"),
            QStringLiteral("检查更新…"),
            QStringLiteral("每天自动检查更新"),
            QStringLiteral("帮助 [Ctrl+H]"),
            QStringLiteral("退出 [Ctrl+Q]"),
        };
        QCOMPARE(layout(controller->menu()), expected);
        // With an empty store items() still holds one action, the placeholder, so its size is not
        // the number of accounts.
        QCOMPARE(controller->accountLines().items().size(), 1);
        QVERIFY(controller->accountLines().items().first()->icon().isNull());
    }

    void aNewerReleaseShowsItsNoticeAndOpenWindowsHoldTheUpdate() {
        // The environment is built here and not by makeController(), because this test must also
        // pass an UpdateEnvironment.
        StatusMenuEnvironment environment{QStringLiteral("org.corvane.MenuTest"),
                                          QStringLiteral("/opt/Corvane.app/Contents/MacOS/corvane"),
                                          4242,
                                          m_dir.filePath(QStringLiteral("config")),
                                          m_dir.filePath(QStringLiteral("config/autostart")),
                                          [](const QString&, const QStringList&) { return false; }};
        UpdateEnvironment updates;
        updates.version = *AppVersion::parse(u"1.3.0");
        updates.feedURL = QUrl(QStringLiteral("https://feed.test/latest"));
        // The fake download calls its completion before it returns, so the notice can be checked
        // straight after checkForUpdates(), with no event loop in between. The answer names
        // v1.4.0, newer than the 1.3.0 set above.
        updates.fetch = [](const QUrl&, std::function<void(FetchResult)> completion) {
            completion({nullptr, 200,
                        "{\"tag_name\":\"v1.4.0\",\"html_url\":\"https://example.org/r/v1.4.0\",\"assets\":[]}"});
        };
        const auto controller = std::make_unique<StatusMenuController>(
            m_desktop, *m_store, *m_settings, m_dir.path(), 1, nullptr, std::move(environment), std::move(updates));
        // Opening the menu alone must not bring up the notice; it appears once a check has found
        // the release.
        controller->menuWillOpen();
        QVERIFY(!layout(controller->menu()).contains(QStringLiteral("新版本 1.4.0 可用…")));
        controller->updates().checkForUpdates(false);
        QStringList lines = layout(controller->menu());
        // The notice comes with its own separator at the very top. It shows while the menu is
        // already open, without opening it again.
        QCOMPARE(lines.mid(0, 2), (QStringList{QStringLiteral("新版本 1.4.0 可用…"), QStringLiteral("-")}));
        controller->menuDidClose();

        QVERIFY(!controller->hasOpenWindows());
        controller->manageClicked();
        QVERIFY(controller->hasOpenWindows());
        controller->manageWindow()->window()->close();
        // The macro keeps the event loop running while it waits, so the closing may be noticed a
        // little later than close() itself.
        QTRY_VERIFY(!controller->hasOpenWindows());
    }

    void accountLinesShowHotkeysForTheFirstTen_data() {
        QTest::addColumn<int>("enabled"); // -1: not stored
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("firstLabel");
        // The offscreen platform registers no key, as under Wayland: no line names one. The names of registered
        // keys are checked against a real X server.
        QTest::newRow("hot keys on by default, none registered") << -1 << -1 << QString();
        QTest::newRow("hot keys on with shift, none registered")
            << 1 << int(HotkeyModifiers::shiftCommand) << QString();
        QTest::newRow("hot keys off show no labels") << 0 << int(HotkeyModifiers::controlOption) << QString();
    }

    void accountLinesShowHotkeysForTheFirstTen() {
        QFETCH(int, enabled);
        QFETCH(int, modifiers);
        QFETCH(QString, firstLabel);
        // A negative value leaves the setting unwritten, so the controller is built with the
        // default instead of a stored choice.
        if (enabled >= 0)
            m_settings->setHotkeysEnabled(enabled == 1);
        if (modifiers >= 0)
            m_settings->setHotkeyModifiers(HotkeyModifiers(modifiers));
        // Twelve accounts go two past the ten that a digit key can reach.
        for (int i = 0; i < 12; ++i)
            m_store->add(QStringLiteral("account %1").arg(i), validURL);
        const auto controller = makeController();
        const QList<QAction*>& lines = controller->accountLines().items();
        QCOMPARE(lines.size(), 12);
        for (int i = 0; i < 12; ++i) {
            // A title is the name, then ": " and the code. Taking the part before the first ": "
            // works because these names contain none.
            QCOMPARE(AccountLines::title(lines[i]).section(QStringLiteral(": "), 0, 0),
                     QStringLiteral("account %1").arg(i));
            QString expected;
            // An empty firstLabel leaves the expected label empty for all twelve lines.
            if (!firstLabel.isEmpty() && i < 10)
                expected = firstLabel.chopped(1) + QString::number(i);
            QCOMPARE(AccountLines::keyLabel(lines[i]), expected);
        }
        // The lines sit between the separators below the timer line, in list order.
        const QList<QAction*> actions = controller->menu()->actions();
        // With the timer line at position n, the separator is at n + 1 and the first account at n
        // + 2.
        QCOMPARE(actions.indexOf(lines.first()), actions.indexOf(controller->accountLines().timerItem()) + 2);
        QVERIFY(actions[actions.indexOf(lines.last()) + 1]->isSeparator());
    }

    void accountNamesAreShownLiterally() {
        m_store->add(QStringLiteral("AT&T"), validURL);
        // In an action's text a tab separates the title from the shortcut column, so a name that
        // holds one is the awkward case.
        m_store->add(QStringLiteral("left\tright"), validURL);
        const auto controller = makeController();
        const QList<QAction*>& lines = controller->accountLines().items();
        QCOMPARE(lines.size(), 2);
        // No letter of a name becomes the line's mnemonic, and a tab inside it cannot start the key column.
        for (const QAction* line : lines)
            QVERIFY2(QKeySequence::mnemonic(line->text()).isEmpty(), qPrintable(line->text()));
        // title() gives the name back with a single ampersand, whatever the action's text needs to
        // show it. The tab in the next name comes back as a space.
        QCOMPARE(AccountLines::title(lines[0]).section(QStringLiteral(": "), 0, 0), QStringLiteral("AT&T"));
        QCOMPARE(AccountLines::title(lines[1]).section(QStringLiteral(": "), 0, 0), QStringLiteral("left right"));
        QVERIFY(!AccountLines::keyLabel(lines[1]).contains(QLatin1String("right")));
    }

    void linesShowCodesAndTheFirstValidCodesSeconds() {
        // The broken account is added first on purpose: the timer line must pass over it and take
        // its seconds from the next one.
        addBroken();
        m_store->add(QStringLiteral("slow"),
                     QStringLiteral("otpauth://totp/x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&period=60"));
        const Account fast = m_store->add(QStringLiteral("fast"),
                                          QStringLiteral("otpauth://totp/x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"));
        const auto controller = makeController();
        // At second 20 the 60 second code of "slow" has 40 seconds left and the 30 second code of
        // "fast" has 10. The line shows 40, so list order decides and not the earliest expiry.
        controller->accountLines().refresh(20.0);
        QCOMPARE(controller->accountLines().timerItem()->text(), QStringLiteral("40 秒后过期"));
        // An account without a code keeps its line and its place, with a message where the code
        // would be.
        QCOMPARE(AccountLines::title(controller->accountLines().items()[0]), QStringLiteral("broken: <无效密钥>"));
        QCOMPARE(AccountLines::title(controller->accountLines().items()[2]),
                 QStringLiteral("fast: ") + std::get<QString>(AccountStore::code(fast, 20.0).result));
    }

    void openingTwiceGivesTheSameLinesAndRefreshesOnlyWhileOpen() {
        m_store->add(QStringLiteral("a"), validURL);
        m_store->add(QStringLiteral("b"), validURL);
        const auto controller = makeController();
        controller->menuWillOpen();
        QVERIFY(controller->accountLines().isRefreshing());
        const QStringList first = layout(controller->menu());
        controller->menuDidClose();
        QVERIFY(!controller->accountLines().isRefreshing());
        // The second opening must not add the account lines again: there are still two of them and
        // the layout matches the first.
        controller->menuWillOpen();
        QCOMPARE(layout(controller->menu()), first);
        QCOMPARE(controller->accountLines().items().size(), 2);
        controller->menuDidClose();
    }

    void anExportedMenuNeverReportedClosedStopsRefreshingAfterTheLimit() {
        m_store->add(QStringLiteral("a"), validURL);
        const auto controller = makeController();
        // A panel's AboutToShow: the menu opens without a window of ours.
        controller->menuWillOpen();
        // refresh() takes the moment as an argument, so the test moves time forward without
        // waiting. 30 seconds later the menu still refreshes; one second past the limit the call
        // itself stops it.
        controller->accountLines().refresh(now() + 30);
        QVERIFY(controller->accountLines().isRefreshing());
        controller->accountLines().refresh(now() + AccountLines::exportedMenuRefreshLimit + 1);
        QVERIFY(!controller->accountLines().isRefreshing());
        // Reaching the limit is not final: the next opening starts the refreshing again.
        controller->menuWillOpen();
        QVERIFY(controller->accountLines().isRefreshing());
        controller->menuDidClose();

        // A menu shown as our own window says when it closes, and refreshes as long as it is open.
        controller->menu()->popup(QPoint(0, 0));
        QTRY_VERIFY(controller->menu()->isVisible());
        // The same moment that stopped the exported menu has no effect here, because the menu's
        // own window is visible.
        controller->accountLines().refresh(now() + AccountLines::exportedMenuRefreshLimit + 1);
        QVERIFY(controller->accountLines().isRefreshing());
        // Hiding is enough to stop the refreshing. The test does not call menuDidClose() for this
        // part.
        controller->menu()->hide();
        QVERIFY(!controller->accountLines().isRefreshing());
    }

    void clickingALineCopiesItsCodeUntilItExpires() {
        const Account account = m_store->add(QStringLiteral("a"), validURL);
        const Instant at = 1'000'000'007.0;
        QList<std::pair<Instant, CodeClipboard::Action>> removals;
        // A fixed clock keeps the copied code and the expected one in the same period. The
        // schedule stores the removal and its moment instead of starting a timer, and hands back a
        // cancel function that does nothing.
        const auto controller = makeController([at] { return at; },
                                               [&removals](Instant when, CodeClipboard::Action action) {
                                                   removals.append({when, std::move(action)});
                                                   return CodeClipboard::Cancel([] {});
                                               });
        controller->accountLines().clicked(controller->accountLines().items().first());

        const AccountCode code = AccountStore::code(account, at);
        QCOMPARE(QGuiApplication::clipboard()->text(), std::get<QString>(code.result));
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        // Clipboard managers that follow this convention keep a copy marked this way out of their
        // history.
        QVERIFY(data->hasFormat(QStringLiteral("org.nspasteboard.ConcealedType")));
        QCOMPARE(removals.size(), 1);
        // The removal is due when the code expires. With 13 seconds left at 1'000'000'007 that is
        // 1'000'000'020.
        QCOMPARE(removals.first().first, *code.validUntil);
        // Runs the stored removal by hand. The clipboard still holds the copied code, so it is
        // emptied.
        removals.first().second();
        QVERIFY(QGuiApplication::clipboard()->text().isEmpty());
    }

    void clickingABrokenLineDoesNothing() {
        addBroken();
        // A known text is put there first, so a click that copied or cleared anything would show.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        const auto controller = makeController();
        controller->accountLines().clicked(controller->accountLines().items().first());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        QVERIFY(m_desktop.alerts.isEmpty());
    }

    void deleteModeAsksBeforeDeletingAndStaysOn() {
        m_store->add(QStringLiteral("keep"), validURL);
        m_store->add(QStringLiteral("drop"), validURL);
        const auto controller = makeController();

        // The alert is answered while deleteClicked() runs, so its answer is queued before the
        // call. The same holds for the clicks below.
        m_desktop.answer(firstButton);
        controller->accountLines().deleteClicked();
        QCOMPARE(m_desktop.alerts.last().message, QStringLiteral("已进入删除模式"));
        QCOMPARE(m_desktop.alerts.last().style, AlertStyle::informational);
        QCOMPARE(controller->accountLines().deleteItem()->text(), QStringLiteral("完成删除"));
        QCOMPARE(controller->accountLines().items()[1]->toolTip(), QStringLiteral("点击删除认证记录"));

        m_desktop.answer(secondButton); // 取消
        // In delete mode a click on a line asks about that account instead of copying its code.
        // Cancelling keeps both accounts and leaves the mode on.
        controller->accountLines().clicked(controller->accountLines().items()[1]);
        QCOMPARE(m_desktop.alerts.last().message, QStringLiteral("删除「drop」？"));
        QCOMPARE(m_desktop.alerts.last().informative, QStringLiteral("删除后无法恢复，建议先导出备份。"));
        QCOMPARE(m_desktop.alerts.last().buttons, (QStringList{QStringLiteral("删除"), QStringLiteral("取消")}));
        QCOMPARE(m_store->count(), 2);
        QVERIFY(controller->accountLines().deleteMode());

        m_desktop.answer(firstButton);
        // The line is fetched from items() again for each click, since a deletion changes the
        // list.
        controller->accountLines().clicked(controller->accountLines().items()[1]);
        QCOMPARE(m_store->count(), 1);
        QCOMPARE(controller->accountLines().items().size(), 1);
        QVERIFY(controller->accountLines().deleteMode());

        m_desktop.answer(firstButton);
        // Deleting the last account leaves the mode on with an empty list, the case where the
        // placeholder could wrongly get the delete look.
        controller->accountLines().clicked(controller->accountLines().items()[0]);
        QCOMPARE(m_store->count(), 0);
        // The placeholder never takes the delete look (a menu item's tool tip defaults to its title).
        QCOMPARE(controller->accountLines().items().first()->toolTip(), QStringLiteral("暂无记录，点击「添加…」"));
        QVERIFY(controller->accountLines().items().first()->icon().isNull());

        // The same item ends the mode. No answer is queued this time, because leaving asks
        // nothing.
        controller->accountLines().deleteClicked();
        QCOMPARE(controller->accountLines().deleteItem()->text(), QStringLiteral("删除"));
        QVERIFY(!controller->accountLines().deleteMode());
    }

    void helpAndQuitGoToTheDesktop() {
        const auto controller = makeController();
        controller->helpClicked();
        QCOMPARE(m_desktop.openedURLs.size(), 1);
        QVERIFY(m_desktop.openedURLs.first().toString().contains(QLatin1String("README")));
        // Help opened from the menu starts at the top of the page, without the fragment that
        // readmeURL() adds for a section.
        QVERIFY(!m_desktop.openedURLs.first().hasFragment());
        controller->quitClicked();
        // Quitting goes through the desktop, which counts the request, so the test process keeps
        // running.
        QCOMPARE(m_desktop.terminations, 1);
    }

    void theStatusItemIsNamedAfterTheBundle() {
        StatusMenuEnvironment environment{QStringLiteral("org.corvane.MenuTest"),
                                          {},
                                          4242,
                                          m_dir.filePath(QStringLiteral("config")),
                                          m_dir.filePath(QStringLiteral("config/autostart")),
                                          [](const QString&, const QStringList&) { return false; }};
        // The window title checked below must come from this name. Controllers from
        // makeController() do not set it.
        environment.displayName = QStringLiteral("Corvane Beta");
        const auto controller = std::make_unique<StatusMenuController>(m_desktop, *m_store, *m_settings, m_dir.path(),
                                                                       1, nullptr, std::move(environment));
        QWidget* window = controller->statusItem().fallbackWindow();
        // The fallback window exists because the platform used here has no tray.
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("Corvane Beta"));
    }

    void withoutATrayTheMenuOpensFromAWindow() {
        // The offscreen platform has no tray, as a desktop without a tray host.
        const auto controller = makeController();
        QWidget* window = nullptr;
        // The window is looked up by what the user would see, visible and titled Corvane, rather
        // than through the controller.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->windowTitle() == QLatin1String("Corvane"))
                window = widget;
        }
        QVERIFY(window);
        const auto* button = window->findChild<QToolButton*>(QStringLiteral("statusButton"));
        QVERIFY(button);
        // The button carries the very same menu object, so the menu has the same items however it
        // is opened.
        QCOMPARE(button->menu(), controller->menu());
    }

    void theWindowsOpenFromTheirItemsAndStayOne() {
        const auto controller = makeController();
        controller->manageClicked();
        controller->importFromAuthenticatorClicked();
        QVERIFY(controller->manageWindow()->isShowing());
        QCOMPARE(controller->manageWindow()->window()->windowTitle(), QStringLiteral("管理认证"));
        QVERIFY(controller->importWindow()->isShowing());
        QVERIFY(controller->importWindow()->model());
        // The manage window is already open, so a second click must reuse its controller. A new
        // one would show up as a second child.
        controller->manageClicked();
        QCOMPARE(controller->findChildren<ManageAccountsWindowController*>().size(), 1);
        // Nothing was left by an older version, so the notice stays hidden.
        controller->menuWillOpen();
        QVERIFY(!controller->legacyItem()->isVisible());
        controller->menuDidClose();
    }

    void menuItemsRunAfterTheMenuCloses() {
        const auto controller = makeController();
        QAction* help = nullptr;
        for (QAction* action : controller->menu()->actions()) {
            if (action->text() == QStringLiteral("帮助"))
                help = action;
        }
        QVERIFY(help);
        // Unlike the direct call of helpClicked() in the test above, triggering the item only
        // queues its work. Right after it nothing has been opened; the link appears once the event
        // loop runs, when the menu has had time to close.
        help->trigger();
        QVERIFY(m_desktop.openedURLs.isEmpty());
        QTRY_COMPARE(m_desktop.openedURLs.size(), 1);
    }
};

// Menus, widgets and the clipboard need a full QApplication, which this macro creates.
QTEST_MAIN(StatusMenuControllerTest)
#include "StatusMenuControllerTest.moc"
