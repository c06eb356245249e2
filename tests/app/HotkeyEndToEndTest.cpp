// The hot keys on a real X server: another window of this process has the focus, xdotool presses the keys as the
// user would, and the monitor types the code into that window with XTest. A second X client (this program, started
// again with --hold-grab) holds one key first.
#include "HotkeyMonitor.h"
#include "accounts/AccountStore.h"
#include "desktop/CodeClipboard.h"
#include "desktop/GlobalKeys.h"
#include "desktop/QtPasteboard.h"
#include "storage/AccountsFile.h"

#include "CommandRuns.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace corvane;

namespace {

constexpr uint16_t controlAltSuper = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// The other client: grabs Ctrl+Alt+Super with the digit on the root window, says "held" (or "refused"), then says
// "pressed" for every press it receives, until its X server goes away or it is killed.
int holdGrab(int digit) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection))
        return 2;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
    xcb_keycode_t* keycodes = xcb_key_symbols_get_keycode(symbols, static_cast<xcb_keysym_t>('0' + digit));
    if (!keycodes || *keycodes == XCB_NO_SYMBOL)
        return 2;
    const xcb_keycode_t keycode = *keycodes;
    std::free(keycodes);
    xcb_key_symbols_free(symbols);
    xcb_generic_error_t* error =
        xcb_request_check(connection, xcb_grab_key_checked(connection, 1, root, controlAltSuper, keycode,
                                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    if (error) {
        std::printf("refused %d\n", error->error_code);
        std::fflush(stdout);
        std::free(error);
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
        if ((event->response_type & ~0x80) == XCB_KEY_PRESS) {
            std::puts("pressed");
            std::fflush(stdout);
        }
        std::free(event);
    }
    return 0;
}

// Counts the presses of one key that reach this process, auto-repeats included; lets every event pass on.
class PressCounter : public QAbstractNativeEventFilter {
public:
    explicit PressCounter(xcb_keycode_t keycode) : m_keycode(keycode) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~PressCounter() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    PressCounter(const PressCounter&) = delete;
    PressCounter& operator=(const PressCounter&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if (eventType == "xcb_generic_event_t" && (event->response_type & ~0x80) == XCB_KEY_PRESS &&
            reinterpret_cast<const xcb_key_press_event_t*>(event)->detail == m_keycode)
            ++presses;
        return false;
    }

    int presses = 0;

private:
    xcb_keycode_t m_keycode;
};

xcb_keycode_t keycodeOfKeysym(xcb_keysym_t keysym) {
    xcb_connection_t* connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
    xcb_keycode_t* keycodes = xcb_key_symbols_get_keycode(symbols, keysym);
    const xcb_keycode_t keycode = keycodes ? *keycodes : XCB_NO_SYMBOL;
    std::free(keycodes);
    xcb_key_symbols_free(symbols);
    return keycode;
}

void setKeyRepeats(xcb_keycode_t keycode, bool repeats) {
    xcb_connection_t* connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    const uint32_t values[] = {keycode,
                               repeats ? uint32_t{XCB_AUTO_REPEAT_MODE_ON} : uint32_t{XCB_AUTO_REPEAT_MODE_OFF}};
    xcb_change_keyboard_control(connection, XCB_KB_KEY | XCB_KB_AUTO_REPEAT_MODE, values);
    xcb_flush(connection);
}

xcb_keycode_t keycodeOfDigit(int digit) {
    return keycodeOfKeysym(static_cast<xcb_keysym_t>('0' + digit));
}

class TestMonitor : public HotkeyMonitor {
public:
    TestMonitor(AccountStore& store, CodeClipboard& clipboard, std::function<void()> beep)
        : HotkeyMonitor(store, clipboard, desktopGlobalKeys(), std::move(beep), now) {}
};

// Runs a tool to its end while the event loop keeps running: this process owns the clipboard and the focused
// window, and has to answer.
QByteArray run(const QString& program, const QStringList& arguments) {
    const corvane::testing::ByteRun run =
        corvane::testing::runChildBytes(program, arguments, QProcessEnvironment::systemEnvironment(), {}, {}, 10000);
    return run.status == 0 ? run.out : "(failed) " + run.err;
}

void pressKeys(const QString& keys) {
    QCOMPARE(run(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}), QByteArray());
}

// The other program that grabs keys, started as this same executable.
class Grabber {
public:
    explicit Grabber(int digit) {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QCoreApplication::applicationFilePath(), {"--hold-grab", QString::number(digit)});
    }
    ~Grabber() {
        m_process.kill();
        m_process.waitForFinished();
    }
    Grabber(const Grabber&) = delete;
    Grabber& operator=(const Grabber&) = delete;

    // Waits for the next line the grabber says.
    QByteArray nextLine() {
        if (!QTest::qWaitFor([&] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; },
                             10000))
            return "(silent)";
        return m_process.canReadLine() ? m_process.readLine().trimmed() : QByteArray("(ended)");
    }

