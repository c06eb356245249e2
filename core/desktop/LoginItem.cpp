/*
 * Starts the program at login through a .desktop file in an autostart folder. The file itself is
 * the only state: registering writes it whole, unregistering deletes it, and the enabled check
 * reads it again each time, so changes made by the desktop's own tools are noticed. The
 * executable's path passes through two layers of escaping before it goes into the entry.
 */
#include "desktop/LoginItem.h"

#include "storage/FileStorage.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace corvane {

namespace {

// Whether the [Desktop Entry] group says Hidden=true: the desktop's way of switching an entry off.
bool isHidden(const QByteArray& bytes) {
    bool inEntryGroup = false;
    for (const QByteArray& rawLine : bytes.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            // Any other group header ends the entry group, so a Hidden key under, say, an action's
            // group does not count.
            inEntryGroup = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inEntryGroup || equals < 0)
            continue;
        // The first Hidden key in the group decides. Spaces around the equals sign are allowed,
        // but the value must be exactly "true"; a commented "#Hidden" is a different key.
        if (line.left(equals).trimmed() == "Hidden")
            return line.mid(equals + 1).trimmed() == "true";
    }
    return false;
}

} // namespace

LoginItem::LoginItem(QString autostartDirectory, QString identifier, QString executable)
    : m_directory(std::move(autostartDirectory)), m_identifier(std::move(identifier)),
      m_executable(std::move(executable)) {}

QString LoginItem::autostartDirectoryInConfigHome() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("autostart"));
}

QString LoginItem::path() const {
    return QDir(m_directory).filePath(m_identifier + QStringLiteral(".desktop"));
}

bool LoginItem::isEnabled() const {
    QFile file(path());
    if (!file.exists())
        return false;
    // An entry that cannot be read counts as present: only a readable Hidden=true switches it off.
    if (!file.open(QIODevice::ReadOnly))
        return true;
    return !isHidden(file.readAll());
}

void LoginItem::registerItem() const {
    // A missing ~/.config or autostart folder is made private, not left to the umask.
    FileStorage::makeDirectory(m_directory);
    // Replaces the whole content, so a Hidden=true set earlier is gone and the item is enabled
    // again.
    FileStorage::writeProtected(entry().toUtf8(), path());
}

void LoginItem::unregisterItem() const {
    const QString file = path();
    // An entry that is already missing is the wanted result, not an error.
    if (::unlink(QFile::encodeName(file).constData()) != 0 && errno != ENOENT)
        throw FileError::fromErrno(file, errno);
}

QString LoginItem::entry() const {
    // Both values go in with one arg call, which does not search inserted text for markers; with
    // chained calls a path holding %2 would be altered.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Corvane\n"
                          "Exec=%1\n"
                          "Icon=%2\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execValue(m_executable), m_identifier);
}

QString LoginItem::execValue(const QString& executable) {
    // One of these characters anywhere puts the whole argument in double quotes. For /opt/my $app
    // the first pass gives "/opt/my \$app" and the second, for the file, "/opt/my \\$app".
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    const bool quoted =
        std::any_of(executable.cbegin(), executable.cend(), [](QChar c) { return reserved.contains(c); });
    QString argument;
    for (const QChar c : executable) {
        if (quoted && (c == u'"' || c == u'`' || c == u'$' || c == u'\\'))
            argument += u'\\';
        argument += c;
        // Doubled with or without quotes: /opt/50% becomes /opt/50%%.
        if (c == u'%')
            argument += u'%'; // a field code otherwise
    }
    // Added after the loop, so the enclosing quotes are not escaped themselves.
    if (quoted)
        argument = u'"' + argument + u'"';
    // Then the escapes of every string value in the file.
    QString value;
    for (const QChar c : std::as_const(argument)) {
        switch (c.unicode()) {
        case '\\':
            // Also doubles the backslashes from the first pass, so one backslash in the path ends
            // up as four in the file.
            value += QStringLiteral("\\\\");
            break;
        case '\n':
            value += QStringLiteral("\\n");
            break;
        case '\t':
            value += QStringLiteral("\\t");
            break;
        case '\r':
            value += QStringLiteral("\\r");
            break;
        default:
            value += c;
        }
    }
    return value;
}

} // namespace corvane
