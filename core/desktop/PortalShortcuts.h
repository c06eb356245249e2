#pragma once

#include "desktop/GlobalKeys.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>

#include <chrono>
#include <cstdint>

namespace corvane {

// The keys through the desktop portal's GlobalShortcuts (GNOME 48 and later, Hyprland, KDE): a session of ours,
// the ten shortcuts bound with the chosen keys as preferred triggers, presses as its Activated signal. The portal
// (or the user, in its dialog) decides which it binds: only those it returns count.
class PortalShortcuts : public QObject, public ShortcutService {
    Q_OBJECT
public:
    // The interface's version on the bus; 0 when there is no portal or it offers no global shortcuts.
    static uint version(const QDBusConnection& bus);
    // The portal's trigger of the modifiers plus the digit, e.g. "CTRL+ALT+LOGO+1".
    static QString trigger(HotkeyModifiers modifiers, int digit);
    // The shortcut of the digit within our session.
    static QString shortcutName(int digit);

    // timeout: how long the portal may take to answer, its dialog included.
    explicit PortalShortcuts(QDBusConnection bus = QDBusConnection::sessionBus(),
                             std::chrono::milliseconds timeout = std::chrono::minutes(2));
    ~PortalShortcuts() override;

    QList<int> grab(HotkeyModifiers modifiers, GlobalKeys::Pressed pressed) override;
    // Closes the session, which gives the keys back.
    void ungrab() override;

private slots:
    void activated(const QDBusObjectPath& session, const QString& shortcut, qulonglong timestamp,
                   const QVariantMap& options);

private:
    // Calls a portal method that answers through a request's Response; the results, or nothing on failure.
    std::optional<QVariantMap> request(const QString& method, QVariantList arguments, QVariantMap options);

    QDBusConnection m_bus;
    std::chrono::milliseconds m_timeout;
    QString m_session;
    GlobalKeys::Pressed m_pressed;
    // Raised by every ungrab, so that a press still queued from before is dropped.
    uint64_t m_generation = 0;
    bool m_busy = false;
};

} // namespace corvane
