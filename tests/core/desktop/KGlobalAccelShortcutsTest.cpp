// The keys registered with the kglobalaccel inside a real KWin (virtual backend, on the test's private bus), read
// back over D-Bus as System Settings reads them, and pressed through the service's own invokeShortcut.
#include "desktop/KGlobalAccelShortcuts.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QTest>

using namespace corvane;

namespace {

const QString component = QStringLiteral("org.example.corvane-test");

QDBusMessage callService(const QString& method, const QVariantList& arguments) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
                                       QStringLiteral("org.kde.KGlobalAccel"), method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message);
}

QStringList actionId(int digit) {
    return {component, KGlobalAccelShortcuts::actionName(digit), QStringLiteral("Corvane"), QString()};
}

// The keys the service holds for the digit's action.
QList<int> keysOf(int digit) {
    const QDBusMessage reply = callService(QStringLiteral("shortcut"), {actionId(digit)});
    return reply.arguments().isEmpty() ? QList<int>() : qdbus_cast<QList<int>>(reply.arguments().first());
}

void invoke(int digit) {
    const QDBusMessage path = callService(QStringLiteral("getComponent"), {component});
    QVERIFY(!path.arguments().isEmpty());
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.kglobalaccel"), qdbus_cast<QDBusObjectPath>(path.arguments().first()).path(),
        QStringLiteral("org.kde.kglobalaccel.Component"), QStringLiteral("invokeShortcut"));
    message << KGlobalAccelShortcuts::actionName(digit);
    QCOMPARE(QDBusConnection::sessionBus().call(message).type(), QDBusMessage::ReplyMessage);
}

} // namespace

class KGlobalAccelShortcutsTest : public QObject {
    Q_OBJECT

private slots:
    void theKeysAreRegisteredPressedAndChanged() {
        QVERIFY(KGlobalAccelShortcuts::available(QDBusConnection::sessionBus()));
        // Another program holds Ctrl+Alt+Super+3 first.
        const QStringList other{QStringLiteral("other"), QStringLiteral("three"), QStringLiteral("Other"),
                                QStringLiteral("Three")};
        const int taken = KGlobalAccelShortcuts::keyCode(HotkeyModifiers::controlOptionCommand, 3);
        callService(QStringLiteral("doRegister"), {other});
        callService(QStringLiteral("setShortcut"), {other, QVariant::fromValue(QList<int>{taken}), 6u});

        KGlobalAccelShortcuts keys(component, QStringLiteral("Corvane"));
        QList<int> pressed;
        QCOMPARE(keys.grab(HotkeyModifiers::controlOptionCommand, [&](int digit) { pressed.append(digit); }),
                 QList<int>{3});
        QCOMPARE(keysOf(1), QList<int>{469762097});
        QVERIFY(!keysOf(3).contains(taken));
        invoke(1);
        QTRY_COMPARE(pressed, QList<int>{1});

        // Another choice registers the same actions with the new keys; the one held before is free under them.
        QCOMPARE(keys.grab(HotkeyModifiers::controlOption, [&](int digit) { pressed.append(digit + 100); }),
                 QList<int>{});
        QCOMPARE(keysOf(1), QList<int>{KGlobalAccelShortcuts::keyCode(HotkeyModifiers::controlOption, 1)});
        QCOMPARE(keysOf(3), QList<int>{KGlobalAccelShortcuts::keyCode(HotkeyModifiers::controlOption, 3)});
        invoke(9);
        QTRY_COMPARE(pressed, (QList<int>{1, 109}));

        // Given back: another program may now take the keys, and presses no longer arrive here.
        keys.ungrab();
        const QStringList later{QStringLiteral("later"), QStringLiteral("one"), QStringLiteral("Later"),
                                QStringLiteral("One")};
        const int key = KGlobalAccelShortcuts::keyCode(HotkeyModifiers::controlOption, 1);
        callService(QStringLiteral("doRegister"), {later});
        const QDBusMessage given =
            callService(QStringLiteral("setShortcut"), {later, QVariant::fromValue(QList<int>{key}), 6u});
        QCOMPARE(qdbus_cast<QList<int>>(given.arguments().value(0)), QList<int>{key});
    }
};

QTEST_GUILESS_MAIN(KGlobalAccelShortcutsTest)
#include "KGlobalAccelShortcutsTest.moc"
