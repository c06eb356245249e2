#pragma once

// Running the command-line program as a child in a home folder of the test's, and reading what it left.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <sys/stat.h>

namespace corvane::testing {

// How a child ended: status -1 when it did not finish in time or was ended by a signal.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

// This process's environment with HOME at home and the data and configuration folders inside it, so the
// child never sees the user's own.
inline QProcessEnvironment homeEnvironment(const QString& home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/xdg-data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/xdg-config"));
    return environment;
}

// Runs program to its end with input on its standard input; inChild runs in the child before the program.
inline Run runChild(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                    const QByteArray& input = {}, const std::function<void()>& inChild = {}, int timeout = 60000) {
    QProcess process;
    process.setProcessEnvironment(environment);
    if (inChild)
        process.setChildProcessModifier(inChild);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeout))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// The permission bits of path, 0 when it does not exist.
inline mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 0777;
}

// The bytes of path, empty when it cannot be read.
inline QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The port of the address `corvane serve` prints once it is listening; 0 if it never does.
inline quint16 announcedPort(QProcess& process) {
    const QDeadlineTimer deadline(20000);
    while (!process.canReadLine() && process.state() == QProcess::Running && !deadline.hasExpired())
        process.waitForReadyRead(int(deadline.remainingTime()));
    const QString line = QString::fromUtf8(process.readLine());
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^http://localhost:(\\d+)\n$")).match(line);
    return match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
}

} // namespace corvane::testing
