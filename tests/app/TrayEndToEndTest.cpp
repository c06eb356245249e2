// The built program on a real X server with a real tray host (trayer): the icon is embedded, a
// click opens the menu, choosing an account puts its code on the X clipboard with the concealed
// markers, a second launch brings the running copy's menu or window back and quits, and the command line refuses
// to change the accounts. Without a tray the program waits a few seconds for one, then opens its window.
#include "CommandRuns.h"

#include "accounts/AccountStore.h"
#include "storage/AccountsFile.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

using namespace corvane;

namespace {

const QString aliceURL = QStringLiteral("otpauth://totp/Example:alice?secret=JBFHX9CSUMMI2IFV&issuer=Example");

using corvane::testing::Run;

// Runs a child to its end through runChild and hands back its output and status. The default
// environment is the test's own, which suits the X tools; launches of the program that must meet
// the copy under test pass m_environment instead.
Run run(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(), int timeout = 30000) {
    return corvane::testing::runChild(program, arguments, environment, {}, {}, timeout);
}

// Asks the window to close as a window manager does when the user clicks its close button.
bool closeWindow(const QString& window) {
    bool ok = false;
    // xdotool prints window ids as plain decimal numbers, which toUInt reads in base 10. Empty or
    // other text leaves ok false, and nothing is sent.
    const xcb_window_t id = window.toUInt(&ok);
    if (!ok)
        return false;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns a connection object even when it fails, so the error has to be asked
    // for, and the object still has to be released with xcb_disconnect.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    // Turns a name into the server's number for it. The 0 argument lets the server create an atom
    // it does not know yet. A failed request gives a null reply and so XCB_ATOM_NONE; the reply
    // belongs to the caller, hence the free.
    const auto atom = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    };
    // The braces zero the fields that are not set below. xcb_send_event copies a fixed 32 bytes,
    // which is exactly the size of this structure.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    // The ICCCM close request is a WM_PROTOCOLS message whose first data word is WM_DELETE_WINDOW
    // and whose second is a timestamp. The program may answer it as it likes, unlike a destroyed
    // window or a killed client.
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window. The checked form waits for the server's verdict, so the message has been handled
    // before the connection closes. Success means it was accepted for delivery, not that the
    // window has gone; the caller polls for that.
    xcb_generic_error_t* error =
        xcb_request_check(connection, xcb_send_event_checked(connection, 0, id, XCB_EVENT_MASK_NO_EVENT,
                                                             reinterpret_cast<const char*>(&message)));
    const bool sent = error == nullptr;
    std::free(error);
    xcb_disconnect(connection);
    return sent;
}

// Whether a tray host holds the system-tray selection of the first screen.
bool trayHostPresent() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    bool present = false;
    if (!xcb_connection_has_error(connection)) {
        // The digit at the end is the screen number. The length passed on leaves out the
        // terminating zero: sizeof is 20, the name has 19 characters.
        const char name[] = "_NET_SYSTEM_TRAY_S0";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(sizeof name - 1), name), nullptr);
        if (atom) {
            xcb_get_selection_owner_reply_t* owner =
                xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
            present = owner && owner->owner != XCB_NONE;
            std::free(owner);
        }
        std::free(atom);
    }
    xcb_disconnect(connection);
    return present;
}

