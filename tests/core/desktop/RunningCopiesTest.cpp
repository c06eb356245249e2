/*
 * Checks how copies of the program find each other through lock files in a folder, one file for
 * each identifier. A claim lasts as long as its RunningCopies object, and find reports a copy only
 * when another process holds the lock, together with the record in the file. The other process is
 * a real flock child, so its death releases the lock just as that of a running copy would.
 */
#include "desktop/RunningCopies.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

class RunningCopiesTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Another process holds the lock of identifier, with the record a running copy writes.
    void holdLock(QProcess& holder, const QString& identifier, const QString& bundlePath) {
        const QString path = QDir(m_dir.path()).filePath(identifier + QStringLiteral(".lock"));
        // With -o flock does not pass the lock on to sleep but keeps it itself while it waits. So
        // processId() is the number of the holder, and killing it frees the lock although sleep
        // lives on.
        holder.start(QStringLiteral("flock"),
                     {QStringLiteral("-x"), QStringLiteral("-o"), path, QStringLiteral("sleep"), QStringLiteral("60")});
        QVERIFY(holder.waitForStarted());
        QTRY_VERIFY(QFile::exists(path));
        QFile record(path);
        // Truncating writes into the very file that is locked; a new file put in its place would
        // not carry the lock.
        QVERIFY(record.open(QIODevice::WriteOnly | QIODevice::Truncate));
        record.write(QJsonDocument(QJsonObject{{QStringLiteral("pid"), holder.processId()},
                                               {QStringLiteral("bundlePath"), bundlePath},
                                               {QStringLiteral("dataDirectory"), QStringLiteral("/data")}})
                         .toJson());
        record.close();
        // The file exists a moment before it is locked, so wait until find sees the holder.
        QTRY_VERIFY(RunningCopies(m_dir.path()).find(identifier));
    }

private slots:
    // The tests share one folder and mostly one identifier, so a lock file left by the test before
    // is removed first.
    void init() {
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files))
            QFile::remove(QDir(m_dir.path()).filePath(name));
    }

    void aClaimIsHeldUntilTheObjectGoes() {
        {
            RunningCopies mine(m_dir.path());
            QVERIFY(mine.claim(QStringLiteral("org.corvane.Corvane"), QStringLiteral("/opt/Corvane.app"),
                               QStringLiteral("/data")));
            // This process never counts as another copy, and cannot claim twice.
            QVERIFY(!RunningCopies(m_dir.path()).find(QStringLiteral("org.corvane.Corvane")));
            RunningCopies second(m_dir.path());
            QVERIFY(!second.claim(QStringLiteral("org.corvane.Corvane"), {}, {}));
        }
        // The block's end destroyed the first claim, so the same identifier is free again within
        // the same process.
        RunningCopies again(m_dir.path());
        QVERIFY(again.claim(QStringLiteral("org.corvane.Corvane"), {}, {}));
    }

    void aProcessHoldingTheLockIsFoundWithItsRecord() {
        QProcess other;
        holdLock(other, QStringLiteral("org.corvane.Corvane"), QStringLiteral("/home/u/Corvane.app"));
        const auto copy = RunningCopies(m_dir.path()).find(QStringLiteral("org.corvane.Corvane"));
        QVERIFY(copy);
        QCOMPARE(copy->pid, int32_t(other.processId()));
        QCOMPARE(copy->bundlePath, QStringLiteral("/home/u/Corvane.app"));
        QCOMPARE(copy->dataDirectory, QStringLiteral("/data"));
        // This object is refused now and asked again below: a failed claim must not spoil it for a
        // later one.
        RunningCopies mine(m_dir.path());
        QVERIFY(!mine.claim(QStringLiteral("org.corvane.Corvane"), {}, {}));

        // Once that process is gone (even killed), its lock is gone with it.
        other.kill();
        // Also collects the ended child, so no trace of its process number remains when find
        // looks.
        other.waitForFinished();
        QTRY_VERIFY(!RunningCopies(m_dir.path()).find(QStringLiteral("org.corvane.Corvane")));
        QVERIFY(mine.claim(QStringLiteral("org.corvane.Corvane"), {}, {}));
    }

    void anIdentifierCannotNameAnotherFolder() {
        RunningCopies mine(m_dir.path());
        QVERIFY(mine.claim(QStringLiteral("../../evil"), {}, {}));
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files))
            QVERIFY2(!name.contains(u'/') && !name.startsWith(u'.'), qPrintable(name));
        // The file must have landed in this folder and not two levels up. Hidden files are not
        // listed by default, so the count of one also shows that the name does not begin with a
        // dot.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files).size(), 1);
    }
};

QTEST_GUILESS_MAIN(RunningCopiesTest)
#include "RunningCopiesTest.moc"
