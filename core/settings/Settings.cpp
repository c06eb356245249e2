/*
 * Turns hotkey modifier choices into stored text and back, names their keys for display, and maps
 * list positions to digit keys.
 */
#include "settings/Settings.h"

namespace corvane {

// Compares against rawValue of each listed combination, so a new enumerator parses only once it is
// in allHotkeyModifiers as well as in that switch.
std::optional<HotkeyModifiers> hotkeyModifiersFromRawValue(QStringView text) {
    for (HotkeyModifiers modifiers : allHotkeyModifiers) {
        if (text == rawValue(modifiers)) {
            return modifiers;
        }
    }
    return std::nullopt;
}

QString rawValue(HotkeyModifiers modifiers) {
    switch (modifiers) {
    case HotkeyModifiers::controlOptionCommand:
        return QStringLiteral("controlOptionCommand");
    case HotkeyModifiers::shiftCommand:
        return QStringLiteral("shiftCommand");
    case HotkeyModifiers::controlOption:
        return QStringLiteral("controlOption");
    }
    Q_UNREACHABLE();
    return {};
}

QString symbols(HotkeyModifiers modifiers) {
    switch (modifiers) {
    case HotkeyModifiers::controlOptionCommand:
        return QStringLiteral("Ctrl+Alt+Super");
    case HotkeyModifiers::shiftCommand:
        return QStringLiteral("Shift+Super");
    case HotkeyModifiers::controlOption:
        return QStringLiteral("Ctrl+Alt");
    }
    Q_UNREACHABLE();
    return {};
}

// Position 9 gives digit 9, position 10 gives nothing, and so does a negative position such as -1.
std::optional<int> hotkeyDigit(qsizetype forAccountAt) {
    if (forAccountAt < 0 || forAccountAt > 9) {
        return std::nullopt;
    }
    return static_cast<int>(forAccountAt);
}

} // namespace corvane
