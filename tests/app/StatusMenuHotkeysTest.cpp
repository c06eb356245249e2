// The hot-key choices of the menu on a real X server, where another X client holds one of the keys first.
#include "AccountLines.h"
#include "HotkeyMonitor.h"
#include "ScriptedDesktop.h"
#include "StatusMenuController.h"
#include "accounts/AccountStore.h"
#include "desktop/Pasteboard.h"
#include "settings/SettingsStore.h"
#include "storage/AccountsFile.h"

#include <QAction>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

using namespace corvane;

namespace {

// A second connection to the X server is a client of its own, as another program would be.
class OtherClient {
public:
    OtherClient() : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~OtherClient() { xcb_disconnect(m_connection); }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    // Takes the digit with the modifiers for itself; false when the X server refuses.
    bool grab(uint16_t modifiers, int digit) {
        if (xcb_connection_has_error(m_connection))
            return false;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(m_connection);
        xcb_keycode_t* keycodes = xcb_key_symbols_get_keycode(symbols, xcb_keysym_t('0' + digit));
        xcb_key_symbols_free(symbols);
        if (!keycodes)
            return false;
        const xcb_keycode_t keycode = *keycodes;
        std::free(keycodes);
        xcb_generic_error_t* error =
            xcb_request_check(m_connection, xcb_grab_key_checked(m_connection, 1, root, modifiers, keycode,
                                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const bool taken = error == nullptr;
        std::free(error);
        return taken;
    }

private:
    xcb_connection_t* m_connection;
};

} // namespace

class StatusMenuHotkeysTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<AccountStore> m_store;
    std::unique_ptr<SettingsStore> m_settings;
    ScriptedDesktop m_desktop;

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(m_dir.isValid());
        m_store = AccountsFile::openStore(m_dir.path());
        m_settings = std::make_unique<SettingsStore>(m_dir.path(), AppEnvironmentDefaults{17304, false});
        for (int i = 0; i < 5; ++i)
            m_store->add(QStringLiteral("account %1").arg(i),
                         QStringLiteral("otpauth://totp/a%1?secret=JBSWY3DPEHPK3PXP").arg(i));
    }

    void cleanup() { QVERIFY2(m_desktop.unexpected.isEmpty(), qPrintable(m_desktop.unexpected.join(u'\n'))); }

    void aKeyAnotherProgramHoldsIsNamedRightAfterTheChoice() {
        OtherClient other;
        QVERIFY(other.grab(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4, 3));
        StatusMenuController controller(m_desktop, *m_store, *m_settings, m_dir.path(), 1);
        const QList<QAction*>& choices = controller.preferences().hotkeyChoiceItems();

        // XTest is there, so no word about it: only the key the other program holds.
        m_desktop.answer(firstButton);
        controller.preferences().hotkeyChoiceClicked(choices[1]);
        QCOMPARE(m_desktop.alerts.size(), 1);
        QCOMPARE(m_desktop.alerts.first().style, AlertStyle::informational);
        QCOMPARE(m_desktop.alerts.first().message, QStringLiteral("部分快捷键注册失败"));
        QCOMPARE(m_desktop.alerts.first().informative,
                 QStringLiteral("Ctrl+Alt+Super+3 已被其他程序占用，可换一组修饰键。"));
        QCOMPARE(controller.hotkeys().failedDigits(), QList<int>{3});
        // Only the registered keys are named on the lines.
        controller.menuWillOpen();
        const QList<QAction*>& lines = controller.accountLines().items();
        QCOMPARE(lines.size(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(AccountLines::keyLabel(lines[i]), i == 3 ? QString() : QStringLiteral("Ctrl+Alt+Super+%1").arg(i));
        }
        controller.menuDidClose();

        // Other modifiers are free: nothing to report.
        controller.preferences().hotkeyChoiceClicked(choices[3]);
        QCOMPARE(m_desktop.alerts.size(), 1);
        QVERIFY(controller.hotkeys().isStarted());
        QVERIFY(controller.hotkeys().failedDigits().isEmpty());
        controller.menuWillOpen();
        QCOMPARE(AccountLines::keyLabel(controller.accountLines().items()[3]), QStringLiteral("Ctrl+Alt+3"));
        controller.menuDidClose();
    }
};

QTEST_MAIN(StatusMenuHotkeysTest)
#include "StatusMenuHotkeysTest.moc"
