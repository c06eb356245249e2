/*
 * Runs a program to its end and returns its exit code with stdout and stderr merged into one text.
 * A program that cannot start or overruns the timeout is reported as ProcessRunnerError.
 */
#include "update/ProcessRunner.h"

#include <QProcess>

#include <algorithm>
#include <climits>
#include <cmath>

namespace corvane {

QString ProcessRunnerError::description() const {
    return m_kind == Kind::launchFailed ? m_message : QStringLiteral("timedOut");
}

ProcessResult ProcessRunner::run(const QString& executable, const QStringList& arguments, double timeout) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(executable, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(-1))
        throw ProcessRunnerError::launchFailed(process.errorString());

    // 2.5 seconds become 2500 ms; an infinite or oversized timeout becomes INT_MAX.
    const double milliseconds = std::isfinite(timeout) ? std::clamp(timeout * 1000.0, 0.0, double(INT_MAX)) : INT_MAX;
    process.waitForFinished(int(milliseconds));
    // The state decides, because waitForFinished also returns false for a process that had already
    // ended.
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(1000)) {
            process.kill();
            process.waitForFinished(1000);
        }
        throw ProcessRunnerError::timedOut();
    }
    return ProcessResult{int32_t(process.exitCode()), QString::fromUtf8(process.readAll())};
}

} // namespace corvane
