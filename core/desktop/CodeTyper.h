#pragma once

#include <QString>

#include <memory>

namespace corvane {

// How filling a code into the focused window ended.
enum class FillOutcome {
    typed,  // typed (or pasted) into the focused window
    copied, // the desktop lets no program type: the code is on the clipboard for the user to paste
    noCode, // no account at that position, or it has no valid code
    busy,   // an earlier fill still waits for the keys to be released
};

// Types a code into whatever window has the keyboard focus, as key presses of the desktop's own: nothing passes
// through the clipboard. Main thread only.
class CodeTyper {
public:
    virtual ~CodeTyper() = default;

    // Types the digits; false when text holds anything but the digits 0-9 or the desktop did not take the keys.
    virtual bool type(const QString& digits) = 0;
};

// The typer the session's desktop offers, or nothing when it offers none: on Wayland a virtual keyboard (wlroots
// compositors such as sway) or KWin's fake input. On X11 the hot keys paste through XTest instead.
std::unique_ptr<CodeTyper> desktopCodeTyper();

} // namespace corvane
