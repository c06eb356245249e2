/*
 * Runs the real executable with its serve command as a child process and talks to it over plain
 * TCP, so exit codes, output and HTTP answers are all checked from outside. A test fills the data
 * directory through AccountsFile or by writing settings.json, then calls start(), and where the
 * server should come up it waits for announcedPort() before calling fetch() and ends the child
 * with endsAfter(). The order matters: the accounts or settings must be on disk before the child
 * starts, and no request can be sent before the port is known. The tests share one temporary home,
 * which init() empties before each of them.
 */
#include "accounts/AccountStore.h"
#include "storage/AccountsFile.h"

#include "CommandRuns.h"
#include "ReservedPort.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>

using namespace corvane;
using namespace corvane::testing;

namespace {

// period=1 makes the code change every second, so a test can see several different codes without
// waiting out the usual thirty seconds.
const QString fastURL = QStringLiteral("otpauth://totp/Fast?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&digits=8&period=1");
// No period is given, so the otpauth default of 30 seconds applies; digits=8 is what the \d{8} in
// the answer check relies on.
const QString rfcURL = QStringLiteral("otpauth://totp/RFC?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&digits=8");

// One request over a fresh connection; the whole answer up to the server's close.
QByteArray fetch(quint16 port, const QByteArray& path) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Without a connection the result is empty, which no caller's status check accepts, so the
    // failure shows up there.
    if (!socket.waitForConnected(10000))
        return {};
    // HTTP/1.1 connections stay open by default and no "Connection: close" is sent, so the loop
    // below counts on the server closing after its answer.
    socket.write("GET " + path + " HTTP/1.1\r\nHost: localhost:" + QByteArray::number(port) + "\r\n\r\n");
    const QDeadlineTimer deadline(10000);
    // One deadline covers the whole answer, so a server that trickles bytes cannot stretch it
    // beyond ten seconds. Each wait gets only what is left of it, and the state check ends the
    // loop when the server closes.
    while (socket.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired())
        socket.waitForReadyRead(int(deadline.remainingTime()));
    // Bytes stay buffered in the socket after the close. After a timeout this returns whatever
    // part had arrived.
    return socket.readAll();
}

} // namespace

class ServeCommandTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    QString dataDir() const { return m_home.filePath(QStringLiteral("data")); }

    // Starts "serve" with the test's own arguments and data directory. HOME and XDG_DATA_HOME also
    // point into the temporary directory, so paths derived from them stay away from the
    // developer's real files. On return the process has been launched, but its port may not be
    // open yet; announcedPort() is what tells the caller that.
    void start(QProcess& process, const QStringList& arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("xdg-data")));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(CORVANE_EXECUTABLE),
                      QStringList{QStringLiteral("serve")} + arguments + QStringList{"--data-dir", dataDir()});
        process.waitForStarted(20000);
    }

    // True if the child ends within 20 seconds of the signal. How it ended is left to the caller,
    // which can look at exitStatus() and exitCode().
    static bool endsAfter(QProcess& process, int signal) {
        ::kill(pid_t(process.processId()), signal);
        return process.waitForFinished(20000);
    }

