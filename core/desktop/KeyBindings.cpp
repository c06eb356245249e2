/*
 * Produces the hot keys in forms the user's desktop can bind itself: configuration lines for sway
 * or Hyprland, and custom shortcut entries for GNOME. Both build on the same shell command, which
 * carries the account number rather than the digit. The GNOME side works by running the gsettings
 * tool, wrapping values in GVariant text on the way in and picking paths out of that text on the
 * way back. An entry counts only once its path is in the shared list, so the order of writing
 * entries and list matters when installing and removing.
 */
#include "desktop/KeyBindings.h"

#include "desktop/ProcessRunner.h"

#include <QRegularExpression>

namespace corvane {

namespace {

const QString mediaKeysSchema = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");
const QString customListKey = QStringLiteral("custom-keybindings");
const QString entrySchema = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding");
const QString entryFolder = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/");
// gsettings answers at once; more means a hung settings backend.
constexpr double gsettingsTimeout = 10;

// The text as one word for a POSIX shell (which both compositors and GLib's command parser follow).
QString shellQuoted(const QString& text) {
    // Text made only of these characters means the same unquoted. An empty text does not match and
    // becomes '', still one word.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+:@%=-]+$"));
    if (plain.match(text).hasMatch())
        return text;
    QString quoted = text;
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// A string in GVariant's text form, as gsettings reads values.
QString variantString(const QString& text) {
    QString escaped = text;
    // Backslashes go first; done second, this would double the ones just put before the quotes.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

QString variantStringList(const QStringList& texts) {
    QStringList items;
    for (const QString& text : texts)
        items.append(variantString(text));
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString swayModifiers(HotkeyModifiers modifiers) {
    // By the usual modifier map Mod1 is Alt and Mod4 is Super.
    switch (modifiers) {
    case HotkeyModifiers::controlOptionCommand:
        return QStringLiteral("Ctrl+Mod1+Mod4");
    case HotkeyModifiers::shiftCommand:
        return QStringLiteral("Shift+Mod4");
    case HotkeyModifiers::controlOption:
        return QStringLiteral("Ctrl+Mod1");
    }
    return {};
}

QString hyprlandModifiers(HotkeyModifiers modifiers) {
    switch (modifiers) {
    case HotkeyModifiers::controlOptionCommand:
        return QStringLiteral("CTRL ALT SUPER");
    case HotkeyModifiers::shiftCommand:
        return QStringLiteral("SHIFT SUPER");
    case HotkeyModifiers::controlOption:
        return QStringLiteral("CTRL ALT");
    }
    return {};
}

QString gnomeAccelerator(HotkeyModifiers modifiers, int digit) {
    QString keys;
    switch (modifiers) {
    case HotkeyModifiers::controlOptionCommand:
        keys = QStringLiteral("<Control><Alt><Super>");
        break;
    case HotkeyModifiers::shiftCommand:
        keys = QStringLiteral("<Shift><Super>");
        break;
    case HotkeyModifiers::controlOption:
        keys = QStringLiteral("<Control><Alt>");
        break;
    }
    // The digit follows the modifiers directly: shiftCommand with 3 gives <Shift><Super>3.
    return keys + QString::number(digit);
}

bool isOurs(const QString& path) {
    for (int digit = 0; digit <= 9; ++digit) {
        if (path == GnomeCustomShortcuts::entryPath(digit))
            return true;
    }
    return false;
}

} // namespace

int KeyBindings::fillNumber(int digit) {
    return digit + 1;
}

// Only the executable is quoted, so the shell still sees three words: digit 0 with /opt/my app
// gives '/opt/my app' fill 1.
QString KeyBindings::fillCommand(const QString& executable, int digit) {
    return shellQuoted(executable) + QStringLiteral(" fill ") + QString::number(fillNumber(digit));
}

QString KeyBindings::actionName(int digit) {
    return QCoreApplication::translate("KeyBindings", "填入第 %1 条验证码").arg(fillNumber(digit));
}

// Either sign of Hyprland is enough; anything else, even a desktop that is neither, gets sway's
// syntax.
KeyBindings::ConfigSyntax KeyBindings::runningConfigSyntax() {
    const bool hyprland = qEnvironmentVariableIsSet("HYPRLAND_INSTANCE_SIGNATURE") ||
                          qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("Hyprland"));
    return hyprland ? ConfigSyntax::hyprland : ConfigSyntax::sway;
}

// For sway, shiftCommand and digit 2 give "bindsym Shift+Mod4+2 exec corvane fill 3" when the
// executable is corvane. The command is filled in last, so a %1 within the executable's path is
// not taken for a marker.
QString KeyBindings::configSnippet(ConfigSyntax syntax, HotkeyModifiers modifiers, const QString& executable) {
    QStringList lines{QStringLiteral("# Corvane: ") + symbols(modifiers) + QStringLiteral(" + 0–9")};
    for (int digit = 0; digit <= 9; ++digit) {
        const QString command = fillCommand(executable, digit);
        if (syntax == ConfigSyntax::hyprland)
            lines.append(
                QStringLiteral("bind = %1, %2, exec, %3").arg(hyprlandModifiers(modifiers)).arg(digit).arg(command));
        else
            lines.append(QStringLiteral("bindsym %1+%2 exec %3").arg(swayModifiers(modifiers)).arg(digit).arg(command));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString GnomeShortcutsError::description() const {
    return tr("无法修改 GNOME 自定义快捷键：%1").arg(m_message);
}

GnomeCustomShortcuts::GnomeCustomShortcuts(QString gsettings) : m_gsettings(std::move(gsettings)) {}

bool GnomeCustomShortcuts::inGnomeSession() {
    // The variable is a colon-separated list, so "ubuntu:GNOME" counts, while a name that merely
    // contains GNOME does not.
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'));
    return desktops.contains(QLatin1String("GNOME"), Qt::CaseInsensitive);
}

QString GnomeCustomShortcuts::entryPath(int digit) {
    // The slash at the end is required: a settings path must begin and end with one. These exact
    // strings are also how installed and remove recognise the entries, so changing the form would
    // orphan entries already written.
    return entryFolder + QStringLiteral("corvane-fill-%1/").arg(KeyBindings::fillNumber(digit));
}

QString GnomeCustomShortcuts::run(const QStringList& arguments) const {
    try {
        const ProcessResult result = ProcessRunner::run(m_gsettings, arguments, gsettingsTimeout);
        // A non-zero exit becomes an exception carrying the tool's output. A tool that cannot be
        // run ends as the same type below, so callers catch a single error.
        if (result.status != 0)
            throw GnomeShortcutsError(result.output.trimmed());
        return result.output;
    } catch (const ProcessRunnerError& error) {
        throw GnomeShortcutsError(error.description());
    }
}

QStringList GnomeCustomShortcuts::customList() const {
    // The answer is GVariant text: "@as []" or "['/org/…/custom0/', …]"; settings paths hold no quotes.
    static const QRegularExpression item(QStringLiteral("'([^'\\\\]*)'"));
    QStringList paths;
    const QString answer = run({QStringLiteral("get"), mediaKeysSchema, customListKey});
    // Collects the text between each pair of quotes; the empty answer "@as []" has none and gives
    // an empty list.
    for (auto match = item.globalMatch(answer); match.hasNext();)
        paths.append(match.next().captured(1));
    return paths;
}

// A partial set counts as not installed. Only the list is checked, not the commands or keys within
// the entries.
bool GnomeCustomShortcuts::installed() const {
    try {
        const QStringList paths = customList();
        for (int digit = 0; digit <= 9; ++digit) {
            if (!paths.contains(entryPath(digit)))
                return false;
        }
        return true;
    } catch (const GnomeShortcutsError&) {
        return false;
    }
}

void GnomeCustomShortcuts::install(HotkeyModifiers modifiers, const QString& executable) const {
    // The entries first, so the daemon never sees a listed entry without its key and command.
    for (int digit = 0; digit <= 9; ++digit) {
        // The entry schema has no fixed path, so gsettings needs it as schema:path to know which
        // entry is meant.
        const QString schema = entrySchema + QLatin1Char(':') + entryPath(digit);
        run({QStringLiteral("set"), schema, QStringLiteral("name"), variantString(KeyBindings::actionName(digit))});
        // Two layers of quoting: the command is quoted for the shell first, then the whole of it
        // for GVariant, so '/opt/my app' fill 1 is passed as '\'/opt/my app\' fill 1'.
        run({QStringLiteral("set"), schema, QStringLiteral("command"),
             variantString(KeyBindings::fillCommand(executable, digit))});
        run({QStringLiteral("set"), schema, QStringLiteral("binding"),
             variantString(gnomeAccelerator(modifiers, digit))});
    }
    // The list is shared with the user's own shortcuts, so it is read back and only missing paths
    // are appended. Installing again therefore adds no duplicates and keeps the order.
    QStringList paths = customList();
    for (int digit = 0; digit <= 9; ++digit) {
        if (!paths.contains(entryPath(digit)))
            paths.append(entryPath(digit));
    }
    run({QStringLiteral("set"), mediaKeysSchema, customListKey, variantStringList(paths)});
}

void GnomeCustomShortcuts::remove() const {
    QStringList paths = customList();
    // The reverse order of install: the paths leave the list before the entries are cleared, so no
    // listed entry is left without its command. If writing the list throws, the entries stay
    // intact.
    paths.removeIf(isOurs);
    run({QStringLiteral("set"), mediaKeysSchema, customListKey, variantStringList(paths)});
    for (int digit = 0; digit <= 9; ++digit) {
        const QString schema = entrySchema + QLatin1Char(':') + entryPath(digit);
        for (const char* key : {"name", "command", "binding"})
            run({QStringLiteral("reset"), schema, QLatin1String(key)});
    }
}

} // namespace corvane