private:
    QProcess m_process;
};

uint16_t pointerModifiers() {
    xcb_connection_t* connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
    const uint16_t mask = reply ? reply->mask : 0;
    std::free(reply);
    return mask;
}

} // namespace

class HotkeyEndToEndTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<AccountStore> m_store;
    std::unique_ptr<CodeClipboard> m_clipboard;
    std::unique_ptr<TestMonitor> m_monitor;
    std::unique_ptr<Grabber> m_grabber;
    std::unique_ptr<QWidget> m_window;
    QLineEdit* m_edit = nullptr;
    std::unique_ptr<QProcess> m_clipboardOwner;
    int m_beeps = 0;

    // Whether the line edit holds the account's code of now or of the time step before.
    bool holdsCodeOf(int index) const {
        const Account account = m_store->accounts().at(index);
        for (Instant at : {now(), now() - 30}) {
            if (std::get<QString>(AccountStore::code(account, at).result) == m_edit->text())
                return true;
        }
        return false;
    }

    // Makes xclip the clipboard's owner with the text, as another program that the user copied from.
    void copyFromXclip(const QString& text) {
        m_clipboardOwner = std::make_unique<QProcess>();
        m_clipboardOwner->start(QStringLiteral("xclip"), {"-selection", "clipboard", "-i", "-quiet"});
        QVERIFY(m_clipboardOwner->waitForStarted());
        m_clipboardOwner->write(text.toUtf8());
        m_clipboardOwner->closeWriteChannel();
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), text);
    }

    QByteArray clipboardSeenFromOutside() {
        return run(QStringLiteral("xclip"), {"-selection", "clipboard", "-o", "-t", "text/plain"});
    }

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(HotkeyMonitor::canType());
        QVERIFY(m_dir.isValid());
        m_store = AccountsFile::openStore(m_dir.path());
        m_store->add(QStringLiteral("first"), QStringLiteral("otpauth://totp/first?secret=JBSWY3DPEHPK3PXP"));
        m_store->add(QStringLiteral("second"), QStringLiteral("otpauth://totp/second?secret=GEZDGNBVGY3TQOJQ"));
        m_clipboard = std::make_unique<CodeClipboard>(std::make_unique<QtPasteboard>());

        m_window = std::make_unique<QWidget>();
        m_window->setWindowTitle(QStringLiteral("Target"));
        m_edit = new QLineEdit(m_window.get());
        (new QVBoxLayout(m_window.get()))->addWidget(m_edit);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->activateWindow();
        m_edit->setFocus();
        QTRY_VERIFY(m_window->isActiveWindow());
        QTRY_VERIFY(m_edit->hasFocus());

        // The other program holds Ctrl+Alt+Super+7 before the monitor starts.
        m_grabber = std::make_unique<Grabber>(7);
        QCOMPARE(m_grabber->nextLine(), QByteArray("held"));
        m_monitor = std::make_unique<TestMonitor>(*m_store, *m_clipboard, [this] { ++m_beeps; });
        m_monitor->start(HotkeyModifiers::controlOptionCommand);
    }

    void cleanupTestCase() {
        m_monitor.reset();
        m_grabber.reset();
        if (m_clipboardOwner) {
            m_clipboardOwner->kill();
            m_clipboardOwner->waitForFinished();
        }
    }

    void init() {
        m_edit->clear();
        m_beeps = 0;
    }

    void theDigitAnotherProgramHoldsFails() {
        QVERIFY(m_monitor->isStarted());
        QCOMPARE(m_monitor->failedDigits(), QList<int>{7});

        // The press goes to the program that holds the key; the monitor stays out of its way.
        pressKeys(QStringLiteral("ctrl+alt+super+7"));
        QCOMPARE(m_grabber->nextLine(), QByteArray("pressed"));
        QCOMPARE(m_edit->text(), QString());
        QCOMPARE(m_beeps, 0);
    }

    void theHotKeyTypesTheCodeAndTheEarlierTextComesBack() {
        copyFromXclip(QStringLiteral("earlier text"));

        pressKeys(QStringLiteral("ctrl+alt+super+1"));
        QTRY_VERIFY_WITH_TIMEOUT(holdsCodeOf(1), 10000);
        QElapsedTimer sincePaste;
        sincePaste.start();
        // The code stays on the clipboard for a while, then the text from before comes back.
        QCOMPARE(QGuiApplication::clipboard()->text(), m_edit->text());
        QTRY_COMPARE_WITH_TIMEOUT(clipboardSeenFromOutside(), QByteArray("earlier text"), 10000);
        QVERIFY2(sincePaste.elapsed() >= 500, qPrintable(QString::number(sincePaste.elapsed())));
        QCOMPARE(m_beeps, 0);
    }

    void aHotKeyHeldThroughAutoRepeatKeepsTheEarlierText() {
        copyFromXclip(QStringLiteral("text held over"));
        PressCounter digit(keycodeOfDigit(1));
        PressCounter v(keycodeOfKeysym('v'));
        // The test's keys and the typed paste share the server's one virtual keyboard, where pressing V would end
        // the digit's repeat; the user's own keyboard goes on repeating. A V that does not repeat leaves it going.
        setKeyRepeats(keycodeOfKeysym('v'), false);

        // The right Ctrl: the paste is typed with the left one, whose release leaves this one down, as a Ctrl key
        // held on the user's own keyboard stays down.
        const QStringList chord = {QStringLiteral("Control_R"), QStringLiteral("Alt_L"), QStringLiteral("Super_L"),
                                   QStringLiteral("1")};
        QCOMPARE(run(QStringLiteral("xdotool"), QStringList{QStringLiteral("keydown")} + chord), QByteArray());
        // Held past the one-second wait: the paste is typed while the server goes on repeating the digit.
        QTRY_VERIFY_WITH_TIMEOUT(v.presses >= 1, 10000);
        const int pressesAtPaste = digit.presses;
        QTRY_VERIFY_WITH_TIMEOUT(digit.presses >= pressesAtPaste + 10, 10000);
        QCOMPARE(run(QStringLiteral("xdotool"), QStringList{QStringLiteral("keyup")} + chord), QByteArray());
        setKeyRepeats(keycodeOfKeysym('v'), true);
        QTRY_COMPARE(pointerModifiers() & controlAltSuper, 0);
        QTRY_COMPARE_WITH_TIMEOUT(clipboardSeenFromOutside(), QByteArray("text held over"), 10000);
        QCOMPARE(m_beeps, 0);

        // Let go, the key fills again.
        m_edit->clear();
        pressKeys(QStringLiteral("ctrl+alt+super+1"));
        QTRY_VERIFY_WITH_TIMEOUT(holdsCodeOf(1), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(clipboardSeenFromOutside(), QByteArray("text held over"), 10000);
    }

    void theOtherDigitsWorkAlsoWithTheLocksOn() {
        pressKeys(QStringLiteral("ctrl+alt+super+0"));
        QTRY_VERIFY_WITH_TIMEOUT(holdsCodeOf(0), 10000);

        // Two accounts: the digits beyond them are taken, and beep.
        int expectedBeeps = 0;
        for (int digit : {2, 3, 4, 5, 6, 8, 9}) {
            pressKeys(QStringLiteral("ctrl+alt+super+%1").arg(digit));
            ++expectedBeeps;
            QTRY_COMPARE(m_beeps, expectedBeeps);
        }

        pressKeys(QStringLiteral("Num_Lock"));
        pressKeys(QStringLiteral("Caps_Lock"));
        QTRY_COMPARE(pointerModifiers() & (XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2), XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2);
        m_edit->clear();
        pressKeys(QStringLiteral("ctrl+alt+super+1"));
        QTRY_VERIFY_WITH_TIMEOUT(holdsCodeOf(1), 10000);
        pressKeys(QStringLiteral("Num_Lock"));
        pressKeys(QStringLiteral("Caps_Lock"));
        QTRY_COMPARE(pointerModifiers() & (XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2), 0);
        QCOMPARE(m_beeps, expectedBeeps);
    }

    void stopReleasesTheKeysForOthersAndStartTakesAnotherChoice() {
        m_monitor->stop();
        QVERIFY(!m_monitor->isStarted());
        {
            Grabber other(1);
            QCOMPARE(other.nextLine(), QByteArray("held"));
        }

        m_monitor->start(HotkeyModifiers::shiftCommand);
        QCOMPARE(m_monitor->failedDigits(), QList<int>{});
        pressKeys(QStringLiteral("shift+super+0"));
        QTRY_VERIFY_WITH_TIMEOUT(holdsCodeOf(0), 10000);
    }
};

int main(int argc, char* argv[]) {
    if (argc == 3 && qstrcmp(argv[1], "--hold-grab") == 0)
        return holdGrab(std::atoi(argv[2]));
    QApplication application(argc, argv);
    HotkeyEndToEndTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "HotkeyEndToEndTest.moc"
