// Where the global keys come from, and the lines and shortcuts a user binds where no program may register keys.
#include "desktop/KeyBindings.h"
#include "desktop/GlobalKeys.h"
#include "desktop/KGlobalAccelShortcuts.h"
#include "desktop/PortalShortcuts.h"

#include <QTest>

using namespace corvane;

// The checks compare the return values of static functions for fixed arguments, so the tests need
// neither a display nor a session bus.
class KeyBindingsTest : public QObject {
    Q_OBJECT

private slots:
    // The first four columns stand in the order in which the test passes them to chooseGlobalKeys.
    // The kind travels as an int and is compared as one, so a failure shows numbers.
    void theSessionsOfferingIsTriedInOrder_data() {
        QTest::addColumn<bool>("x11Platform");
        QTest::addColumn<bool>("waylandSession");
        QTest::addColumn<bool>("kglobalaccel");
        QTest::addColumn<uint>("portal");
        QTest::addColumn<int>("kind");
        // Every offering is present here, yet X11 wins because no Wayland session is reported.
        QTest::newRow("an X11 session grabs even beside KDE's service")
            << true << false << true << 1u << int(GlobalKeysKind::x11);
        // Only with waylandSession set does the same X11 platform lose its grabs to the service.
        QTest::newRow("XWayland's grabs are not global: KDE's service")
            << true << true << true << 0u << int(GlobalKeysKind::kglobalaccel);
        QTest::newRow("Plasma on Wayland uses KDE's service before its portal")
            << false << true << true << 1u << int(GlobalKeysKind::kglobalaccel);
        QTest::newRow("GNOME 48 through XWayland uses the portal")
            << true << true << false << 1u << int(GlobalKeysKind::portal);
        // A portal value of 0 counts as no portal, while 1 in the rows above is enough to be
        // chosen.
        QTest::newRow("a portal without global shortcuts leaves the binding to the user")
            << false << true << false << 0u << int(GlobalKeysKind::boundByUser);
    }

    void theSessionsOfferingIsTriedInOrder() {
        QFETCH(bool, x11Platform);
        QFETCH(bool, waylandSession);
        QFETCH(bool, kglobalaccel);
        QFETCH(uint, portal);
        QFETCH(int, kind);
        // The braces fill the argument by position, and three of the values are bool: two of them
        // swapped would still compile.
        QCOMPARE(int(chooseGlobalKeys({x11Platform, waylandSession, kglobalaccel, portal})), kind);
    }

    void theServicesAreAskedForTheChosenKeys() {
        // Qt's key codes with modifier bits, as KDE's settings store them.
        QCOMPARE(KGlobalAccelShortcuts::keyCode(HotkeyModifiers::controlOptionCommand, 1), 469762097);
        // Shift 0x02000000 and Meta 0x10000000 are added to the character code of the digit, 0x30
        // for "0".
        QCOMPARE(KGlobalAccelShortcuts::keyCode(HotkeyModifiers::shiftCommand, 0), 0x12000030);
        // Control 0x04000000 and Alt 0x08000000 make 0x0c000000, and "9" is 0x39.
        QCOMPARE(KGlobalAccelShortcuts::keyCode(HotkeyModifiers::controlOption, 9), 0x0c000039);
        QCOMPARE(PortalShortcuts::trigger(HotkeyModifiers::controlOptionCommand, 1), QStringLiteral("CTRL+ALT+LOGO+1"));
        QCOMPARE(PortalShortcuts::trigger(HotkeyModifiers::shiftCommand, 0), QStringLiteral("SHIFT+LOGO+0"));
        // Digits count from 0 but the entries shown to the user count from 1, so digit 0 names
        // entry 1.
        QCOMPARE(KeyBindings::actionName(0), QStringLiteral("填入第 1 条验证码"));
    }

    // A row spells out just the lines for digits 0 and 9; the test's loop covers those between.
    // Mod1 is Alt and Mod4 is Super in sway's notation.
    void theSnippetBindsEachDigitToItsFillCommand_data() {
        QTest::addColumn<int>("syntax");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::newRow("sway with Ctrl+Alt+Super")
            << int(KeyBindings::ConfigSyntax::sway) << int(HotkeyModifiers::controlOptionCommand)
            << QStringLiteral("/usr/bin/corvane")
            << QStringLiteral("bindsym Ctrl+Mod1+Mod4+0 exec /usr/bin/corvane fill 1")
            << QStringLiteral("bindsym Ctrl+Mod1+Mod4+9 exec /usr/bin/corvane fill 10");
        QTest::newRow("Hyprland with Shift+Super")
            << int(KeyBindings::ConfigSyntax::hyprland) << int(HotkeyModifiers::shiftCommand)
            << QStringLiteral("/usr/bin/corvane")
            << QStringLiteral("bind = SHIFT SUPER, 0, exec, /usr/bin/corvane fill 1")
            << QStringLiteral("bind = SHIFT SUPER, 9, exec, /usr/bin/corvane fill 10");
        // Inside single quotes a shell knows no escape, so the quote in "it's" closes the word,
        // adds an escaped quote and opens it again. The doubled backslash in the literal is one in
        // the snippet.
        QTest::newRow("a path with a space and a quote is one shell word")
            << int(KeyBindings::ConfigSyntax::sway) << int(HotkeyModifiers::controlOption)
            << QStringLiteral("/home/a b/it's/corvane")
            << QStringLiteral("bindsym Ctrl+Mod1+0 exec '/home/a b/it'\\''s/corvane' fill 1")
            << QStringLiteral("bindsym Ctrl+Mod1+9 exec '/home/a b/it'\\''s/corvane' fill 10");
    }

    void theSnippetBindsEachDigitToItsFillCommand() {
        QFETCH(int, syntax);
        QFETCH(int, modifiers);
        QFETCH(QString, executable);
        QFETCH(QString, first);
        QFETCH(QString, last);
        const QStringList lines =
            KeyBindings::configSnippet(KeyBindings::ConfigSyntax(syntax), HotkeyModifiers(modifiers), executable)
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // One heading line and ten bindings. Blank lines were dropped by the split and do not
        // count.
        QCOMPARE(lines.size(), 11);
        QVERIFY(lines.first().startsWith(QLatin1String("# Corvane: ")));
        QCOMPARE(lines.at(1), first);
        QCOMPARE(lines.last(), last);
        // The heading shifts the bindings by one line: digit 9 is at index 10 and ends in " fill
        // 10".
        for (int digit = 0; digit <= 9; ++digit)
            QVERIFY(lines.at(digit + 1).endsWith(QStringLiteral(" fill %1").arg(digit + 1)));
    }
};

QTEST_GUILESS_MAIN(KeyBindingsTest)
#include "KeyBindingsTest.moc"
