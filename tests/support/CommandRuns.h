#pragma once

// Running the command-line program as a child in a home folder of the test's, and reading what it left.

#include "FileModes.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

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

// The bytes of path, empty when it cannot be read.
inline QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace corvane::testing
