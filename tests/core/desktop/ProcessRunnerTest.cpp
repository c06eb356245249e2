/*
 * Runs real shell commands through ProcessRunner::run and checks both ways it can end: a result
 * with status and merged output, or a ProcessRunnerError whose kind tells a failed launch from a
 * timeout. The last argument is the time limit in seconds.
 */
#include "desktop/ProcessRunner.h"

#include "Thrown.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

using namespace corvane;
using corvane::testing::thrown;

class ProcessRunnerTest : public QObject {
    Q_OBJECT

private slots:
    void outputAndErrorsArriveTogetherWithTheExitStatus() {
        // The shell's printf turns \377 into the byte 0xFF, which is not valid UTF-8 and must
        // arrive as U+FFFD.
        const ProcessResult result = ProcessRunner::run(
            QStringLiteral("/bin/sh"), {"-c", "echo one; echo two >&2; printf 'bad \\377 byte'; exit 7"}, 30);
        QCOMPARE(result.status, 7);
        QCOMPARE(result.output, QStringLiteral("one\ntwo\nbad \uFFFD byte"));
    }

    void standardInputIsEmpty() {
        // cat ends by itself only at the end of its input; with an input left open it would run
        // into the limit.
        const ProcessResult result = ProcessRunner::run(QStringLiteral("/bin/cat"), {}, 30);
        QCOMPARE(result.status, 0);
        QCOMPARE(result.output, QString());
    }

    void aSignalEndsWithItsNumber() {
        // The shell kills itself, and the status is the plain signal number 9, not the 137 a shell
        // would report.
        const ProcessResult result = ProcessRunner::run(QStringLiteral("/bin/sh"), {"-c", "kill -9 $$"}, 30);
        QCOMPARE(result.status, SIGKILL);
    }

    void aProgramThatCannotStartFailsToLaunch() {
        const auto error =
            thrown<ProcessRunnerError>([&] { ProcessRunner::run(QStringLiteral("/nonexistent/program"), {}, 30); });
        QVERIFY2(error, "ran");
        QCOMPARE(error->kind(), ProcessRunnerError::Kind::launchFailed);
        QVERIFY(!error->message().isEmpty());
        QCOMPARE(error->description(), QStringLiteral("无法启动程序：") + error->message());
    }

    void aChildThatIgnoresTerminationIsKilled() {
        QTemporaryDir directory;
        const QString pidFile = directory.filePath(QStringLiteral("pid"));
        // The shell ignores the termination at once (an interpreter may still be starting up a second
        // later on a loaded machine); sleep inherits the ignored signal.
        const QString script = QStringLiteral("trap '' TERM; echo $$ > '%1'; exec sleep 60").arg(pidFile);
        QElapsedTimer elapsed;
        elapsed.start();
        const auto error = thrown<ProcessRunnerError>([&] {
            ProcessRunner::run(QStringLiteral("/bin/sh"), {"-c", script}, 1);
        });
        QVERIFY2(error, "finished");
        QCOMPARE(error->kind(), ProcessRunnerError::Kind::timedOut);
        QCOMPARE(error->description(), QStringLiteral("程序在限定的时间内没有结束。"));
        // Terminated, ignored for a second, then killed.
        QVERIFY2(elapsed.elapsed() >= 1900, qPrintable(QString::number(elapsed.elapsed())));
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // exec keeps the process number, so the one the shell wrote is now that of sleep.
        const pid_t pid = pid_t(file.readAll().toInt());
        QVERIFY(pid > 0);
        // Signal 0 only asks whether the process exists. A killed child not yet waited for would
        // still be found, so this also shows it was reaped.
        QVERIFY(::kill(pid, 0) != 0);
    }
};

QTEST_GUILESS_MAIN(ProcessRunnerTest)
#include "ProcessRunnerTest.moc"
