#include "HotkeyMonitor.h"
#include "Language.h"
#include "LoginItem.h"
#include "Relaunch.h"
#include "ScriptedDesktop.h"
#include "StatusMenuController.h"
#include "Windows/PortConfigWindowController.h"
#include "accounts/AccountStore.h"
#include "data/LegacyPreferences.h"
#include "desktop/Pasteboard.h"
#include "service/LocalHTTPServer.h"
#include "settings/SettingsStore.h"
#include "storage/AccountsFile.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

namespace {

const QString validURL = QStringLiteral("otpauth://totp/Example:alice?secret=JBSWY3DPEHPK3PXP&issuer=Example");
const QString identifier = QStringLiteral("org.corvane.PreferencesTest");
const QString executable = QStringLiteral("/opt/Corvane.app/Contents/MacOS/corvane");
constexpr qint64 processID = 4242;

const QString noticeText =
    QStringLiteral("现在可以通过 http://localhost:%1 获取验证码。\n\n• 服务只监听本机，局域网和外网无法访问。\n• "
                   "但没有访问密码：这台电脑上以你的身份运行的任何程序（脚本、命令行工具、浏览器扩展等）都能读取全部验"
                   "证码。\n• 不用时建议关闭；如果不需要，也可以取消「启动时同时开启 HTTP 服务」。");

// A port nothing listens on right now.
quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("no free port");
    return probe.serverPort();
}

// The whole response to a GET on 127.0.0.1, or nothing when the connection is refused.
std::optional<QByteArray> get(quint16 port, const QByteArray& path) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return std::nullopt;
    socket.write("GET " + path + " HTTP/1.1\r\nHost: localhost:" + QByteArray::number(port) + "\r\n\r\n");
    QByteArray response;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        response += socket.readAll();
    return response + socket.readAll();
}

bool connectionRefused(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.waitForConnected(5000);
    return socket.error() == QAbstractSocket::ConnectionRefusedError;
}

QString checkedTitle(const QList<QAction*>& items) {
    QStringList checked;
    for (const QAction* item : items) {
        if (item->isChecked())
            checked.append(item->text());
    }
    return checked.join(QStringLiteral(", "));
}

} // namespace

class StatusMenuPreferencesTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    QTemporaryDir m_config;
    std::unique_ptr<AccountStore> m_store;
    std::unique_ptr<SettingsStore> m_settings;
    ScriptedDesktop m_desktop;
    QList<QStringList> m_launches; // the program first, then its arguments
    bool m_launchSucceeds = true;

    StatusMenuEnvironment environment(const QString& bundleIdentifier = identifier) {
        return StatusMenuEnvironment{
            bundleIdentifier,
            executable,
            processID,
            m_config.path(),
            m_config.filePath(QStringLiteral("autostart")),
            [this](const QString& program, const QStringList& arguments) {
                m_launches.append(QStringList{program} + arguments);
                return m_launchSucceeds;
            },
        };
    }

    std::unique_ptr<StatusMenuController> makeController(const QString& bundleIdentifier = identifier) {
        return std::make_unique<StatusMenuController>(m_desktop, *m_store, *m_settings, m_data.path(), 1, nullptr,
                                                      environment(bundleIdentifier));
    }

    static bool isRunning(const StatusMenuController& controller) {
        return controller.httpServer() &&
               controller.httpServer()->state().kind == LocalHTTPServer::State::Kind::running;
    }

    QString domainPath() const { return m_config.filePath(identifier + QStringLiteral(".json")); }

    void writeDomain(const QJsonObject& domain) {
        QFile file(domainPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(domain).toJson());
    }

    QJsonObject readDomain() const {
        QFile file(domainPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // Types the port into the real port window and saves it.
    static void savePortInWindow(StatusMenuController& controller, const QString& text) {
        controller.portClicked();
        QWidget* window = controller.portWindow()->window();
        QVERIFY(window);
        window->findChild<QLineEdit*>(QStringLiteral("port"))->setText(text);
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("save")), Qt::LeftButton);
        QVERIFY(!controller.portWindow()->isShowing());
    }

