/*
 * Registers ten actions with the KDE shortcut service through blocking D-Bus calls and turns its
 * pressed signal back into digits. A grab first gives up earlier keys, then registers each digit
 * and compares the keys the service answers with against the one asked for. Only when some digit
 * succeeded does it look up the component's object path and connect to the signal there. A press
 * is matched by action name and handed on through handOnPress, which compares generations, so
 * ungrab must raise the counter.
 */
#include "desktop/KGlobalAccelShortcuts.h"

#include "desktop/KeyBindings.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>

namespace corvane {

namespace {

const QString service = QStringLiteral("org.kde.kglobalaccel");
const QString servicePath = QStringLiteral("/kglobalaccel");
const QString serviceInterface = QStringLiteral("org.kde.KGlobalAccel");
const QString componentInterface = QStringLiteral("org.kde.kglobalaccel.Component");
const QString pressedSignal = QStringLiteral("globalShortcutPressed");
constexpr int callTimeoutMilliseconds = 5000;

// setShortcut's flags: make the action present (its keys active), take the keys as given rather than those kept
// from an earlier run, or set only the defaults the settings can go back to.
constexpr uint setPresent = 2;
constexpr uint noAutoloading = 4;
constexpr uint isDefault = 8;

int modifierBits(HotkeyModifiers modifiers) {
    switch (modifiers) {
    case HotkeyModifiers::controlOptionCommand:
        return int(Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    case HotkeyModifiers::shiftCommand:
        return int(Qt::ShiftModifier | Qt::MetaModifier);
    case HotkeyModifiers::controlOption:
        return int(Qt::ControlModifier | Qt::AltModifier);
    }
    return 0;
}

} // namespace

// A bus that is down has no interface to ask, hence the order of the tests. A failed query yields
// false, so it counts as no service.
bool KGlobalAccelShortcuts::available(const QDBusConnection& bus) {
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service).value();
}

// The modifier bits lie above the key codes, so the two combine without overlap: shiftCommand with
// digit 7 gives 0x10000000 | 0x02000000 | 0x37 = 0x12000037. The digit must be 0 to 9, whose Qt
// codes are consecutive.
int KGlobalAccelShortcuts::keyCode(HotkeyModifiers modifiers, int digit) {
    return modifierBits(modifiers) | (Qt::Key_0 + digit);
}

QString KGlobalAccelShortcuts::actionName(int digit) {
    return QStringLiteral("fill-%1").arg(KeyBindings::fillNumber(digit));
}

KGlobalAccelShortcuts::KGlobalAccelShortcuts(QString component, QString displayName, QDBusConnection bus)
    : m_component(std::move(component)), m_displayName(std::move(displayName)), m_bus(std::move(bus)) {}

KGlobalAccelShortcuts::~KGlobalAccelShortcuts() {
    ungrab();
}

// The order matters to the service: the two unique names come first, then the two readable ones.
// Only the unique ones are used to unregister and to recognise a press.
QStringList KGlobalAccelShortcuts::actionId(int digit) const {
    return {m_component, actionName(digit), m_displayName, KeyBindings::actionName(digit)};
}

QDBusMessage KGlobalAccelShortcuts::call(const QString& method, const QVariantList& arguments) const {
    QDBusMessage message = QDBusMessage::createMethodCall(service, servicePath, serviceInterface, method);
    message.setArguments(arguments);
    // Holds up the calling thread for at most five seconds. A failure comes back as an error
    // message rather than an exception, so callers that need the answer test its type.
    return m_bus.call(message, QDBus::Block, callTimeoutMilliseconds);
}

QList<int> KGlobalAccelShortcuts::grab(HotkeyModifiers modifiers, GlobalKeys::Pressed pressed) {
    ungrab();
    QList<int> failed;
    for (int digit = 0; digit <= 9; ++digit) {
        const QStringList id = actionId(digit);
        const QList<int> keys{keyCode(modifiers, digit)};
        call(QStringLiteral("doRegister"), {id});
        call(QStringLiteral("setShortcut"), {id, QVariant::fromValue(keys), isDefault});
        // The first grab passes 2, which lets the service bring back keys it kept; later grabs
        // pass 2 | 4 = 6, so a change of modifiers is not overridden by the kept keys.
        const uint flags = m_grabbedBefore ? setPresent | noAutoloading : setPresent;
        const QDBusMessage reply = call(QStringLiteral("setShortcut"), {id, QVariant::fromValue(keys), flags});
        // An error or an empty answer becomes an empty list, which makes the digit a failed one
        // just as a different key does.
        const QList<int> given = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                                     ? qdbus_cast<QList<int>>(reply.arguments().first())
                                     : QList<int>();
        if (!given.contains(keys.first()))
            failed.append(digit);
    }
    m_grabbedBefore = true;
    if (failed.size() == 10)
        return failed;
    if (m_componentPath.isEmpty()) {
        const QDBusMessage reply = call(QStringLiteral("getComponent"), {m_component});
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            m_componentPath = qdbus_cast<QDBusObjectPath>(reply.arguments().first()).path();
    }
    m_pressed = std::move(pressed);
    m_grabbed = true;
    listen(true);
    return failed;
}

void KGlobalAccelShortcuts::ungrab() {
    // Raised before the early return, so the counter moves even when nothing is held.
    ++m_generation;
    if (!m_grabbed)
        return;
    // The signal is cut off before the callback is cleared and the actions are removed. A press
    // already queued does not reach the cleared callback, since its generation no longer matches.
    listen(false);
    m_grabbed = false;
    m_pressed = nullptr;
    for (int digit = 0; digit <= 9; ++digit)
        call(QStringLiteral("unregister"), {m_component, actionName(digit)});
}

void KGlobalAccelShortcuts::listen(bool on) {
    if (m_componentPath.isEmpty())
        return;
    if (on) {
        m_bus.connect(service, m_componentPath, componentInterface, pressedSignal, this,
                      SLOT(shortcutPressed(QString, QString, qlonglong)));
    } else {
        m_bus.disconnect(service, m_componentPath, componentInterface, pressedSignal, this,
                         SLOT(shortcutPressed(QString, QString, qlonglong)));
    }
}

void KGlobalAccelShortcuts::shortcutPressed(const QString& component, const QString& action, qlonglong) {
    if (component != m_component || !m_grabbed)
        return;
    for (int digit = 0; digit <= 9; ++digit) {
        // Whole names are compared, so "fill-1" (digit 0) is not confused with "fill-10" (digit
        // 9).
        if (action == actionName(digit))
            return handOnPress(this, digit, m_generation, m_pressed);
    }
}

} // namespace corvane
