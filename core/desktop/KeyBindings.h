#pragma once

#include "Error.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

namespace corvane {

// The hot keys as lines and entries the user's own desktop binds, for desktops that let no program register
// global keys: each runs the command that fills account N ("corvane fill N").
namespace KeyBindings {

// The account number the command takes for the key of a digit: the digit's account, counted from 1 (digit 0 is
// the first account, so it is "fill 1").
int fillNumber(int digit);
// The command of the digit's key: the executable, shell-quoted where needed, then "fill N".
QString fillCommand(const QString& executable, int digit);
// The readable name of the digit's key, "填入第 N 条验证码".
QString actionName(int digit);

enum class ConfigSyntax { sway, hyprland };
// The configuration syntax of the running compositor: Hyprland's where it is Hyprland, else sway's (which i3's
// users read as well).
ConfigSyntax runningConfigSyntax();
// Ten lines binding the modifiers plus each digit to its command, after a comment line naming the program.
QString configSnippet(ConfigSyntax syntax, HotkeyModifiers modifiers, const QString& executable);

} // namespace KeyBindings

class GnomeShortcutsError : public Error {
    Q_DECLARE_TR_FUNCTIONS(GnomeShortcutsError)
public:
    explicit GnomeShortcutsError(QString message) : m_message(std::move(message)) {}
    QString description() const override;

private:
    QString m_message;
};

// The ten keys as GNOME's custom keyboard shortcuts (the settings daemon's media-keys plugin runs their commands),
// written and read through the gsettings tool. Entries of ours have paths of their own under the plugin's folder,
// so removing them leaves the user's other custom shortcuts as they are.
class GnomeCustomShortcuts {
public:
    // gsettings: the tool to run (tests may name another).
    explicit GnomeCustomShortcuts(QString gsettings = QStringLiteral("gsettings"));

    // Whether this is a GNOME session (XDG_CURRENT_DESKTOP names it).
    static bool inGnomeSession();
    // The settings path of the digit's entry.
    static QString entryPath(int digit);

    // Whether all ten entries of ours are in the list of custom shortcuts; false when it cannot be read.
    bool installed() const;
    // Writes the ten entries for the modifiers, in place of earlier ones of ours. Throws GnomeShortcutsError.
    void install(HotkeyModifiers modifiers, const QString& executable) const;
    // Takes our entries out of the list and clears their keys. Throws GnomeShortcutsError.
    void remove() const;

private:
    QStringList customList() const;
    QString run(const QStringList& arguments) const;

    QString m_gsettings;
};

} // namespace corvane
