/*
 * Drives the status menu's HTTP items against a real server on loopback, while a scripted desktop
 * supplies the answers to alerts and records the alerts and opened addresses. init() gives each
 * test an emptied data directory, new stores, a new menu and a new desktop. A test writes its
 * settings first and then calls makeService(), because that is where a service with auto-start
 * begins. Starting finishes later through the event loop, so tests wait with the QTRY macros
 * before they rely on the running state, and call refresh() before reading the items' texts.
 * cleanup() then fails the test if the desktop met something unexpected.
 */
#include "CodeServiceItems.h"
#include "ScriptedDesktop.h"
#include "Windows/PortConfigWindowController.h"
#include "accounts/AccountStore.h"
#include "service/LocalHTTPServer.h"
#include "settings/SettingsStore.h"
#include "storage/AccountsFile.h"

#include "ReservedPort.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using namespace corvane::testing;

namespace {

const QString validURL = QStringLiteral("otpauth://totp/Example:alice?secret=JBFHX9CSUMMI2IFV&issuer=Example");

// The notice is compared as a whole, line breaks included, with %1 replaced by the port. A change
// to the wording in the program has to be made here too.
const QString noticeText =
    QStringLiteral("现在可以通过 http://localhost:%1 获取验证码。\n\n• 服务只监听本机，局域网和外网无法访问。\n• "
                   "但没有访问密码：这台电脑上以你的身份运行的任何程序（脚本、命令行工具、浏览器扩展等）都能读取全部验"
                   "证码。\n• 不用时建议关闭；如果不需要，也可以取消「启动时同时开启 HTTP 服务」。");

// The whole response to a GET on 127.0.0.1, or nothing when the connection is refused.
std::optional<QByteArray> get(quint16 port, const QByteArray& path) {
    // The waits below block without running this thread's event loop, so an answer can only come
    // from a server that does not depend on that loop.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A timeout after five seconds ends here as well as a refusal; connectionRefused() tells the
    // two apart.
    if (!socket.waitForConnected(5000))
        return std::nullopt;
    socket.write("GET " + path + " HTTP/1.1\r\nHost: localhost:" + QByteArray::number(port) + "\r\n\r\n");
    QByteArray response;
    // The request does not ask for the connection to be closed, so the loop ends when the server
    // closes it, or after five seconds without new data.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        response += socket.readAll();
    // Bytes that arrived together with the disconnect are still in the socket's buffer and would
    // be lost without this last read.
    return response + socket.readAll();
}

// Stricter than a failed connect: a timeout sets a different error and a successful connect sets
// none, so both give false. Only a port with no listener that actively refuses counts.
bool connectionRefused(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.waitForConnected(5000);
    return socket.error() == QAbstractSocket::ConnectionRefusedError;
}

} // namespace

// The status menu's HTTP items over a real loopback service, on a menu of their own.
class CodeServiceItemsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    // Held by pointer so that init() can replace them for each test. A service built on them is a
    // local of its test and is gone before that happens.
    std::unique_ptr<AccountStore> m_store;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<QMenu> m_menu;
    ScriptedDesktop m_desktop;

    // Starts the service when the settings ask for it, as at the program's start.
    std::unique_ptr<CodeServiceItems> makeService() {
        auto service = std::make_unique<CodeServiceItems>(m_desktop, *m_store, *m_settings);
        service->addItems(*m_menu);
        service->refresh();
        return service;
    }

    // A server can exist without running, while it is still starting or after it has failed, so
    // both the pointer and the state are checked.
    static bool isRunning(const CodeServiceItems& service) {
        return service.server() && service.server()->state().kind == LocalHTTPServer::State::Kind::running;
    }

    // Types the port into the real port window and saves it.
    static void savePortInWindow(CodeServiceItems& service, const QString& text) {
        // portClicked() has to come first, since it brings up the window that the next lines use.
        // The field and the button are found by object name, so renaming either in the window
        // breaks this helper. A failing QVERIFY leaves only this function, not the test that
        // called it.
        service.portClicked();
        QWidget* window = service.portWindow()->window();
        QVERIFY(window);
        window->findChild<QLineEdit*>(QStringLiteral("port"))->setText(text);
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("save")), Qt::LeftButton);
        QVERIFY(!service.portWindow()->isShowing());
    }

