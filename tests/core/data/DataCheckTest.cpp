/*
 * Checks how a new copy of the program is run to see whether it finds the data in place, and how
 * its answer is judged. One table feeds exit status and output straight to DataCheck::evaluate(),
 * while the other tests let DataCheck::run() start a shell script that makeApp() puts into a
 * bundle. Results are compared as the description of the DataCheckError, where an empty text
 * stands for success.
 */
#include "data/DataCheck.h"
#include "storage/FileStorage.h"

#include "Thrown.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

namespace {

using corvane::testing::failureOf;

// Builds the expected description with the error's own factory, so the tests spell out only the
// detail and not the sentence around it.
QString dataCheck(const char* message) {
    return DataCheckError::dataCheck(QString::fromUtf8(message)).description();
}

} // namespace

class DataCheckTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_directory;
    QString app() const { return m_directory.filePath(QStringLiteral("Corvane.app")); }

    // A bundle whose program is the given shell script.
    void makeApp(const QString& executableName, const QByteArray& script) {
        // The folder lasts for the whole run, so the bundle of the previous test has to go first.
        QDir(app()).removeRecursively();
        QDir().mkpath(app() + QStringLiteral("/Contents/MacOS"));
        // The given name goes only into Info.plist; the script is always stored as MacOS/run. A
        // test can thus name a program that is not there.
        FileStorage::writeProtected("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
                                    "<string>" +
                                        executableName.toUtf8() + "</string></dict></plist>",
                                    app() + QStringLiteral("/Contents/Info.plist"));
        const QString program = app() + QStringLiteral("/Contents/MacOS/run");
        FileStorage::writeProtected("#!/bin/sh\n" + script, program);
        // The system refuses to start the script without the execute bit.
        QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

private slots:
    void reportsAreAcceptedOnlyForDataAlreadyInPlace_data() {
        QTest::addColumn<int>("exitStatus");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("failure");
        // A report passes with exit status 0, the status already-migrated or no-data, and the
        // expected storage. Other keys such as data_dir are passed over.
        QTest::newRow("already migrated in the expected storage")
            << 0 << "data_dir=/d\nstatus=already-migrated\nstorage=keychain\n"
            << "keychain" << QString();
        // U+2028 and a lone carriage return end a line just as \n does.
        QTest::newRow("no data, lines split at other breaks") << 0 << "status=no-data\u2028storage=file\r"
                                                              << "file" << QString();
        QTest::newRow("a migration is not accepted")
            << 0 << "status=migrated\nstorage=keychain\n"
            << "keychain" << dataCheck("exit=0 status=migrated storage=keychain");
        // Keys missing from the output appear as "none" in the detail, and the program's own error
        // text is not repeated there.
        QTest::newRow("a failed run without report") << 2 << "error=密钥环已锁定，请先解锁。\n"
                                                     << "file" << dataCheck("exit=2 status=none storage=none");
        QTest::newRow("another storage") << 0 << "status=no-data\nstorage=file\n"
                                         << "keychain" << dataCheck("exit=0 status=no-data storage=file");
        QTest::newRow("an inconsistent run with a good report")
            << 3 << "status=already-migrated\nstorage=file\n"
            << "file" << dataCheck("exit=3 status=already-migrated storage=file");
        // Going by the last lines instead would give status=migrated and storage=keychain and fail
        // on both.
        QTest::newRow("the first line of a key counts")
            << 0 << "status=no-data\nstatus=migrated\nstorage=file\nstorage=keychain"
            << "file" << QString();
    }

    void reportsAreAcceptedOnlyForDataAlreadyInPlace() {
        QFETCH(int, exitStatus);
        QFETCH(QString, output);
        QFETCH(QString, expected);
        QFETCH(QString, failure);
        QCOMPARE(failureOf<DataCheckError>([&] { DataCheck::evaluate(exitStatus, output, expected); }), failure);
    }

    void theNewCopysProgramRunsWithTheDataCheckOption() {
        const QString arguments = m_directory.filePath(QStringLiteral("arguments"));
        // The storage line goes to standard error, so the check passes only if both output streams
        // are read; otherwise it would see storage=none.
        makeApp(QStringLiteral("run"),
                "echo \"$@\" > '" + arguments.toUtf8() + "'\necho status=no-data\necho storage=file >&2\nexit 0\n");
        DataCheck::run(app(), QStringLiteral("file"));
        QFile file(arguments);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file holds all arguments on one line, so this also proves that nothing but the
        // option was passed.
        QCOMPARE(file.readAll(), QByteArray("--migrate-data\n"));
    }

    void anExecutableNameLeavingTheBundleIsRefusedBeforeLaunch_data() {
        QTest::addColumn<QString>("name");
        // This path leads back to the script that makeApp() stored, so it would run if the name
        // were not refused. The file "ran" would then give it away.
        QTest::newRow("a name with a slash") << "../MacOS/run";
        QTest::newRow("an empty name") << "";
    }

    void anExecutableNameLeavingTheBundleIsRefusedBeforeLaunch() {
        QFETCH(QString, name);
        const QString ran = m_directory.filePath(QStringLiteral("ran"));
        makeApp(name, "touch '" + ran.toUtf8() + "'\necho status=no-data\necho storage=file\n");
        QCOMPARE(failureOf<DataCheckError>([&] { DataCheck::run(app(), QStringLiteral("file")); }),
                 dataCheck("CFBundleExecutable"));
        QVERIFY(!QFile::exists(ran));
    }

    void aBundleWithoutInformationIsRefused() {
        // A missing bundle gives no executable name and fails with the same detail as an unusable
        // name.
        QCOMPARE(failureOf<DataCheckError>(
                     [&] { DataCheck::run(m_directory.filePath(QStringLiteral("None.app")), "file"); }),
                 dataCheck("CFBundleExecutable"));
    }

    void aProgramThatCannotStartFailsTheCheck() {
        makeApp(QStringLiteral("missing"), "exit 0\n");
        const QString failure = failureOf<DataCheckError>([&] { DataCheck::run(app(), QStringLiteral("file")); });
        // The reason comes from the system and varies, so only the fixed beginning is compared. It
        // is 15 characters long, so a size above 16 demands at least two characters of reason
        // after it.
        QVERIFY2(failure.startsWith(QStringLiteral("新版本读取数据时没有通过检查：")) && failure.size() > 16,
                 qPrintable(failure));
    }

    void aProgramThatHangsTimesOut() {
        // With exec the shell becomes the sleep, so ending the process leaves no child behind that
        // would go on for 30 seconds.
        makeApp(QStringLiteral("run"), "exec sleep 30\n");
        QCOMPARE(failureOf<DataCheckError>([&] { DataCheck::run(app(), QStringLiteral("file"), 0.2); }),
                 DataCheckError::dataCheckTimedOut().description());
    }
};

QTEST_GUILESS_MAIN(DataCheckTest)
#include "DataCheckTest.moc"
