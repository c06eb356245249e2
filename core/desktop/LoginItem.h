#pragma once

#include <QString>

namespace corvane {

// Starting the program at login: an XDG autostart entry "{identifier}.desktop" whose Exec is the
// bundle's executable, which the desktop's session starts when the user logs in.
class LoginItem {
public:
    LoginItem(QString autostartDirectory, QString identifier, QString executable);
    // "$XDG_CONFIG_HOME/autostart".
    static QString autostartDirectoryInConfigHome();

    QString path() const;
    // The entry exists and the desktop has not switched it off (Hidden=true).
    bool isEnabled() const;
    // Writes the entry, replacing one the desktop switched off; missing folders are made with mode
    // 0700. Throws FileError.
    void registerItem() const;
    // Removes the entry; nothing to do when there is none. Throws FileError.
    void unregisterItem() const;

    // The entry's text.
    QString entry() const;
    // The executable as the one argument of an Exec value, quoted and escaped where the desktop
    // entry rules ask for it.
    static QString execValue(const QString& executable);

private:
    QString m_directory;
    QString m_identifier;
    QString m_executable;
};

} // namespace corvane