// Asks the process to end, gives it 5 seconds, then kills it. Waiting for the end matters because
// the same QProcess object is started again by later tests. A process that is not running is left
// alone, so cleanup may call this in any state.
void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and they share m_tray and
// m_trayer. The tests of the click, the second launch and the command line need the copy started
// in initTestCase; the last two stop it and start their own, so moving a test can change what it
// finds.
class TrayEndToEndTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Points the program at folders inside m_home. Launches that share it share the data and
    // runtime folders, which is how a second one finds the running copy.
    QProcessEnvironment m_environment;
    QProcess m_trayer;
    QProcess m_tray;

    // Lies below the XDG_DATA_HOME set in initTestCase, so the test opens the same accounts as the
    // program.
    QString dataDirectory() const { return m_home.filePath(QStringLiteral("data/Corvane")); }

    // The X window of our tray icon once the tray host has embedded it (its parent is no longer the root).
    QString embeddedIcon() {
        // Lists the windows of the program's class, then asks xwininfo for the parent of each. The
        // result is empty while none is embedded, so callers poll it.
        const Run search = run(QStringLiteral("xdotool"),
                               {QStringLiteral("search"), QStringLiteral("--classname"), QStringLiteral("corvane")});
        for (const QString& window : search.out.split(u'\n', Qt::SkipEmptyParts)) {
            const Run info =
                run(QStringLiteral("xwininfo"), {QStringLiteral("-children"), QStringLiteral("-id"), window});
            // The parent line stands in the middle of xwininfo's output, so ^ and $ must match at
            // line breaks, not just at the ends of the text.
            const QRegularExpression parent(QStringLiteral("^\\s*Parent window id: (.*)$"),
                                            QRegularExpression::MultilineOption);
            const QRegularExpressionMatch match = parent.match(info.out);
            if (match.hasMatch() && !match.captured(1).contains(QLatin1String("(the root window)")))
                return window;
        }
        return {};
    }

    // Callers compare the number of windows before and after an action, so whatever is already
    // shown, such as the icon, does not matter.
    QStringList visibleWindows() {
        return run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                               QStringLiteral("--classname"), QStringLiteral("corvane")})
            .out.split(u'\n', Qt::SkipEmptyParts);
    }

    // The program's own window, titled after it, while it is shown.
    QStringList programWindows() {
        return run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                               QStringLiteral("--name"), QStringLiteral("^Corvane$")})
            .out.split(u'\n', Qt::SkipEmptyParts);
    }

    void startTrayer() {
        m_trayer.start(QStringLiteral("trayer"),
                       {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                        QStringLiteral("left"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                        QStringLiteral("--height"), QStringLiteral("32"), QStringLiteral("--SetDockType"),
                        QStringLiteral("false"), QStringLiteral("--transparent"), QStringLiteral("false")});
        QVERIFY(m_trayer.waitForStarted());
        // The tray host owns the system-tray selection once it runs; xdotool finds its window. When it does not,
        // the failure says whether trayer was still running and what it printed.
        QTRY_VERIFY2_WITH_TIMEOUT(
            !run(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--classname"), QStringLiteral("trayer")})
                 .out.isEmpty(),
            qPrintable(
                QStringLiteral("trayer %1 (exit %2): %3")
                    .arg(m_trayer.state() == QProcess::Running ? QStringLiteral("running") : QStringLiteral("ended"))
                    .arg(m_trayer.exitCode())
                    .arg(QString::fromLocal8Bit(m_trayer.readAllStandardError() + m_trayer.readAllStandardOutput()))),
            20000);
    }

    // Whether a running copy listens for later launches, which it does once it has started.
    bool listening() const {
        // Sockets are neither plain files nor folders to QDir; without the System filter they
        // would not be listed. The runtime folder belongs to this test, so a copy run by the user
        // is not mistaken for ours.
        return !QDir(m_home.filePath(QStringLiteral("runtime")))
                    .entryList({QStringLiteral("*.socket")}, QDir::System)
                    .isEmpty();
    }

    // The limit of 5 seconds keeps one unanswered read from using up the 20 seconds for which the
    // caller polls; the default of 30 would.
    QStringList clipboardTargets() {
        return run(QStringLiteral("xclip"),
                   {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o"),
                    QStringLiteral("-t"), QStringLiteral("TARGETS")},
                   QProcessEnvironment::systemEnvironment(), 5000)
            .out.split(u'\n', Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase() {
        QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
        QVERIFY(m_home.isValid());
        for (const char* folder : {"data", "config", "runtime"})
            QVERIFY(QDir(m_home.path()).mkpath(QLatin1String(folder)));
        // The XDG rules want the runtime folder to be accessible to its owner alone.
        QVERIFY(QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("HOME"), m_home.path());
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
        // Fixes the language, because later tests compare the start of the program's Chinese
        // messages.
        m_environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("zh_CN"));

        QVERIFY(QDir().mkpath(dataDirectory()));
        // The account has to be stored before the program starts, as the menu test expects it to
        // be there.
        AccountsFile::openStore(dataDirectory())->add(QStringLiteral("Alice"), aliceURL);

        // The tray host comes first here, so that the program finds a tray at its start. The
        // opposite order has its own test below.
        startTrayer();

        m_tray.setProcessEnvironment(m_environment);
        m_tray.start(QStringLiteral(CORVANE_EXECUTABLE), {});
        QVERIFY(m_tray.waitForStarted());
    }

    void cleanupTestCase() {
        stop(m_tray);
        stop(m_trayer);
    }

    void clickingAnAccountCopiesItsCodeConcealed() {
        QString icon;
        // The assignment sits inside the polled condition so that icon keeps the id from the
        // successful try.
        QTRY_VERIFY_WITH_TIMEOUT(!(icon = embeddedIcon()).isEmpty(), 20000);
        const qsizetype windows = visibleWindows().size();
        // The position is relative to the icon's window; 15 is about the middle of the 32 pixel
        // high panel set in startTrayer.
        QCOMPARE(run(QStringLiteral("xdotool"),
                     {QStringLiteral("mousemove"), QStringLiteral("--window"), icon, QStringLiteral("11"),
                      QStringLiteral("15"), QStringLiteral("click"), QStringLiteral("1")})
                     .status,
                 0);
        // The keys below go to whatever has the keyboard, so the menu must be on screen before
        // they are sent.
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindows().size() > windows, 20000);
        // The menu has the keyboard; its first enabled line is the account.
        QCOMPARE(
            run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Return")})
                .status,
            0);
        QTRY_VERIFY_WITH_TIMEOUT(clipboardTargets().contains(QStringLiteral("org.nspasteboard.ConcealedType")), 20000);
        const QStringList targets = clipboardTargets();
        QVERIFY(targets.contains(QStringLiteral("x-kde-passwordManagerHint")));
        QVERIFY(!targets.contains(QStringLiteral("org.nspasteboard.TransientType")));
        const QString text =
            run(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                          QStringLiteral("-o"), QStringLiteral("-t"), QStringLiteral("text/plain")})
                .out;
        const Account alice = AccountsFile::openStore(dataDirectory())->accounts().first();
        const Instant at = now();
        QStringList codes;
        // The step may change between the click and this point, so the neighbouring codes count
        // too. A code copied at second 29 and checked at second 31 belongs to seconds 0 to 29, and
        // 31 - 30 = 1 falls in that step.
        for (Instant step : {at - 30, at, at + 30})
            codes.append(std::get<QString>(AccountStore::code(alice, step).result));
        QVERIFY2(codes.contains(text), qPrintable(text));
    }

    void aSecondLaunchOfTheSameBundleOpensTheRunningMenuAndQuits() {
        QTRY_VERIFY_WITH_TIMEOUT(listening(), 20000);
        const qsizetype windows = visibleWindows().size();
        QProcess second;
        second.setProcessEnvironment(m_environment);
        second.start(QStringLiteral(CORVANE_EXECUTABLE), {});
        // An alert would keep it running until the time-out.
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(m_tray.state(), QProcess::Running);
        // The running copy's menu opens, with the keyboard.
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindows().size() > windows, 20000);
        // Closes the menu again and waits for the old window count, so that no open menu holds the
        // keyboard when the next test begins.
        QCOMPARE(run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}).status, 0);
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows().size(), windows, 20000);
    }

    void theCommandLineRefusesToChangeAccountsWhileTheTrayRuns() {
        const Run add =
            run(QStringLiteral(CORVANE_EXECUTABLE),
                {QStringLiteral("add"), QStringLiteral("Bob"), QStringLiteral("otpauth://totp/x?secret=JBSWY3DP")},
                m_environment);
        QCOMPARE(add.status, 1);
        // The process number shows that the refusal is about the copy this test started.
        QVERIFY2(add.err.startsWith(QStringLiteral("Corvane 正在托盘里运行（进程 %1）").arg(m_tray.processId())),
                 qPrintable(add.err));
        for (const QStringList& change : {QStringList{"remove", "Alice"}, QStringList{"rename", "Alice", "Carol"},
                                          QStringList{"sync", "--folder", m_home.filePath("sync")}}) {
            const Run refused = run(QStringLiteral(CORVANE_EXECUTABLE), change, m_environment);
            QCOMPARE(refused.status, 1);
            QVERIFY2(refused.err.startsWith(QStringLiteral("Corvane 正在托盘里运行")), qPrintable(refused.err));
        }
        // Opens the store afresh: one account still named Alice means that nothing was added,
        // removed or renamed.
        QCOMPARE(AccountsFile::openStore(dataDirectory())->accounts().first().name, QStringLiteral("Alice"));
        QCOMPARE(AccountsFile::openStore(dataDirectory())->count(), 1);
        // Reading is fine, and so is another data directory.
        QCOMPARE(run(QStringLiteral(CORVANE_EXECUTABLE), {QStringLiteral("list")}, m_environment).status, 0);
        // The same command succeeds with another folder while the tray still runs, so the refusal
        // depends on the data directory.
        const Run elsewhere =
            run(QStringLiteral(CORVANE_EXECUTABLE),
                {QStringLiteral("add"), QStringLiteral("Bob"), QStringLiteral("otpauth://totp/x?secret=JBSWY3DP"),
                 QStringLiteral("--data-dir"), m_home.filePath(QStringLiteral("other"))},
                m_environment);
        QCOMPARE(elsewhere.status, 0);
    }

    void withoutADisplayTheTrayProgramExplainsAndFails() {
        QProcessEnvironment environment = m_environment;
        // All three have to go: a Wayland display or a platform such as offscreen, named in the
        // environment, could let Qt start without X. The copy leaves m_environment as it was.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        const Run headless = run(QStringLiteral(CORVANE_EXECUTABLE), {}, environment);
        QCOMPARE(headless.status, 1);
        QVERIFY2(headless.err.startsWith(QStringLiteral("Corvane 需要图形桌面")), qPrintable(headless.err));
        // Here a display is named but no server is expected to answer there, which must fail with
        // the same status as no display at all.
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":4242"));
        QCOMPARE(run(QStringLiteral(CORVANE_EXECUTABLE), {}, environment).status, 1);
    }

    void aTrayThatAppearsSoonAfterTheStartIsUsed() {
        stop(m_tray);
        stop(m_trayer);
        // The X server drops the selection when the old host's connection ends. Starting the
        // program before that could let it find the tray that is going away.
        QTRY_VERIFY(!trayHostPresent());
        // As at login, when the panel starts a moment after the program.
        m_tray.start(QStringLiteral(CORVANE_EXECUTABLE), {});
        QVERIFY(m_tray.waitForStarted());
        // Once the program listens it is known to have started without a tray. The host must then
        // follow within the few seconds the program waits, or the window opens and the checks
        // below fail.
        QTRY_VERIFY_WITH_TIMEOUT(listening(), 20000);
        QVERIFY(programWindows().isEmpty());
        startTrayer();
        QTRY_VERIFY_WITH_TIMEOUT(!embeddedIcon().isEmpty(), 20000);
        // Checked again after embedding, since the window could have opened while the tray host
        // was starting.
        QVERIFY(programWindows().isEmpty());
    }

    void withoutATrayTheClosedWindowComesBackOnTheNextLaunch() {
        stop(m_tray);
        stop(m_trayer);
        QTRY_VERIFY(!trayHostPresent());
        m_tray.start(QStringLiteral(CORVANE_EXECUTABLE), {});
        QVERIFY(m_tray.waitForStarted());
        QStringList windows;
        // The wait has to outlast the program's own wait for a tray, after which exactly one
        // window is expected.
        QTRY_VERIFY_WITH_TIMEOUT((windows = programWindows()).size() == 1, 20000);
        QVERIFY(closeWindow(windows.first()));
        QTRY_VERIFY_WITH_TIMEOUT(programWindows().isEmpty(), 20000);
        QCOMPARE(m_tray.state(), QProcess::Running);

        const Run second = run(QStringLiteral(CORVANE_EXECUTABLE), {}, m_environment);
        QCOMPARE(second.status, 0);
        // The second launch has already ended, so the window found here belongs to the copy that
        // kept running without one.
        QTRY_COMPARE_WITH_TIMEOUT(programWindows().size(), 1, 20000);
        QCOMPARE(m_tray.state(), QProcess::Running);
    }
};

// The test needs no GUI application of its own: it looks at the X server through xcb and
// command-line tools.
QTEST_GUILESS_MAIN(TrayEndToEndTest)
#include "TrayEndToEndTest.moc"