private slots:
    // Qt Test calls this before each test function and each data row. The removal takes the home
    // directory itself as well, and mkpath() then recreates it as the parent of "data".
    void init() {
        QDir(m_home.path()).removeRecursively();
        QDir().mkpath(dataDir());
    }

    void servesCodesUntilSignalled_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("stopped by SIGTERM") << SIGTERM;
        QTest::newRow("stopped by SIGINT") << SIGINT;
    }

    void servesCodesUntilSignalled() {
        QFETCH(int, signal);
        // The second name has non-ASCII characters and a space, so it can only be linked and
        // requested in percent-encoded form.
        AccountsFile::openStore(dataDir())->importAccounts({{"RFC", rfcURL}, {QStringLiteral("中 文"), rfcURL}});
        const QString accountsPath = QDir(dataDir()).filePath(QStringLiteral("accounts.json"));
        QFile accountsFile(accountsPath);
        QVERIFY(accountsFile.open(QIODevice::ReadOnly));
        const QByteArray accountsBefore = accountsFile.readAll();
        // Taken before the child starts, as the reference for the check that serving writes
        // nothing.
        const QDateTime modifiedBefore = QFileInfo(accountsPath).lastModified();

        QProcess process;
        // Port 0 lets the system choose a free port, so the real number has to come from the
        // child's announcement.
        start(process, {"--port", "0"});
        const quint16 port = announcedPort(process);
        QVERIFY2(port != 0, process.readAllStandardError().constData());

        const QByteArray answer = fetch(port, "/code/RFC");
        // The dot has to match line breaks for ".*" to span all header lines. The eight digits
        // must follow the blank line directly, so the body is the code and nothing more.
        QVERIFY2(QRegularExpression(QStringLiteral("^HTTP/1.1 200 OK\r\n.*\r\n\r\n\\d{8}$"),
                                    QRegularExpression::DotMatchesEverythingOption)
                     .match(QString::fromUtf8(answer))
                     .hasMatch(),
                 answer.constData());
        // The UTF-8 bytes of the name in percent form: 中 is E4 B8 AD, the space is 20 and 文 is E6
        // 96 87. The next request uses the same path, which proves that the link can be followed.
        QVERIFY(fetch(port, "/").contains("<a href=\"/code/%E4%B8%AD%20%E6%96%87\">"));
        QVERIFY(fetch(port, "/code/%E4%B8%AD%20%E6%96%87").startsWith("HTTP/1.1 200 OK\r\n"));

        QVERIFY(endsAfter(process, signal));
        // QProcess reports a child killed by a signal as CrashExit, so NormalExit shows that the
        // server caught the signal and returned by itself.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(process.readAllStandardOutput(), QByteArray()); // the address, once, and nothing else
        QCOMPARE(process.readAllStandardError(), QByteArray());
        // It only reads: the accounts are untouched and no settings file appears.
        QVERIFY(accountsFile.seek(0));
        QCOMPARE(accountsFile.readAll(), accountsBefore);
        // A new QFileInfo looks the path up again, whereas the handle above stays on the file
        // opened at the start.
        QCOMPARE(QFileInfo(accountsPath).lastModified(), modifiedBefore);
        QVERIFY(!QFile::exists(QDir(dataDir()).filePath(QStringLiteral("settings.json"))));
    }

    void answersWithTheCodeOfTheMomentOfEachRequest() {
        // One-second steps: requests a step apart must get different codes, each that of its own moment.
        const std::unique_ptr<AccountStore> store = AccountsFile::openStore(dataDir());
        store->importAccounts({{"Fast", fastURL}});
        // Kept so that the expected codes can be computed here, independently of the server.
        const Account fast = store->accounts().first();
        QProcess process;
        start(process, {"--port", "0"});
        const quint16 port = announcedPort(process);
        QVERIFY2(port != 0, process.readAllStandardError().constData());

        QStringList served;
        for (int request = 0; request < 3; ++request) {
            // The server answers at some moment between these two readings, so they bound the
            // codes it may have used.
            const Instant before = now();
            const QByteArray answer = fetch(port, "/code/Fast");
            const Instant after = now();
            QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.constData());
            const QString code = QString::fromUtf8(answer.mid(answer.indexOf("\r\n\r\n") + 4));
            QStringList expected; // the code of every step the request may have been answered in
            // With a period of one second, one instant per whole second covers every code. For
            // before = 100.9 and after = 102.1 the steps are 100, 101 and 102, which gives three
            // acceptable codes.
            for (Instant step = std::floor(before); step <= after; step += 1)
                expected.append(std::get<QString>(AccountStore::code(fast, step).result));
            QVERIFY2(expected.contains(code), qPrintable(code + " is none of " + expected.join(u' ')));
            served.append(code);
            // The next request starts in a later second than any this one could have been answered
            // in: with after = 102.1 it waits for 103. Sleeping is repeated until the clock
            // agrees, since a single sleep may end slightly early.
            const Instant nextStep = std::floor(after) + 1;
            while (now() < nextStep)
                QTest::qSleep(int(std::ceil((nextStep - now()) * 1000)));
        }
        // A set drops duplicates, so equal sizes mean that the three codes all differ.
        QCOMPARE(QSet<QString>(served.cbegin(), served.cend()).size(), served.size());
        QVERIFY(endsAfter(process, SIGTERM));
    }

    void listensOnThePortOfTheSettings() {
        // Stays in scope for the whole test, so the reservation lasts while the child uses the
        // port.
        const ReservedPort reserved;
        const quint16 port = reserved.port();
        QFile settings(QDir(dataDir()).filePath(QStringLiteral("settings.json")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("{\"httpServerPort\": " + QByteArray::number(port) + "}");
        // Closing flushes the text to disk, where the child reads it at its start.
        settings.close();

        QProcess process;
        start(process, {});
        QCOMPARE(announcedPort(process), port);
        // "HTTP/1.1 " is nine characters long, so the three from index 9 are the status code.
        QCOMPARE(fetch(port, "/code/nobody").mid(9, 3), QByteArray("404"));
        QVERIFY(endsAfter(process, SIGTERM));
        QCOMPARE(process.exitCode(), 0);
    }

    void aPortInUseEndsWithTheServersMessage() {
        QTcpServer occupant;
        QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
        QProcess process;
        start(process, {"--port", QString::number(occupant.serverPort())});
        // No signal is sent: the child has to give up by itself when the port is taken.
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        const QByteArray error = process.readAllStandardError();
        // Exactly one line with some text in it: a single newline, at the end, with at least one
        // character before it.
        QVERIFY2(error.size() > 1 && error.endsWith('\n') && error.count('\n') == 1, error.constData());
    }

    void refusesAPortThatIsNoPort_data() {
        // 65535 is the highest TCP port, so 65536 is the first number above the range.
        QTest::addColumn<QString>("port");
        QTest::newRow("above 65535") << QStringLiteral("65536");
        QTest::newRow("negative") << QStringLiteral("-1");
        QTest::newRow("not a number") << QStringLiteral("http");
        QTest::newRow("empty") << QString();
    }

    void refusesAPortThatIsNoPort() {
        QFETCH(QString, port);
        QProcess process;
        start(process, {"--port", port});
        QVERIFY(process.waitForFinished(20000));
        // Status 2 marks an unusable argument, as opposed to the 1 of a valid port that is already
        // taken. Of the message only its beginning, "the port number must be", is checked.
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(QString::fromUtf8(process.readAllStandardError()).contains(QStringLiteral("端口号必须是")));
    }
};

QTEST_GUILESS_MAIN(ServeCommandTest)
#include "ServeCommandTest.moc"
