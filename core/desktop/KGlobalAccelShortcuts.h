#pragma once

#include "desktop/GlobalKeys.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>

namespace corvane {

// The keys as actions of KDE's global shortcut service (kglobalaccel, on the session bus in Plasma 5 and 6, X11
// and Wayland): one component named after the program, one action per digit with a readable name. They show in
// the desktop's shortcut settings, where the user may change them.
class KGlobalAccelShortcuts : public QObject, public ShortcutService {
    Q_OBJECT
public:
    // Whether the service is running on the bus now. It is not started on demand: outside Plasma it would hold
    // keys that no compositor gives it.
    static bool available(const QDBusConnection& bus);
    // The service's code of the modifiers plus the digit key (Qt's key code with its modifier bits).
    static int keyCode(HotkeyModifiers modifiers, int digit);
    // The action of the digit within the component.
    static QString actionName(int digit);

    // component: the unique name the actions are kept under; displayName: how the settings show it.
    KGlobalAccelShortcuts(QString component, QString displayName, QDBusConnection bus = QDBusConnection::sessionBus());
    ~KGlobalAccelShortcuts() override;

    // A key the service does not give us (another program holds it, or the user set another in the settings) is
    // a failed digit. The first grab keeps keys the service still holds from a run that did not give them back;
    // later ones set the chosen keys.
    QList<int> grab(HotkeyModifiers modifiers, GlobalKeys::Pressed pressed) override;
    // Removes the actions: an inactive action would still keep its keys from other programs.
    void ungrab() override;

private slots:
    void shortcutPressed(const QString& component, const QString& action, qlonglong timestamp);

private:
    QStringList actionId(int digit) const;
    QDBusMessage call(const QString& method, const QVariantList& arguments) const;
    void listen(bool on);

    QString m_component;
    QString m_displayName;
    QDBusConnection m_bus;
    QString m_componentPath;
    GlobalKeys::Pressed m_pressed;
    bool m_grabbed = false;
    bool m_grabbedBefore = false;
    // Raised by every ungrab, so that a press still queued from before is dropped.
    uint64_t m_generation = 0;
};

} // namespace corvane
