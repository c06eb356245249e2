#pragma once

#include "settings/Settings.h"

#include <QList>

#include <functional>
#include <memory>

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

// The keys of the running desktop: the X server's when the application runs on X11; otherwise (Wayland) keys
// that cannot be taken at all, so that every digit fails.
std::unique_ptr<GlobalKeys> desktopGlobalKeys();

} // namespace corvane
