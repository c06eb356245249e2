/*
 * Splits the digit hot keys in two: taking the keys, which depends on what the session offers at
 * each grab, and typing or reading keys, which stays with one platform object picked at creation.
 * A grab collects facts about the session, turns them into a kind and passes the request to the
 * platform object or to a shortcut service. Where the kind has neither, all ten digits come back
 * as failed. Presses can be handed on through the event loop, where a generation counter drops
 * those that an ungrab has overtaken.
 */
#include "desktop/GlobalKeys.h"

#include "desktop/KGlobalAccelShortcuts.h"
#include "desktop/PortalShortcuts.h"
#include "desktop/X11GlobalKeys.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QMetaObject>

namespace corvane {

namespace {

const QList<int> everyDigit = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// A desktop that lets no program take keys for itself: every digit fails and nothing can be typed.
class UnavailableGlobalKeys : public GlobalKeys {
public:
    QList<int> grab(HotkeyModifiers, Pressed) override { return everyDigit; }
    void ungrab() override {}
    bool canType() const override { return false; }
    bool keysHeld(int) const override { return false; }
    bool digitHeld(int) const override { return false; }
    void typePaste() override {}
};

// The keys through what the session offers at each grab, the typing through the platform's keys.
class SessionGlobalKeys : public GlobalKeys {
public:
    SessionGlobalKeys(std::unique_ptr<GlobalKeys> platform, QString component, QString displayName)
        : m_platform(std::move(platform)), m_component(std::move(component)), m_displayName(std::move(displayName)) {}

    QList<int> grab(HotkeyModifiers modifiers, Pressed pressed) override {
        ungrab();
        // Asked only after ungrab, so the earlier holder has let go of the keys before a different
        // one may be chosen.
        const GlobalKeysKind kind = chooseGlobalKeys(runningGlobalKeysFacts());
        if (kind == GlobalKeysKind::x11) {
            m_grabbedByPlatform = true;
            return m_platform->grab(modifiers, std::move(pressed));
        }
        // The same kind keeps its object and what that remembers between grabs:
        // KGlobalAccelShortcuts sets the chosen keys from its second grab on. A new kind replaces
        // the object, and boundByUser leaves it null.
        if (kind != m_serviceKind || !m_service)
            m_service = service(kind);
        m_serviceKind = kind;
        return m_service ? m_service->grab(modifiers, std::move(pressed)) : everyDigit;
    }
    void ungrab() override {
        if (m_grabbedByPlatform)
            m_platform->ungrab();
        m_grabbedByPlatform = false;
        if (m_service)
            m_service->ungrab();
    }
    bool canType() const override { return m_platform->canType(); }
    bool keysHeld(int digit) const override { return m_platform->keysHeld(digit); }
    bool digitHeld(int digit) const override { return m_platform->digitHeld(digit); }
    void typePaste() override { m_platform->typePaste(); }

private:
    std::unique_ptr<ShortcutService> service(GlobalKeysKind kind) const {
        switch (kind) {
        case GlobalKeysKind::kglobalaccel:
            return std::make_unique<KGlobalAccelShortcuts>(m_component, m_displayName);
        case GlobalKeysKind::portal:
            return std::make_unique<PortalShortcuts>();
        case GlobalKeysKind::x11:
        case GlobalKeysKind::boundByUser:
            break;
        }
        return nullptr;
    }
    std::unique_ptr<GlobalKeys> m_platform;
    QString m_component;
    QString m_displayName;
    std::unique_ptr<ShortcutService> m_service;
    GlobalKeysKind m_serviceKind = GlobalKeysKind::boundByUser;
    bool m_grabbedByPlatform = false;
};

} // namespace

void handOnPress(QObject* context, int digit, const uint64_t& generation, const GlobalKeys::Pressed& pressed) {
    QMetaObject::invokeMethod(
        context,
        [digit, queued = generation, &generation, &pressed] {
            // queued is a copy made at the press, generation a reference read now. A press at
            // generation 4 followed by an ungrab finds 4 against 5 and is dropped; pressed may be
            // empty by then too.
            if (queued == generation && pressed)
                pressed(digit);
        },
        Qt::QueuedConnection);
}

GlobalKeysKind chooseGlobalKeys(const GlobalKeysFacts& facts) {
    // Both facts count: xcb inside a Wayland session is XWayland, so it falls through to the
    // services below.
    if (facts.x11Platform && !facts.waylandSession)
        return GlobalKeysKind::x11;
    if (facts.kglobalaccel)
        return GlobalKeysKind::kglobalaccel;
    if (facts.portalShortcutsVersion >= 1)
        return GlobalKeysKind::portal;
    return GlobalKeysKind::boundByUser;
}

GlobalKeysFacts runningGlobalKeysFacts() {
    GlobalKeysFacts facts;
    facts.x11Platform = QGuiApplication::platformName() == QLatin1String("xcb");
    facts.waylandSession = qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
                           qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
    // An X11 session proper asks no service: its grabs are global.
    if (facts.x11Platform && !facts.waylandSession)
        return facts;
    QDBusConnection bus = QDBusConnection::sessionBus();
    facts.kglobalaccel = KGlobalAccelShortcuts::available(bus);
    // The portal is asked only without kglobalaccel, which chooseGlobalKeys prefers anyway; the
    // version otherwise stays 0, which reads there as no portal.
    if (!facts.kglobalaccel)
        facts.portalShortcutsVersion = PortalShortcuts::version(bus);
    return facts;
}

std::unique_ptr<GlobalKeys> desktopGlobalKeys(const QString& component, const QString& displayName) {
    std::unique_ptr<GlobalKeys> platform;
    if (xcb_connection_t* connection = X11GlobalKeys::applicationConnection())
        platform = std::make_unique<X11GlobalKeys>(connection);
    else
        platform = std::make_unique<UnavailableGlobalKeys>();
    return std::make_unique<SessionGlobalKeys>(std::move(platform), component, displayName);
}

} // namespace corvane
