#pragma once

#include "desktop/GlobalKeys.h"

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QList>
#include <QObject>

#include <xcb/xcb.h>

#include <array>
#include <cstdint>

namespace corvane {

// Hot keys as passive key grabs on the X server's root windows; presses arrive as core key events through a native
// event filter. The paste is typed with XTest, and held keys are read from the server.
class X11GlobalKeys : public GlobalKeys, public QAbstractNativeEventFilter {
public:
    // The connection of the running Qt application when it runs on X11, else null.
    static xcb_connection_t* applicationConnection();

    // connection: stays open for the life of this object (Qt's own).
    explicit X11GlobalKeys(xcb_connection_t* connection);
    ~X11GlobalKeys() override;
    X11GlobalKeys(const X11GlobalKeys&) = delete;
    X11GlobalKeys& operator=(const X11GlobalKeys&) = delete;

    QList<int> grab(HotkeyModifiers modifiers, Pressed pressed) override;
    void ungrab() override;
    bool canType() const override;
    bool keysHeld(int digit) const override;
    bool digitHeld(int digit) const override;
    void typePaste() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Grab {
        xcb_window_t root;
        xcb_keycode_t keycode;
        uint16_t modifiers;
    };

    xcb_connection_t* m_connection;
    QList<xcb_window_t> m_roots;
    QList<Grab> m_grabs;
    QHash<xcb_keycode_t, int> m_digitOfKeycode;
    // The keys of each digit at the last grab; kept after ungrab, a paste may still wait for the digit's release.
    std::array<QList<xcb_keycode_t>, 10> m_digitKeycodes;
    // The chosen modifiers, and the lock modifiers a press may carry besides them.
    uint16_t m_modifiers = 0;
    uint16_t m_lockModifiers = 0;
    Pressed m_pressed;
    // Raised by every ungrab, so that a press still queued from before is dropped.
    uint64_t m_generation = 0;
    bool m_filterInstalled = false;
    // Presses are handed on from here, after the native event has been dispatched.
    QObject m_context;
};

} // namespace corvane
