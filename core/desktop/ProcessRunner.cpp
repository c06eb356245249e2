/*
 * Runs a child process to its end within a time limit and returns its exit code with its output,
 * or throws an error with a translated description.
 */
#include "desktop/ProcessRunner.h"

#include <QProcess>

#include <algorithm>
#include <climits>
#include <cmath>

namespace corvane {

QString ProcessRunnerError::description() const {
    if (m_kind == Kind::launchFailed)
        return tr("无法启动程序：%1").arg(m_message);
    return tr("程序在限定的时间内没有结束。");
}

ProcessResult ProcessRunner::run(const QString& executable, const QStringList& arguments, double timeout) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(executable, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(-1))
        throw ProcessRunnerError::launchFailed(process.errorString());

    // 1.5 seconds become 1500 ms; a negative limit becomes 0, and an infinite or NaN one INT_MAX,
    // about 24.8 days.
    const double milliseconds = std::isfinite(timeout) ? std::clamp(timeout * 1000.0, 0.0, double(INT_MAX)) : INT_MAX;
    process.waitForFinished(int(milliseconds));
    // The state decides, since waitForFinished also returns false for a child that had already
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
