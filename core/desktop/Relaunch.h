#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace corvane::Relaunch {

// Starts a program detached from this process; false when it could not be started.
using Launcher = std::function<bool(const QString& program, const QStringList& arguments)>;

inline constexpr const char* shell = "/bin/sh";

// Waits, checking every 0.2 s, until the process has ended, then becomes the program named by $0.
QString script(qint64 processID);
// The shell's arguments: the script, then the executable as the script's $0.
QStringList arguments(qint64 processID, const QString& executable);
// QProcess::startDetached: the script outlives this process.
Launcher detachedLauncher();

} // namespace corvane::Relaunch
