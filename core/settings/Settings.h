#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <optional>

namespace corvane {

// The modifier combinations the digit hot keys may use.
enum class HotkeyModifiers { controlOptionCommand, shiftCommand, controlOption };

// Every combination, in the order the menu offers them.
inline constexpr std::array<HotkeyModifiers, 3> allHotkeyModifiers = {
    HotkeyModifiers::controlOptionCommand, HotkeyModifiers::shiftCommand, HotkeyModifiers::controlOption};

// The exact, case-sensitive raw value as stored in settings.json ("controlOptionCommand", ...), or nothing.
std::optional<HotkeyModifiers> hotkeyModifiersFromRawValue(QStringView text);
QString rawValue(HotkeyModifiers modifiers);
// The keys as the menu names them, e.g. "Ctrl+Alt+Super".
QString symbols(HotkeyModifiers modifiers);

// The digit key of the account at a zero-based list position: the position itself for 0 to 9, else nothing.
std::optional<int> hotkeyDigit(qsizetype forAccountAt);

// The user's preferences as stored in settings.json; an absent field means the default applies.
struct Settings {
    std::optional<bool> httpServerAutoStart = std::nullopt;
    std::optional<int64_t> httpServerPort = std::nullopt;
    std::optional<bool> hotkeysEnabled = std::nullopt;
    std::optional<HotkeyModifiers> hotkeyModifiers = std::nullopt;
    std::optional<bool> httpNoticeSuppressed = std::nullopt;
    std::optional<bool> automaticUpdateChecks = std::nullopt;
    // The folder a file-sync engine replicates, where the accounts are merged with other computers.
    std::optional<QString> syncFolder = std::nullopt;

    bool operator==(const Settings&) const = default;
};

} // namespace corvane