private slots:
    void initTestCase() {
        QVERIFY(m_data.isValid());
        QVERIFY(m_config.isValid());
        // The program's own locations, in case anything reaches for them, stay inside the test.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }

    void init() {
        for (const QString& name : QDir(m_data.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(m_data.filePath(name));
        QDir(m_config.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_config.path()));
        m_store = AccountsFile::openStore(m_data.path());
        m_settings = std::make_unique<SettingsStore>(m_data.path(), AppEnvironmentDefaults{17304, false});
        m_desktop = ScriptedDesktop();
        m_launches.clear();
        m_launchSucceeds = true;
    }

    void cleanup() { QVERIFY2(m_desktop.unexpected.isEmpty(), qPrintable(m_desktop.unexpected.join(u'\n'))); }

    void theSwitchServesCodesOnLoopbackAndStopsAgain() {
        const quint16 port = freePort();
        m_settings->setHttpServerPort(port);
        const Account account = m_store->add(QStringLiteral("alice"), validURL);
        const auto controller = makeController();
        QVERIFY(!controller->httpServer());

        m_desktop.answer(firstButton);
        controller->httpSwitchClicked();
        QCOMPARE(m_desktop.alerts.size(), 1);
        const Alert notice = m_desktop.alerts.first();
        QCOMPARE(notice.style, AlertStyle::informational);
        QCOMPARE(notice.message, QStringLiteral("HTTP 服务已开启"));
        QCOMPARE(notice.informative, noticeText.arg(port));
        QCOMPARE(notice.buttons, QStringList{QStringLiteral("知道了")});
        QCOMPARE(notice.suppressionTitle, QStringLiteral("不再提示"));
        QVERIFY(!m_settings->httpNoticeSuppressed());

        // Opened before the server reports running: still the switch-on title, no address line.
        controller->menuWillOpen();
        QCOMPARE(controller->httpSwitchItem()->text(), QStringLiteral("开启 HTTP 服务"));
        QVERIFY(!controller->httpURLItem()->isVisible());
        QVERIFY(!controller->httpNoticeItem()->isVisible());
        controller->menuDidClose();

        QTRY_VERIFY(isRunning(*controller));
        controller->menuWillOpen();
        QCOMPARE(controller->httpSwitchItem()->text(), QStringLiteral("停止 HTTP 服务"));
        QVERIFY(controller->httpURLItem()->isVisible());
        QCOMPARE(controller->httpURLItem()->text(), QStringLiteral("浏览器访问 http://localhost:%1").arg(port));
        QVERIFY(controller->httpNoticeItem()->isVisible());
        QVERIFY(!controller->httpNoticeItem()->isEnabled());
        QCOMPARE(controller->httpNoticeItem()->text(),
                 QStringLiteral("⚠️ 运行中：本机任何程序都能读取验证码，不用时请关闭"));
        controller->menuDidClose();

        const QString before = std::get<QString>(AccountStore::code(account, now()).result);
        const std::optional<QByteArray> response = get(port, "/code/alice");
        const QString after = std::get<QString>(AccountStore::code(account, now()).result);
        QVERIFY(response);
        QVERIFY2(response->startsWith("HTTP/1.1 200"), response->constData());
        const QString body = QString::fromUtf8(response->mid(response->indexOf("\r\n\r\n") + 4));
        QVERIFY2(body == before || body == after, qPrintable(body));

        controller->httpURLClicked();
        QCOMPARE(m_desktop.openedURLs, QList<QUrl>{QUrl(QStringLiteral("http://localhost:%1").arg(port))});

        controller->httpSwitchClicked();
        QVERIFY(!controller->httpServer());
        QVERIFY(connectionRefused(port));
        controller->menuWillOpen();
        QCOMPARE(controller->httpSwitchItem()->text(), QStringLiteral("开启 HTTP 服务"));
        QVERIFY(!controller->httpURLItem()->isVisible());
        controller->menuDidClose();
        QCOMPARE(m_desktop.alerts.size(), 1); // switching off says nothing
    }

    void aTickedNoticeIsNotShownAgain() {
        m_settings->setHttpServerPort(freePort());
        const auto controller = makeController();
        m_desktop.answer(firstButton, {}, true);
        controller->httpSwitchClicked();
        QVERIFY(m_settings->httpNoticeSuppressed());
        QTRY_VERIFY(isRunning(*controller));
        controller->httpSwitchClicked();
        QVERIFY(!controller->httpServer());

        controller->httpSwitchClicked();
        QTRY_VERIFY(isRunning(*controller));
        QCOMPARE(m_desktop.alerts.size(), 1);
    }

    void aPortInUseShowsTheFailureAndTheSwitchTriesAgain() {
        QTcpServer occupant;
        QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
        const quint16 port = occupant.serverPort();
        m_settings->setHttpServerPort(port);
        m_settings->setHttpNoticeSuppressed(true);
        const auto controller = makeController();

        m_desktop.answer(firstButton);
        controller->httpSwitchClicked();
        QTRY_COMPARE(m_desktop.alerts.size(), 1);
        const Alert failure = m_desktop.alerts.first();
        QCOMPARE(failure.style, AlertStyle::warning);
        QCOMPARE(failure.message, QStringLiteral("HTTP 服务启动失败"));
        QVERIFY(!failure.informative.isEmpty());
        QCOMPARE(failure.informative, controller->httpServer()->state().message);
        controller->menuWillOpen();
        QCOMPARE(controller->httpSwitchItem()->text(), QStringLiteral("开启 HTTP 服务"));
        controller->menuDidClose();

        // The failed server stays until the switch is used again, which starts a new one.
        occupant.close();
        controller->httpSwitchClicked();
        QTRY_VERIFY(isRunning(*controller));
        QCOMPARE(controller->httpServer()->listeningPort(), port);
        QCOMPARE(m_desktop.alerts.size(), 1);
    }

    void startingWithTheProgram_data() {
        QTest::addColumn<int>("autoStart"); // -1: not stored
        QTest::newRow("an explicit yes starts the service with the program") << 1;
        QTest::newRow("an explicit no does not") << 0;
        QTest::newRow("no stored choice does not") << -1;
    }

    void startingWithTheProgram() {
        QFETCH(int, autoStart);
        m_settings->setHttpServerPort(freePort());
        if (autoStart >= 0)
            m_settings->setHttpServerAutoStart(autoStart == 1);
        const auto controller = makeController();
        QCOMPARE(controller->httpServer() != nullptr, autoStart == 1);
        if (autoStart == 1)
            QTRY_VERIFY(isRunning(*controller));
        // Starting with the program never shows the notice.
        QVERIFY(m_desktop.alerts.isEmpty());
    }

    void theStartWithTheProgramItemOnlyFlipsTheSetting() {
        const auto controller = makeController();
        controller->menuWillOpen();
        QVERIFY(!controller->httpAutoStartItem()->isChecked());
        controller->menuDidClose();

        controller->httpAutoStartClicked();
        QCOMPARE(m_settings->settings().httpServerAutoStart, std::optional(true));
        QVERIFY(!controller->httpServer());
        controller->menuWillOpen();
        QVERIFY(controller->httpAutoStartItem()->isChecked());
        controller->menuDidClose();

        controller->httpAutoStartClicked();
        QCOMPARE(m_settings->settings().httpServerAutoStart, std::optional(false));
        controller->menuWillOpen();
        QVERIFY(!controller->httpAutoStartItem()->isChecked());
        controller->menuDidClose();
    }

    void aStoredPortOutsideTheRange_data() {
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<int>("used");
        QTest::newRow("a port above the range is used as 65535") << qint64(70000) << 65535;
        QTest::newRow("a negative port is used as 0, any free port") << qint64(-5) << 0;
    }

    void aStoredPortOutsideTheRange() {
        QFETCH(qint64, stored);
        QFETCH(int, used);
        m_settings->setHttpServerPort(stored);
        m_settings->setHttpServerAutoStart(true);
        const auto controller = makeController();
        QVERIFY(controller->httpServer());
        QCOMPARE(int(controller->httpServer()->port()), used);
        // The address line keeps the stored number, which forms no address to open.
        controller->httpURLClicked();
        QVERIFY(m_desktop.openedURLs.isEmpty());
        QCOMPARE(m_settings->httpServerPort(), stored);
    }

    void savingThePortRestartsOnlyARunningServiceOnANewPort() {
        const quint16 first = freePort();
        m_settings->setHttpServerPort(first);
        m_settings->setHttpServerAutoStart(true);
        const auto controller = makeController();
        QTRY_VERIFY(isRunning(*controller));
        const QPointer<LocalHTTPServer> original = controller->httpServer();

        savePortInWindow(*controller, QString::number(first));
        QCOMPARE(controller->httpServer(), original.data());
        QVERIFY(isRunning(*controller));

        quint16 second = freePort();
        while (second == first)
            second = freePort();
        savePortInWindow(*controller, QString::number(second));
        QCOMPARE(m_settings->httpServerPort(), second);
        QVERIFY(original.isNull());
        QVERIFY(controller->httpServer());
        QTRY_VERIFY(isRunning(*controller));
        QCOMPARE(controller->httpServer()->listeningPort(), second);
        QVERIFY(connectionRefused(first));
        QVERIFY(m_desktop.alerts.isEmpty()); // no notice on a restart

        controller->httpSwitchClicked();
        const quint16 third = freePort();
        savePortInWindow(*controller, QString::number(third));
        QCOMPARE(m_settings->httpServerPort(), third);
        QVERIFY(!controller->httpServer()); // nothing to restart
    }

    void hotkeysStartWithTheProgramWhenEnabled_data() {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("enabled hot keys are registered at start") << true;
        QTest::newRow("disabled hot keys are not") << false;
    }

    void hotkeysStartWithTheProgramWhenEnabled() {
        QFETCH(bool, enabled);
        m_settings->setHotkeysEnabled(enabled);
        const auto controller = makeController();
        QCOMPARE(controller->hotkeys().isStarted(), enabled);
        // Keys that fail at start are only reported when the user chooses.
        QVERIFY(m_desktop.alerts.isEmpty());
    }

    void theHotkeyChoiceIsCheckedStoredAndFollowedByTheLines() {
        m_store->add(QStringLiteral("a"), validURL);
        m_store->add(QStringLiteral("b"), validURL);
        const auto controller = makeController();
        const QList<QAction*>& items = controller->hotkeyChoiceItems();
        QCOMPARE(items.size(), 4);
        controller->menuWillOpen();
        QCOMPARE(checkedTitle(items), QStringLiteral("关闭"));
        QCOMPARE(StatusMenuController::keyLabel(controller->accountItems()[1]), QString());
        controller->menuDidClose();

        // Outside X11 (here the offscreen platform, as under Wayland) every key fails, and the alert says why.
        m_desktop.answer(firstButton);
        controller->hotkeyChoiceClicked(items[3]);
        QCOMPARE(m_settings->settings().hotkeyModifiers, std::optional(HotkeyModifiers::controlOption));
        QCOMPARE(m_settings->settings().hotkeysEnabled, std::optional(true));
        QVERIFY(controller->hotkeys().isStarted());
        QCOMPARE(m_desktop.alerts.size(), 1);
        QCOMPARE(m_desktop.alerts.first().style, AlertStyle::informational);
        QCOMPARE(m_desktop.alerts.first().message, QStringLiteral("部分快捷键注册失败"));
        QCOMPARE(m_desktop.alerts.first().informative,
                 StatusMenuController::hotkeyFailureText(HotkeyModifiers::controlOption, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                                                         false));
        controller->menuWillOpen();
        QCOMPARE(checkedTitle(items), QStringLiteral("Ctrl+Alt + 0–9"));
        QCOMPARE(StatusMenuController::keyLabel(controller->accountItems()[1]), QStringLiteral("Ctrl+Alt+1"));
        controller->menuDidClose();

        controller->hotkeyChoiceClicked(items[0]); // 关闭
        QCOMPARE(m_settings->settings().hotkeysEnabled, std::optional(false));
        QCOMPARE(m_settings->settings().hotkeyModifiers, std::optional(HotkeyModifiers::controlOption));
        QVERIFY(!controller->hotkeys().isStarted());
        QCOMPARE(m_desktop.alerts.size(), 1);
        controller->menuWillOpen();
        QCOMPARE(checkedTitle(items), QStringLiteral("关闭"));
        QCOMPARE(StatusMenuController::keyLabel(controller->accountItems()[0]), QString());
        QCOMPARE(StatusMenuController::keyLabel(controller->accountItems()[1]), QString());
        controller->menuDidClose();
    }

    void enabledHotkeysWithoutAStoredChoiceCheckTheDefaultKeys() {
        m_settings->setHotkeysEnabled(true);
        const auto controller = makeController();
        controller->menuWillOpen();
        QCOMPARE(checkedTitle(controller->hotkeyChoiceItems()), QStringLiteral("Ctrl+Alt+Super + 0–9"));
        controller->menuDidClose();
    }

    void theFailedKeysAreNamedWithTheirModifiers_data() {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QList<int>>("digits");
        QTest::addColumn<bool>("onX11");
        QTest::addColumn<QString>("text");
        QTest::newRow("one key another program holds")
            << int(HotkeyModifiers::controlOptionCommand) << QList<int>{3} << true
            << QStringLiteral("Ctrl+Alt+Super+3 已被其他程序占用，可换一组修饰键。");
        QTest::newRow("several keys are joined with the enumeration comma")
            << int(HotkeyModifiers::shiftCommand) << QList<int>{3, 4, 5} << true
            << QStringLiteral("Shift+Super+3、Shift+Super+4、Shift+Super+5 已被其他程序占用，可换一组修饰键。");
        QTest::newRow("outside X11 the session is the reason")
            << int(HotkeyModifiers::controlOption) << QList<int>{0, 9} << false
            << QStringLiteral("Ctrl+Alt+0、Ctrl+Alt+9 无法注册：全局快捷键只能在 X11 桌面会话中使用，Wayland "
                              "不允许程序注册。");
    }

    void theFailedKeysAreNamedWithTheirModifiers() {
        QFETCH(int, modifiers);
        QFETCH(QList<int>, digits);
        QFETCH(bool, onX11);
        QFETCH(QString, text);
        QCOMPARE(StatusMenuController::hotkeyFailureText(HotkeyModifiers(modifiers), digits, onX11), text);
    }

    void startAtLoginWritesAndRemovesTheAutostartEntry() {
        const auto controller = makeController();
        const QString entry = m_config.filePath(QStringLiteral("autostart/") + identifier + QStringLiteral(".desktop"));
        controller->menuWillOpen();
        QVERIFY(controller->launchAtLoginItem()->isEnabled());
        QVERIFY(!controller->launchAtLoginItem()->isChecked());
        controller->menuDidClose();

        controller->launchAtLoginClicked();
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        file.close();
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        QVERIFY(text.contains("\nType=Application\n"));
        QVERIFY(text.contains("\nExec=" + executable.toUtf8() + "\n"));
        QVERIFY(!text.contains("Hidden"));
        controller->menuWillOpen();
        QVERIFY(controller->launchAtLoginItem()->isChecked());
        controller->menuDidClose();

        controller->launchAtLoginClicked();
        QVERIFY(!QFile::exists(entry));
        controller->menuWillOpen();
        QVERIFY(!controller->launchAtLoginItem()->isChecked());
        controller->menuDidClose();
        QVERIFY(m_desktop.alerts.isEmpty());
    }

    void anEntryTheDesktopSwitchedOffCountsAsOff() {
        QVERIFY(QDir().mkpath(m_config.filePath(QStringLiteral("autostart"))));
        const QString entry = m_config.filePath(QStringLiteral("autostart/") + identifier + QStringLiteral(".desktop"));
        QFile file(entry);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nExec=corvane\nHidden = true\n");
        file.close();
        const auto controller = makeController();
        controller->menuWillOpen();
        QVERIFY(!controller->launchAtLoginItem()->isChecked());
        controller->menuDidClose();

        controller->launchAtLoginClicked(); // switches it on again
        controller->menuWillOpen();
        QVERIFY(controller->launchAtLoginItem()->isChecked());
        controller->menuDidClose();
    }

    void aFailedStartAtLoginIsShown() {
        // A file where the autostart folder should be.
        QFile blocker(m_config.filePath(QStringLiteral("autostart")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const auto controller = makeController();
        m_desktop.answer(firstButton);
        controller->launchAtLoginClicked();
        QCOMPARE(m_desktop.alerts.size(), 1);
        QCOMPARE(m_desktop.alerts.first().style, AlertStyle::warning);
        QCOMPARE(m_desktop.alerts.first().message, QStringLiteral("设置开机启动失败"));
        QVERIFY(m_desktop.alerts.first().informative.contains(identifier + QStringLiteral(".desktop")));
        controller->menuWillOpen();
        QVERIFY(!controller->launchAtLoginItem()->isChecked());
        controller->menuDidClose();
    }

    void theExecValueFollowsTheDesktopEntryQuoting_data() {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("value");
        QTest::newRow("a plain path stands as it is")
            << QStringLiteral("/usr/lib/corvane/Corvane.app/Contents/MacOS/corvane")
            << QStringLiteral("/usr/lib/corvane/Corvane.app/Contents/MacOS/corvane");
        QTest::newRow("a path with a space is quoted")
            << QStringLiteral("/home/a b/Corvane.app/Contents/MacOS/corvane")
            << QStringLiteral("\"/home/a b/Corvane.app/Contents/MacOS/corvane\"");
        QTest::newRow("quotes, dollars and back quotes are escaped inside the quotes")
            << QStringLiteral("/x/\"$`y") << QStringLiteral("\"/x/\\\\\"\\\\$\\\\`y\"");
        QTest::newRow("a backslash is escaped for the argument and again for the file")
            << QStringLiteral("/x\\y") << QStringLiteral("\"/x\\\\\\\\y\"");
        QTest::newRow("a percent sign is doubled so it is no field code")
            << QStringLiteral("/opt/100%/corvane") << QStringLiteral("/opt/100%%/corvane");
        QTest::newRow("a line break cannot end the value") << QStringLiteral("/x\ny") << QStringLiteral("\"/x\\ny\"");
    }

    void theExecValueFollowsTheDesktopEntryQuoting() {
        QFETCH(QString, executable);
        QFETCH(QString, value);
        QCOMPARE(LoginItem::execValue(executable), value);
    }

    void outsideABundleStartAtLoginAndTheLanguageAreUnavailable() {
        const auto controller = makeController(QString());
        controller->menuWillOpen();
        QVERIFY(!controller->launchAtLoginItem()->isEnabled());
        for (const QAction* item : controller->languageChoiceItems())
            QVERIFY(!item->isEnabled());
        controller->menuDidClose();
        controller->launchAtLoginClicked();
        QVERIFY(QDir(m_config.filePath(QStringLiteral("autostart"))).isEmpty());
    }

    void theLanguageItemsCheckThePin_data() {
        QTest::addColumn<QJsonValue>("languages"); // undefined: no key
        QTest::addColumn<QString>("checked");
        QTest::newRow("without a pin the system decides")
            << QJsonValue(QJsonValue::Undefined) << QStringLiteral("跟随系统");
        QTest::newRow("a Traditional Chinese pin checks Simplified Chinese")
            << QJsonValue(QJsonArray{"zh-TW", "en"}) << QStringLiteral("简体中文");
        QTest::newRow("a Simplified Chinese pin checks Simplified Chinese")
            << QJsonValue(QJsonArray{"zh-Hans"}) << QStringLiteral("简体中文");
        QTest::newRow("English first checks English")
            << QJsonValue(QJsonArray{"en-GB", "zh-Hans"}) << QStringLiteral("English");
        QTest::newRow("any other language checks English") << QJsonValue(QJsonArray{"fr"}) << QStringLiteral("English");
        QTest::newRow("an empty list is no pin") << QJsonValue(QJsonArray{}) << QStringLiteral("跟随系统");
        QTest::newRow("a text instead of a list is no pin") << QJsonValue("zh-Hans") << QStringLiteral("跟随系统");
        QTest::newRow("a list with a number is no pin")
            << QJsonValue(QJsonArray{"zh-Hans", 1}) << QStringLiteral("跟随系统");
    }

    void theLanguageItemsCheckThePin() {
        QFETCH(QJsonValue, languages);
        QFETCH(QString, checked);
        QJsonObject domain{{QStringLiteral("CVLegacyPreferencesCarriedOver"), QJsonArray{"AppleLanguages"}}};
        if (!languages.isUndefined())
            domain.insert(QStringLiteral("AppleLanguages"), languages);
        writeDomain(domain);
        const auto controller = makeController();
        controller->menuWillOpen();
        QCOMPARE(checkedTitle(controller->languageChoiceItems()), checked);
        controller->menuDidClose();

        // Choosing what is already in effect changes nothing and asks nothing.
        for (const QAction* item : controller->languageChoiceItems()) {
            if (item->text() == checked)
                controller->languageChoiceClicked(item);
        }
        QVERIFY(m_desktop.alerts.isEmpty());
        QCOMPARE(readDomain(), domain);
    }

    void choosingALanguagePinsItAndRestartsOnlyWhenAsked() {
        writeDomain({{QStringLiteral("CVLegacyPreferencesCarriedOver"), QJsonArray{"AppleLanguages"}}});
        const auto controller = makeController();
        const QList<QAction*>& items = controller->languageChoiceItems();
        QCOMPARE(items.size(), 3);

        m_desktop.answer(secondButton); // 稍后
        controller->languageChoiceClicked(items[2]);
        QCOMPARE(m_desktop.alerts.size(), 1);
        const Alert restart = m_desktop.alerts.first();
        QCOMPARE(restart.style, AlertStyle::warning);
        QCOMPARE(restart.message, QStringLiteral("重新启动 Corvane 后生效"));
        QVERIFY(restart.informative.isEmpty());
        QCOMPARE(restart.buttons, (QStringList{QStringLiteral("立即重启"), QStringLiteral("稍后")}));
        QCOMPARE(readDomain().value(QStringLiteral("AppleLanguages")), QJsonValue(QJsonArray{"en"}));
        QCOMPARE(readDomain().value(QStringLiteral("CVLegacyPreferencesCarriedOver")),
                 QJsonValue(QJsonArray{"AppleLanguages"}));
        QVERIFY(m_launches.isEmpty());
        QCOMPARE(m_desktop.terminations, 0);
        // The start of the program reads the same pin.
        QCOMPARE(Language::pinned(identifier), QStringList{QStringLiteral("en")});
        controller->menuWillOpen();
        QCOMPARE(checkedTitle(items), QStringLiteral("English"));
        controller->menuDidClose();

        m_desktop.answer(firstButton); // 立即重启
        controller->languageChoiceClicked(items[1]);
        QCOMPARE(readDomain().value(QStringLiteral("AppleLanguages")), QJsonValue(QJsonArray{"zh-Hans"}));
        QCOMPARE(m_launches.size(), 1);
        QCOMPARE(m_launches.first(),
                 (QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                              QStringLiteral("while kill -0 4242 2>/dev/null; do sleep 0.2; done; exec \"$0\""),
                              executable}));
        QCOMPARE(m_desktop.terminations, 1);

        // Following the system again removes the pin, and a launch that fails still quits.
        m_launchSucceeds = false;
        m_desktop.answer(firstButton);
        controller->languageChoiceClicked(items[0]);
        QVERIFY(!readDomain().contains(QStringLiteral("AppleLanguages")));
        QVERIFY(readDomain().contains(QStringLiteral("CVLegacyPreferencesCarriedOver")));
        QVERIFY(!Language::pinned(identifier));
        QCOMPARE(m_launches.size(), 2);
        QCOMPARE(m_desktop.terminations, 2);
    }

    void aPinThatCannotBeWrittenIsShown() {
        // A folder where the domain file should be.
        QVERIFY(QDir().mkpath(domainPath()));
        const auto controller = makeController();
        m_desktop.answer(firstButton);
        controller->languageChoiceClicked(controller->languageChoiceItems()[2]);
        QCOMPARE(m_desktop.alerts.size(), 1);
        QCOMPARE(m_desktop.alerts.first().message, QStringLiteral("设置语言失败"));
        QVERIFY(!m_desktop.alerts.first().informative.isEmpty());
        QVERIFY(m_launches.isEmpty());
        QCOMPARE(m_desktop.terminations, 0);
    }

    void theRelaunchScriptWaitsForTheProcessThenStartsTheProgram() {
        // A stand-in for the program that records whether the old process was still there.
        QProcess old;
        old.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(old.waitForStarted());
        const QString marker = m_config.filePath(QStringLiteral("started"));
        const QString program = m_config.filePath(QStringLiteral("corvane"));
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\nif kill -0 %1 2>/dev/null; then state=alive; else state=gone; fi\n"
                                    "echo \"$state $#\" > '%2'\n")
                         .arg(old.processId())
                         .arg(marker)
                         .toUtf8());
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        QProcess relaunch;
        relaunch.start(QString::fromLatin1(Relaunch::shell), Relaunch::arguments(old.processId(), program));
        QVERIFY(relaunch.waitForStarted());
        QVERIFY(!QFile::exists(marker));
        old.kill();
        QVERIFY(old.waitForFinished());
        QVERIFY(relaunch.waitForFinished(10000));
        QFile result(marker);
        QVERIFY(result.open(QIODevice::ReadOnly));
        QCOMPARE(result.readAll(), QByteArray("gone 0\n"));
    }

    void theRunningProgramsLocationsFollowXDGConfigHome() {
        const StatusMenuEnvironment running = StatusMenuEnvironment::ofRunningProgram();
        QCOMPARE(running.userDefaultsDirectory, m_config.path());
        QCOMPARE(running.autostartDirectory, m_config.filePath(QStringLiteral("autostart")));
        QCOMPARE(running.processID, QCoreApplication::applicationPid());
        QCOMPARE(running.executable, QCoreApplication::applicationFilePath());
        QVERIFY(running.bundleIdentifier.isEmpty()); // the test does not run from a bundle
    }
};

QTEST_MAIN(StatusMenuPreferencesTest)
#include "StatusMenuPreferencesTest.moc"
