#pragma once

#include <QCoreApplication>
#include <QString>

#include <optional>

namespace corvane {

class DesktopServices;

// The two password dialogues of encrypted backups. Keeps no state between calls.
class PasswordPrompt {
    Q_DECLARE_TR_FUNCTIONS(PasswordPrompt)
public:
    explicit PasswordPrompt(DesktopServices& desktop) : m_desktop(desktop) {}

    // The password typed for opening the backup fileName, possibly empty; nothing when cancelled.
    // With an error (of the previous attempt) the alert is a warning showing it in place of the hint.
    std::optional<QString> password(const QString& fileName, const std::optional<QString>& error = std::nullopt) const;

    // A password for a new backup, long enough and typed the same twice; nothing when cancelled.
    std::optional<QString> newPassword() const;

private:
    DesktopServices& m_desktop;
};

} // namespace corvane
