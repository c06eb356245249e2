// A later launch asks the running copy to show itself over a local socket: real sockets, and a real process of
// another user (when the test runs as root) that must not be answered.
#include "desktop/ShowRequests.h"

#include "CommandRuns.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include <unistd.h>

using namespace corvane;

class ShowRequestsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString socketPath() const { return m_dir.filePath(QStringLiteral("org.corvane.Test.socket")); }

    // Asks from another process, running as the given user; its exit status says whether it was answered.
    int askFromProcess(const QStringList& asUser, const QString& path) {
        QStringList arguments = asUser;
        arguments << QCoreApplication::applicationFilePath() << QStringLiteral("--ask") << path;
        const QString program = arguments.takeFirst();
        // The event loop runs meanwhile: the listener answers from it.
        return corvane::testing::runChild(program, arguments, QProcessEnvironment::systemEnvironment(), {}, {}, 20000)
            .status;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void init() { QFile::remove(socketPath()); }

    void aLaterLaunchIsAnsweredAndTheCopyAskedToShow() {
        ShowRequests listener(socketPath());
        QSignalSpy shown(&listener, &ShowRequests::showRequested);
        QVERIFY(listener.listen());
        QCOMPARE(askFromProcess({}, socketPath()), 0);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(askFromProcess({}, socketPath()), 0);
        QCOMPARE(shown.size(), 2);
        // Only this user reaches the socket.
        QCOMPARE(QFile::permissions(socketPath()) &
                     (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
                 QFile::Permissions());
    }

    void nothingListeningMeansNoAnswer() {
        QCOMPARE(askFromProcess({}, socketPath()), 1);
        // A socket left by a copy that ended: nobody answers it, and the next copy listens in its place.
        {
            ShowRequests ended(socketPath());
            QVERIFY(ended.listen());
        }
        QFile stale(socketPath());
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        QCOMPARE(askFromProcess({}, socketPath()), 1);
        ShowRequests next(socketPath());
        QSignalSpy shown(&next, &ShowRequests::showRequested);
        QVERIFY(next.listen());
        QCOMPARE(askFromProcess({}, socketPath()), 0);
        QCOMPARE(shown.size(), 1);
    }

    void anotherUserIsNotAnswered() {
        if (::geteuid() != 0)
            QSKIP("needs root to run a process as another user");
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv is not installed");
        // A folder and socket every user may reach, as a runtime folder set up carelessly would be.
        QTemporaryDir open(QDir::tempPath() + QStringLiteral("/corvane-show-XXXXXX"));
        QVERIFY(open.isValid());
        QVERIFY(QFile::setPermissions(open.path(), QFile::Permissions(0x7777)));
        const QString path = open.filePath(QStringLiteral("org.corvane.Test.socket"));
        ShowRequests listener(path);
        QSignalSpy shown(&listener, &ShowRequests::showRequested);
        QVERIFY(listener.listen());
        QVERIFY(QFile::setPermissions(path, QFile::Permissions(0x7777)));

        // 1: connected but refused; 2 would mean it could not even start.
        QCOMPARE(askFromProcess({QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                                 QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")},
                                path),
                 1);
        QCOMPARE(shown.size(), 0);
        QCOMPARE(askFromProcess({}, path), 0);
        QCOMPARE(shown.size(), 1);
    }
};

int main(int argc, char* argv[]) {
    if (argc == 3 && qstrcmp(argv[1], "--ask") == 0) {
        QCoreApplication application(argc, argv);
        return ShowRequests::ask(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    }
    QCoreApplication application(argc, argv);
    ShowRequestsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "ShowRequestsTest.moc"
