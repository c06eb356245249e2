/*
 * Binds ten global shortcuts, one for each digit, through the desktop portal and hands their
 * presses to a callback. grab drops the previous session, creates a new one, binds the shortcuts
 * in it and returns the digits the portal did not grant; ungrab, also run by the destructor,
 * closes the session. In between, activated turns the portal's signal back into a digit. Both
 * requests made by grab go through request and askPortal, which run the event loop, so this object
 * can be entered again while grab waits.
 */
#include "desktop/PortalShortcuts.h"

#include "desktop/KeyBindings.h"
#include "desktop/PortalScreenGrabber.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QRandomGenerator>

namespace corvane {

// One shortcut as BindPortalShortcuts takes and answers it: an id and its properties.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

// Writes the struct in the D-Bus form (sa{sv}), a string and then a dictionary; the reading
// operator below has to keep the same order of fields.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
constexpr int versionTimeoutMilliseconds = 5000;

QString token() {
    return QStringLiteral("corvane%1").arg(QRandomGenerator::system()->generate());
}

QString modifierTrigger(HotkeyModifiers modifiers) {
    switch (modifiers) {
    case HotkeyModifiers::controlOptionCommand:
        return QStringLiteral("CTRL+ALT+LOGO");
    case HotkeyModifiers::shiftCommand:
        return QStringLiteral("SHIFT+LOGO");
    case HotkeyModifiers::controlOption:
        return QStringLiteral("CTRL+ALT");
    }
    return {};
}

} // namespace

// Asks for the property and unwraps the variant that Properties.Get answers with. The call blocks
// without running the event loop, for at most five seconds; an error reply or a time-out gives 0.
uint PortalShortcuts::version(const QDBusConnection& bus) {
    if (!bus.isConnected())
        return 0;
    QDBusMessage get = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << shortcutsInterface << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, versionTimeoutMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return 0;
    return qdbus_cast<QDBusVariant>(reply.arguments().first()).variant().toUInt();
}

QString PortalShortcuts::trigger(HotkeyModifiers modifiers, int digit) {
    return modifierTrigger(modifiers) + QLatin1Char('+') + QString::number(digit);
}

QString PortalShortcuts::shortcutName(int digit) {
    return QStringLiteral("fill-%1").arg(KeyBindings::fillNumber(digit));
}

PortalShortcuts::PortalShortcuts(QDBusConnection bus, std::chrono::milliseconds timeout)
    : m_bus(std::move(bus)), m_timeout(timeout) {
    // Both types must be registered before BindShortcuts is sent, since QtDBus can marshal a
    // custom type inside a QVariant only once it knows its operators.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

PortalShortcuts::~PortalShortcuts() {
    ungrab();
}

std::optional<QVariantMap> PortalShortcuts::request(const QString& method, QVariantList arguments,
                                                    QVariantMap options) {
    const std::optional<PortalAnswer> answer =
        askPortal(m_bus, shortcutsInterface, method, std::move(arguments), std::move(options), m_timeout, m_timeout);
    // An unanswered request has an empty code, which compares unequal to 0, so a time-out fails
    // here just like a cancelled dialog with code 1.
    if (!answer || answer->code != 0u)
        return std::nullopt;
    return answer->results;
}

QList<int> PortalShortcuts::grab(HotkeyModifiers modifiers, GlobalKeys::Pressed pressed) {
    QList<int> failed = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The waits below run the event loop; a second choice made meanwhile finds every key failed.
    if (m_busy)
        return failed;
    m_busy = true;
    // Comes before the new session is made, as it closes the old one and disconnects its signal;
    // m_session can hold only one path.
    ungrab();
    // A fresh session for every grab: a session binds its shortcuts once.
    const std::optional<QVariantMap> created =
        request(QStringLiteral("CreateSession"), {}, {{QStringLiteral("session_handle_token"), token()}});
    const QString session = created ? created->value(QStringLiteral("session_handle")).toString() : QString();
    if (session.isEmpty()) {
        m_busy = false;
        return failed;
    }
    // Kept before binding, so that ungrab closes the session even when BindShortcuts fails.
    m_session = session;
    m_pressed = std::move(pressed);
    m_bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                  SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));

    QList<PortalShortcut> shortcuts;
    for (int digit = 0; digit <= 9; ++digit) {
        shortcuts.append({shortcutName(digit),
                          {{QStringLiteral("description"), KeyBindings::actionName(digit)},
                           {QStringLiteral("preferred_trigger"), trigger(modifiers, digit)}}});
    }
    const std::optional<QVariantMap> bound =
        request(QStringLiteral("BindShortcuts"),
                {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(shortcuts), QString()}, {});
    QList<PortalShortcut> given;
    if (bound)
        qvariant_cast<QDBusArgument>(bound->value(QStringLiteral("shortcuts"))) >> given;
    // Each returned id clears its digit: ids for 1 and 2 alone leave 0 and 3 to 9 as failed, and
    // no answer leaves all ten.
    for (const PortalShortcut& shortcut : std::as_const(given)) {
        for (int digit = 0; digit <= 9; ++digit) {
            if (shortcut.id == shortcutName(digit))
                failed.removeOne(digit);
        }
    }
    m_busy = false;
    return failed;
}

void PortalShortcuts::ungrab() {
    ++m_generation;
    m_pressed = nullptr;
    if (m_session.isEmpty())
        return;
    m_bus.disconnect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                     SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    // No reply is awaited, so the destructor is not held up by the portal.
    m_bus.call(QDBusMessage::createMethodCall(portalService, m_session, sessionInterface, QStringLiteral("Close")),
               QDBus::NoBlock);
    m_session.clear();
}

void PortalShortcuts::activated(const QDBusObjectPath& session, const QString& shortcut, qulonglong,
                                const QVariantMap&) {
    // The signal comes from the portal's one object path for all sessions, so the session it names
    // tells whether the press is ours.
    if (session.path() != m_session || !m_pressed)
        return;
    for (int digit = 0; digit <= 9; ++digit) {
        if (shortcut == shortcutName(digit))
            return handOnPress(this, digit, m_generation, m_pressed);
    }
}

} // namespace corvane
