#pragma once

#include "settings/Settings.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QObject;

namespace corvane {

// The desktop's side of the digit hot keys: grabbing the keys for the whole desktop, reading which keys are held
// and typing the paste keystroke. Tests put a fake in its place. Main thread only.
class GlobalKeys {
public:
    // Receives the digit of a hot key the user pressed, on the main thread, after the event has been dispatched.
    using Pressed = std::function<void(int digit)>;

    virtual ~GlobalKeys() = default;

    // Takes the chosen modifiers plus each digit key 0-9 for the whole desktop, in place of any earlier keys;
    // presses then reach pressed. Returns the digits that could not be taken, ascending.
    virtual QList<int> grab(HotkeyModifiers modifiers, Pressed pressed) = 0;
    // Gives back every key that grab took; no press arrives afterwards.
    virtual void ungrab() = 0;
    // Whether synthetic keystrokes can be typed into other programs.
    virtual bool canType() const = 0;
    // Whether a key is still down that would change a synthetic paste or catch it: the digit, Shift, Ctrl, Alt or
    // Super.
    virtual bool keysHeld(int digit) const = 0;
    // Whether the digit's key itself is still down (auto-repeat keeps it down however long it repeats).
    virtual bool digitHeld(int digit) const = 0;
    // Types Ctrl+V into the focused window.
    virtual void typePaste() = 0;
};

// Hands a press of digit on to pressed from the event loop, after the event that brought it has been handled, so that
// the receiver may fill and grab again. The press is dropped if generation has moved on by then (an ungrab came
// between) or context has gone; generation and pressed must live as long as context.
void handOnPress(QObject* context, int digit, const uint64_t& generation, const GlobalKeys::Pressed& pressed);

// The registering half of the keys where a desktop service holds them and typing comes from elsewhere.
class ShortcutService {
public:
    virtual ~ShortcutService() = default;
    // As GlobalKeys::grab: registers the modifiers plus each digit, in place of earlier keys; the failed digits.
    virtual QList<int> grab(HotkeyModifiers modifiers, GlobalKeys::Pressed pressed) = 0;
    virtual void ungrab() = 0;
};

// Where the session's global keys come from, in the order they are tried.
enum class GlobalKeysKind {
    // Key grabs on the X server, in an X11 session proper.
    x11,
    // KDE's global shortcut service on the session bus (Plasma, X11 or Wayland).
    kglobalaccel,
    // The desktop portal's GlobalShortcuts.
    portal,
    // None: the user binds keys to the fill command in the desktop's own settings.
    boundByUser,
};

struct GlobalKeysFacts {
    // Qt runs on its X11 platform.
    bool x11Platform = false;
    // The session is a Wayland one (so an X11 platform is XWayland, whose grabs see X11 windows only).
    bool waylandSession = false;
    bool kglobalaccel = false;
    // The version of the portal's GlobalShortcuts interface; 0 without one.
    uint portalShortcutsVersion = 0;
};

GlobalKeysKind chooseGlobalKeys(const GlobalKeysFacts& facts);
// The facts of the running session: its environment and what its session bus offers now.
GlobalKeysFacts runningGlobalKeysFacts();

// The keys of the running desktop. Each grab looks again at what the session offers (chooseGlobalKeys) and
// registers there; typing goes to the X server's XTest where the application runs on X11, else is unavailable.
// component names the keys' owner in a shortcut service (the bundle identifier), displayName the program there.
std::unique_ptr<GlobalKeys> desktopGlobalKeys(const QString& component = QStringLiteral("corvane"),
                                              const QString& displayName = QStringLiteral("Corvane"));

} // namespace corvane
