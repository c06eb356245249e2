#pragma once

// Running the command-line program and other tools as children (the program in a home folder of the test's),
// and reading what they left.

#include "FileModes.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>

namespace corvane::testing {

// How a child ended: status -1 when it did not start, did not finish in time or was ended by a signal.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

// The same, with what the child wrote as bytes (clipboard contents need not be text).
struct ByteRun {
    int status = -1;
    QByteArray out;
    QByteArray err;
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

// Runs program to its end with input on its standard input; inChild runs in the child before the program. The
// event loop keeps running meanwhile, as this process may have to answer the child (a clipboard it owns, a
// server or socket it listens on).
inline ByteRun runChildBytes(const QString& program, const QStringList& arguments,
                             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                             const QByteArray& input = {}, const std::function<void()>& inChild = {},
                             int timeout = 60000) {
    QProcess process;
    process.setProcessEnvironment(environment);
    if (inChild)
        process.setChildProcessModifier(inChild);
    process.start(program, arguments);
    if (!process.waitForStarted(timeout))
        return {};
    process.write(input);
    process.closeWriteChannel();
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeout)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

// runChildBytes with what the child wrote read as UTF-8.
inline Run runChild(const QString& program, const QStringList& arguments,
                    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                    const QByteArray& input = {}, const std::function<void()>& inChild = {}, int timeout = 60000) {
    const ByteRun run = runChildBytes(program, arguments, environment, input, inChild, timeout);
    return {run.status, QString::fromUtf8(run.out), QString::fromUtf8(run.err)};
}

// What another client reads from the X clipboard for target (a type, or TARGETS for the list of types).
inline ByteRun readClipboard(const QString& target) {
    return runChildBytes(
        QStringLiteral("xclip"),
        {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o"), QStringLiteral("-t"), target},
        QProcessEnvironment::systemEnvironment(), {}, {}, 10000);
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
