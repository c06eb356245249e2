/*
 * Builds the shell command that starts an executable once a process has ended, and a launcher to
 * run it detached.
 */
#include "desktop/Relaunch.h"

#include <QProcess>

namespace corvane::Relaunch {

QString script(qint64 processID) {
    // The quotes around $0 keep a path with spaces one word.
    return QStringLiteral("while kill -0 %1 2>/dev/null; do sleep 0.2; done; exec \"$0\"").arg(processID);
}

QStringList arguments(qint64 processID, const QString& executable) {
    return {QStringLiteral("-c"), script(processID), executable};
}

Launcher detachedLauncher() {
    return [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
}

} // namespace corvane::Relaunch