private slots:
    // When this check fails, Qt Test runs none of the test functions.
    void initTestCase() { QVERIFY(m_data.isValid()); }

    void init() {
        // The directory is shared by the whole class, so its files must go before the stores open
        // it; otherwise settings saved by one test or data row would reach the next. Hidden files
        // are listed explicitly because QDir::Files alone leaves them out.
        for (const QString& name : QDir(m_data.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(m_data.filePath(name));
        m_store = AccountsFile::openStore(m_data.path());
        m_settings = std::make_unique<SettingsStore>(m_data.path(), AppEnvironmentDefaults{17304, false});
        m_menu = std::make_unique<QMenu>();
        m_desktop = ScriptedDesktop();
    }

    void cleanup() { QVERIFY2(m_desktop.unexpected.isEmpty(), qPrintable(m_desktop.unexpected.join(u'\n'))); }

    // A stored port of 0 makes the system choose one: the address line names the one really listened on.
    void theAddressLineShowsThePortReallyListenedOn() {
        m_settings->setHttpServerPort(0);
        // No answer is scripted in this test, so the notice is switched off beforehand.
        m_settings->setHttpNoticeSuppressed(true);
        const auto service = makeService();
        service->switchClicked();
        QTRY_VERIFY(isRunning(*service));
        const quint16 listening = service->server()->listeningPort();
        QVERIFY(listening != 0);
        // The refresh in makeService() ran before a port was known, so the line has to be built
        // again.
        service->refresh();
        QCOMPARE(service->urlItem()->text(), QStringLiteral("浏览器访问 http://localhost:%1").arg(listening));
        service->switchClicked();
    }

    void theSwitchServesCodesOnLoopbackAndStopsAgain() {
        const ReservedPort reserved;
        const quint16 port = reserved.port();
        m_settings->setHttpServerPort(port);
        const Account account = m_store->add(QStringLiteral("alice"), validURL);
        const auto service = makeService();
        QVERIFY(!service->server());

        // The answer is queued before the click because the alert appears later, from inside the
        // waiting loop below.
        m_desktop.answer(firstButton);
        service->switchClicked();
        // The notice waits for the service to run.
        QVERIFY(m_desktop.alerts.isEmpty());
        QTRY_COMPARE(m_desktop.alerts.size(), 1);
        QVERIFY(isRunning(*service));
        const Alert notice = m_desktop.alerts.first();
        QCOMPARE(notice.style, AlertStyle::informational);
        QCOMPARE(notice.message, QStringLiteral("HTTP 服务已开启"));
        QCOMPARE(notice.informative, noticeText.arg(port));
        QCOMPARE(notice.buttons, QStringList{QStringLiteral("知道了")});
        QCOMPARE(notice.suppressionTitle, QStringLiteral("不再提示"));
        // The answer left the box unticked, so the notice must stay enabled for the next start.
        QVERIFY(!m_settings->httpNoticeSuppressed());

        service->refresh();
        QCOMPARE(service->switchItem()->text(), QStringLiteral("停止 HTTP 服务"));
        // An action's visibility is its own flag, so the menu need not be open for this.
        QVERIFY(service->urlItem()->isVisible());
        QCOMPARE(service->urlItem()->text(), QStringLiteral("浏览器访问 http://localhost:%1").arg(port));
        QVERIFY(service->noticeItem()->isVisible());
        QVERIFY(!service->noticeItem()->isEnabled());
        QCOMPARE(service->noticeItem()->text(),
                 QStringLiteral("⚠️ 运行中：本机任何程序都能读取验证码，不用时请关闭"));

        // The code may change while the request is under way. If the request starts just before a
        // period ends, the server can answer with the next code, so the codes from before and
        // after are both accepted.
        const QString before = std::get<QString>(AccountStore::code(account, now()).result);
        const std::optional<QByteArray> response = get(port, "/code/alice");
        const QString after = std::get<QString>(AccountStore::code(account, now()).result);
        QVERIFY(response);
        QVERIFY2(response->startsWith("HTTP/1.1 200"), response->constData());
        // The body starts after the blank line that ends the headers; 4 is the length of
        // "\r\n\r\n".
        const QString body = QString::fromUtf8(response->mid(response->indexOf("\r\n\r\n") + 4));
        QVERIFY2(body == before || body == after, qPrintable(body));

        service->urlClicked();
        QCOMPARE(m_desktop.openedURLs, QList<QUrl>{QUrl(QStringLiteral("http://localhost:%1").arg(port))});

        service->switchClicked();
        QVERIFY(!service->server());
        // There is no wait here: the port must already be closed when switchClicked() returns.
        QVERIFY(connectionRefused(port));
        service->refresh();
        QCOMPARE(service->switchItem()->text(), QStringLiteral("开启 HTTP 服务"));
        QVERIFY(!service->urlItem()->isVisible());
        QCOMPARE(m_desktop.alerts.size(), 1); // switching off says nothing
    }

    void aTickedNoticeIsNotShownAgain() {
        const ReservedPort reserved;
        m_settings->setHttpServerPort(reserved.port());
        const auto service = makeService();
        m_desktop.answer(firstButton, {}, true);
        service->switchClicked();
        // Waiting for the setting rather than for the running state ensures that the notice was
        // shown and its ticked box stored before the service is stopped.
        QTRY_VERIFY(m_settings->httpNoticeSuppressed());
        QVERIFY(isRunning(*service));
        service->switchClicked();
        QVERIFY(!service->server());

        service->switchClicked();
        QTRY_VERIFY(isRunning(*service));
        QCOMPARE(m_desktop.alerts.size(), 1);
    }

    void aPortInUseShowsTheFailureAndTheSwitchTriesAgain() {
        QTcpServer occupant;
        // Port 0 lets the system pick a free port, which this listener then holds so that the
        // service cannot bind it.
        QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
        const quint16 port = occupant.serverPort();
        m_settings->setHttpServerPort(port);
        const auto service = makeService();

        m_desktop.answer(firstButton);
        service->switchClicked();
        QTRY_COMPARE(m_desktop.alerts.size(), 1);
        // Only the failure: the notice that the service runs is never shown for a service that does not.
        QTest::qWait(100);
        QCOMPARE(m_desktop.alerts.size(), 1);
        const Alert failure = m_desktop.alerts.first();
        QCOMPARE(failure.style, AlertStyle::warning);
        QCOMPARE(failure.message, QStringLiteral("HTTP 服务启动失败"));
        QVERIFY(!failure.informative.isEmpty());
        // The alert repeats the message kept in the server's state, so the failed server must
        // still exist at this point.
        QCOMPARE(failure.informative, service->server()->state().message);
        service->refresh();
        QCOMPARE(service->switchItem()->text(), QStringLiteral("开启 HTTP 服务"));

        // The failed server stays until the switch is used again, which starts a new one.
        occupant.close();
        m_desktop.answer(firstButton);
        service->switchClicked();
        // The count goes from 1, the failure, to 2 with the notice of the successful start.
        QTRY_COMPARE(m_desktop.alerts.size(), 2);
        QVERIFY(isRunning(*service));
        QCOMPARE(m_desktop.alerts.last().message, QStringLiteral("HTTP 服务已开启"));
        QCOMPARE(service->server()->listeningPort(), port);
    }

    void startingWithTheProgram_data() {
        QTest::addColumn<int>("autoStart"); // -1: not stored
        QTest::newRow("an explicit yes starts the service with the program") << 1;
        QTest::newRow("an explicit no does not") << 0;
        QTest::newRow("no stored choice does not") << -1;
    }

    void startingWithTheProgram() {
        QFETCH(int, autoStart);
        const ReservedPort reserved;
        m_settings->setHttpServerPort(reserved.port());
        if (autoStart >= 0)
            m_settings->setHttpServerAutoStart(autoStart == 1);
        const auto service = makeService();
        // The server object exists as soon as makeService() returns; only reaching the running
        // state takes longer.
        QCOMPARE(service->server() != nullptr, autoStart == 1);
        if (autoStart == 1)
            QTRY_VERIFY(isRunning(*service));
        // Starting with the program never shows the notice.
        QVERIFY(m_desktop.alerts.isEmpty());
    }

    void theStartWithTheProgramItemOnlyFlipsTheSetting() {
        const auto service = makeService();
        service->refresh();
        QVERIFY(!service->autoStartItem()->isChecked());

        service->autoStartClicked();
        // The optional separates a stored choice from none: the first click stores true, and the
        // second stores false rather than removing the entry.
        QCOMPARE(m_settings->settings().httpServerAutoStart, std::optional(true));
        QVERIFY(!service->server());
        service->refresh();
        QVERIFY(service->autoStartItem()->isChecked());

        service->autoStartClicked();
        QCOMPARE(m_settings->settings().httpServerAutoStart, std::optional(false));
        service->refresh();
        QVERIFY(!service->autoStartItem()->isChecked());
    }

    void aStoredPortOutsideTheRange_data() {
        // 64 bits, so that both values reach the settings unchanged. As a quint16, 70000 would
        // wrap to 4464 and -5 to 65531, and no clamping would be tested.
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
        const auto service = makeService();
        QVERIFY(service->server());
        // port() is the number asked for after clamping, 70000 to 65535 and -5 to 0, so it can be
        // read without waiting for the server to run.
        QCOMPARE(int(service->server()->port()), used);
        // The address line opens the port really listened on; the stored number stays as it was.
        service->urlClicked();
        QCOMPARE(m_desktop.openedURLs,
                 QList<QUrl>{QUrl(QStringLiteral("http://localhost:%1").arg(service->server()->port()))});
        // Clamping happens on use and is not written back: 70000 is still stored as 70000.
        QCOMPARE(m_settings->httpServerPort(), stored);
    }

    void savingThePortRestartsOnlyARunningServiceOnANewPort() {
        const ReservedPort reservedFirst, reservedSecond, reservedThird;
        const quint16 first = reservedFirst.port();
        m_settings->setHttpServerPort(first);
        m_settings->setHttpServerAutoStart(true);
        const auto service = makeService();
        QTRY_VERIFY(isRunning(*service));
        // The QPointer turns null when the server is destroyed. That proves the replacement even
        // if the new server were allocated at the same address.
        const QPointer<LocalHTTPServer> original = service->server();

        // Saving the port already in use must keep the same server object, so open connections are
        // not cut for nothing.
        savePortInWindow(*service, QString::number(first));
        QCOMPARE(service->server(), original.data());
        QVERIFY(isRunning(*service));

        const quint16 second = reservedSecond.port();
        savePortInWindow(*service, QString::number(second));
        QCOMPARE(m_settings->httpServerPort(), second);
        // The old server is destroyed within the save itself, before the new one is known to run.
        QVERIFY(original.isNull());
        QVERIFY(service->server());
        QTRY_VERIFY(isRunning(*service));
        QCOMPARE(service->server()->listeningPort(), second);
        QVERIFY(connectionRefused(first));
        QVERIFY(m_desktop.alerts.isEmpty()); // no notice on a restart

        // With the service stopped, the next save may only store the number.
        service->switchClicked();
        const quint16 third = reservedThird.port();
        savePortInWindow(*service, QString::number(third));
        QCOMPARE(m_settings->httpServerPort(), third);
        QVERIFY(!service->server()); // nothing to restart
    }
};

// Creates the QApplication that the menu and the port window need. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(CodeServiceItemsTest)
#include "CodeServiceItemsTest.moc"
