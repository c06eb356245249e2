#include "UpdateBundles.h"

#include "data/AppBundle.h"
#include "update/CodeSignature.h"
#include "update/Ditto.h"
#include "update/FileSystemInstallOperations.h"
#include "update/UpdateError.h"
#include "update/UpdateInstaller.h"
#include "update/UpdatePackageCheck.h"

#include "Thrown.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace corvane;
using corvane::testing::thrown;
using namespace UpdateBundles;

// A change an attacker makes to the package after it was signed: to the release folder before it is
// zipped, or to the zip's entries.
using Change = std::function<void(const QString& release, QList<ZipEntry>& entries)>;
Q_DECLARE_METATYPE(Change)

// The whole update of a running bundle from a downloaded package, on the real file system: the Trash
// is the freedesktop.org Trash of a private XDG_DATA_HOME.
class InstallationTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QByteArray m_key = newKey();
    QString m_team;
    QByteArray m_program;
    int m_packages = 0;

    QString path(const QString& name) const { return m_root.filePath(name); }
    QString target() const { return path("apps/Corvane.app"); }
    QString trash() const { return path("data-home/Trash"); }
    QString record() const { return path("record.txt"); }

    QString recorded() const {
        QFile file(record());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    void makeSignedBundle(const QString& bundle, const QString& version, const QByteArray& key) {
        makeBundle(bundle, version, m_program);
        BundleSigner::sign(bundle, key);
    }

    // Corvane-1.4.0.zip, signed, with the change applied; returns the zip's path.
    QString package(const Change& change = {}) {
        const QString release = path(QStringLiteral("release-%1").arg(++m_packages));
        makeSignedBundle(release + "/Corvane-1.4.0/Corvane.app", "1.4.0", m_key);
        QList<ZipEntry> entries;
        if (change)
            change(release, entries);
        const QList<ZipEntry> hostile = entries;
        entries = entriesOf(release) + hostile;
        const QString zip = path(QStringLiteral("cache-%1/package.zip").arg(m_packages));
        QDir().mkpath(QFileInfo(zip).path());
        writeZip(zip, entries);
        return zip;
    }

    // What the update flow does with a downloaded package.
    void update(const QString& zip, FileSystemInstallOperations::Launch launch) {
        QFile file(zip);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString digest =
            QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
        UpdatePackageCheck::verifyDownload(zip, file.size(), digest);
        const QString unpacked = QFileInfo(zip).path() + "/unpacked";
        Ditto::unzip(zip, unpacked);
        const AppVersion version = *AppVersion::parse(u"1.4.0");
        const QString app = UpdatePackageCheck::findApp(unpacked, version);

        const UpdatePackageCheck::Expectations expectations =
            UpdatePackageCheck::expectationsFor(AppBundle::at(target()), version);
        const QString team = *CodeSignature::teamIdentifier(target());
        FileSystemInstallOperations operations(
            [=](const QString& bundle) { UpdatePackageCheck::verifyApp(bundle, expectations, team); },
            FileSystemInstallOperations::dataCheck(QStringLiteral("file"), 30), [] {}, std::move(launch));
        const UpdateInstaller installer{target(), UpdateLaunchArguments(4242, QStringLiteral("1.3.0")), operations, {}};
        installer.install(app);
    }

    QStringList trashed() const {
        return QDir(trash() + "/files").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_root.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(path("data-home")));
        qputenv("FAKE_PROGRAM_RECORD", QFile::encodeName(record()));
        QFile program(QStringLiteral(FAKE_PROGRAM));
        QVERIFY(program.open(QIODevice::ReadOnly));
        m_program = program.readAll();
        m_team = CodeSignature::teamIdentifierOf(*Ed25519::publicKeyOf(m_key));
    }

    void init() {
        QDir(path("apps")).removeRecursively();
        QDir(trash()).removeRecursively();
        QFile::remove(record());
        qunsetenv("FAKE_PROGRAM_STATUS");
        makeSignedBundle(target(), "1.3.0", m_key);
        QCOMPARE(CodeSignature::teamIdentifier(target()), m_team);
    }

    void aSignedUpdateReplacesTheBundleAndStartsTheNewCopyAfterThisOneEnds() {
        const QByteArray old = treeFingerprint(target());
        QProcess running;
        running.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(running.waitForStarted());
        // Whatever fails below: no launch may land in a later test's record.
        const auto cleanup = qScopeGuard([&] {
            running.kill();
            running.waitForFinished();
            QTRY_VERIFY_WITH_TIMEOUT(recorded().contains("--after-update"), 10000);
        });

        update(package(), FileSystemInstallOperations::launchAfterExit(running.processId()));

        QCOMPARE(AppBundle::at(target()).text("CFBundleShortVersionString"), QStringLiteral("1.4.0"));
        QCOMPARE(CodeSignature::teamIdentifier(target()), m_team);
        QVERIFY(!QFile::exists(UpdateInstaller::stagingPath(target())));
        // The old bundle is in the Trash as it was, with the Trash's record of where it came from.
        QCOMPARE(trashed(), QStringList{"Corvane.app"});
        QCOMPARE(treeFingerprint(trash() + "/files/Corvane.app"), old);
        QFile info(trash() + "/info/Corvane.app.trashinfo");
        QVERIFY(info.open(QIODevice::ReadOnly));
        QVERIFY(info.readAll().contains("Path=" + QUrl::toPercentEncoding(target(), "/")));
        // The staged copy checked the data; the new copy waits until the process it replaces has ended.
        QCOMPARE(recorded(), QStringLiteral("--migrate-data\n"));
        running.kill();
        QVERIFY(running.waitForFinished());
        QTRY_COMPARE_WITH_TIMEOUT(recorded(),
                                  QStringLiteral("--migrate-data\n--after-update 4242 --updated-from 1.3.0\n"), 10000);
    }

    void tamperedPackagesAreRefusedBeforeTheRunningBundleIsTouched_data() {
        QTest::addColumn<Change>("change");
        const QString app = "/Corvane-1.4.0/Corvane.app";
        QTest::newRow("one byte changed") << Change([=](const QString& release, QList<ZipEntry>&) {
            writeFile(release + app + "/Contents/Resources/notes.txt", "version 1.4.1\n");
        });
        QTest::newRow("an extra file") << Change([=](const QString& release, QList<ZipEntry>&) {
            writeFile(release + app + "/Contents/MacOS/helper", "#!/bin/sh\n", 0755);
        });
        QTest::newRow("a changed mode") << Change([=](const QString& release, QList<ZipEntry>&) {
            QVERIFY(::chmod(QFile::encodeName(release + app + "/Contents/Resources/notes.txt"), 0666) == 0);
        });
        const QByteArray otherKey = newKey();
        QTest::newRow("signed with another key")
            << Change([=](const QString& release, QList<ZipEntry>&) { BundleSigner::sign(release + app, otherKey); });
        QTest::newRow("an unsigned bundle") << Change([=](const QString& release, QList<ZipEntry>&) {
            QVERIFY(QDir(release + app + "/Contents/_CodeSignature").removeRecursively());
        });
        QTest::newRow("a file others may write, signed so")
            << Change([=, this](const QString& release, QList<ZipEntry>&) {
                   signWithMode(release + app, m_key, "Contents/MacOS/corvane", 0777);
               });
        QTest::newRow("an unsigned file beside the signature") << Change([=](const QString& release, QList<ZipEntry>&) {
            writeFile(release + app + "/Contents/_CodeSignature/extra", "#!/bin/sh\n", 0755);
        });
        QTest::newRow("an unsigned empty folder") << Change([](const QString&, QList<ZipEntry>& entries) {
            entries.append({"Corvane-1.4.0/Corvane.app/Contents/PlugIns/", {}, 0755, AE_IFDIR, {}});
        });
        QTest::newRow("a zip entry with ..") << Change([](const QString&, QList<ZipEntry>& entries) {
            entries.append(
                {"Corvane-1.4.0/../../../apps/Corvane.app/Contents/MacOS/corvane", "#!/bin/sh\n", 0755, AE_IFREG, {}});
        });
        QTest::newRow("a zip entry with an absolute path") << Change([this](const QString&, QList<ZipEntry>& entries) {
            entries.append(
                {QFile::encodeName(target() + "/Contents/MacOS/corvane"), "#!/bin/sh\n", 0755, AE_IFREG, {}});
        });
        QTest::newRow("a zip link leaving the folder") << Change([](const QString&, QList<ZipEntry>& entries) {
            entries.append({"Corvane-1.4.0/apps", {}, 0777, AE_IFLNK, "../../../apps"});
            entries.append(
                {"Corvane-1.4.0/apps/Corvane.app/Contents/MacOS/corvane", "#!/bin/sh\n", 0755, AE_IFREG, {}});
        });
    }

    void tamperedPackagesAreRefusedBeforeTheRunningBundleIsTouched() {
        QFETCH(Change, change);
        const QByteArray before = treeFingerprint(path("apps"));
        bool launched = false;
        // Refused while unpacking (an UpdateError), or by the check of the unpacked copy (an InstallFailure).
        std::optional<UpdateError> refused;
        const auto failure = thrown<InstallFailure>([&] {
            refused = thrown<UpdateError>(
                [&] { update(package(change), [&](const QString&, const QStringList&) { launched = true; }); });
        });
        QVERIFY2(refused || failure, "a tampered package was installed");
        if (refused) {
            QCOMPARE(refused->kind(), UpdateError::Kind::fileOperation);
        } else {
            QCOMPARE(failure->step, InstallStep::verify);
            QVERIFY(failure->restored);
        }
        QCOMPARE(treeFingerprint(path("apps")), before);
        QCOMPARE(trashed(), QStringList());
        QVERIFY(!launched);
        QCOMPARE(recorded(), QString());
    }

    void folderModesOfThePackageAreNotInstalled() {
        // Folder modes are not signed: a package that leaves the program's folders open to every user
        // installs them writable by their owner only.
        bool launched = false;
        update(package([](const QString& release, QList<ZipEntry>&) {
                   for (const char* folder :
                        {"/Corvane-1.4.0", "/Corvane-1.4.0/Corvane.app", "/Corvane-1.4.0/Corvane.app/Contents",
                         "/Corvane-1.4.0/Corvane.app/Contents/MacOS"})
                       QVERIFY(::chmod(QFile::encodeName(release + QLatin1String(folder)), 0777) == 0);
               }),
               [&](const QString&, const QStringList&) { launched = true; });
        QVERIFY(launched);
        QCOMPARE(recorded(), QStringLiteral("--migrate-data\n"));
        for (const QString& folder : {QString(), QStringLiteral("/Contents"), QStringLiteral("/Contents/MacOS")})
            QCOMPARE(QFileInfo(target() + folder).permissions() & 0x0077,
                     QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    }

    void aCopyThatCannotReadTheDataIsRemovedAndTheOldBundleStays() {
        const QByteArray before = treeFingerprint(path("apps"));
        qputenv("FAKE_PROGRAM_STATUS", "migrated");
        const auto failure =
            thrown<InstallFailure>([&] { update(package(), [](const QString&, const QStringList&) {}); });
        QVERIFY2(failure, "installed a copy that failed its data check");
        QCOMPARE(failure->step, InstallStep::checkData);
        QVERIFY(failure->restored);
        QCOMPARE(failure->previousAppInTrash, std::nullopt);
        QCOMPARE(failure->description(), UpdateError::dataCheck("exit=0 status=migrated storage=file").description());
        QCOMPARE(treeFingerprint(path("apps")), before);
        QCOMPARE(trashed(), QStringList());
    }

    void aNewCopyThatDoesNotStartGoesToTheTrashAndTheOldOneComesBack() {
        const QByteArray before = treeFingerprint(path("apps"));
        const auto failure = thrown<InstallFailure>([&] {
            update(package(), [](const QString&, const QStringList&) {
                throw UpdateError::launchFailed(QStringLiteral("no display"));
            });
        });
        QVERIFY2(failure, "the launch did not fail");
        QCOMPARE(failure->step, InstallStep::launch);
        QVERIFY(failure->restored);
        QCOMPARE(failure->previousAppInTrash, trash() + "/files/Corvane.app");
        // The same files, inodes included: the old bundle itself is back.
        QCOMPARE(treeFingerprint(path("apps")), before);
        const QStringList inTrash = trashed();
        QCOMPARE(inTrash.size(), 1);
        QCOMPARE(AppBundle::at(trash() + "/files/" + inTrash.first()).text("CFBundleShortVersionString"),
                 QStringLiteral("1.4.0"));
        // Only the new bundle's record is left in the Trash.
        QCOMPARE(QDir(trash() + "/info").entryList(QDir::Files), QStringList{inTrash.first() + ".trashinfo"});
    }

    void aLaunchOfAMissingProgramFailsAtOnce() {
        const QString bundle = path("broken/Corvane.app");
        writeFile(bundle + "/Contents/Info.plist", infoPlist("1.4.0", "missing"));
        QVERIFY(thrown<UpdateError>([&] { FileSystemInstallOperations::launchAfterExit(1)(bundle, {}); }));
        writeFile(bundle + "/Contents/Info.plist", infoPlist("1.4.0", "../../../bin/sh"));
        QVERIFY(thrown<UpdateError>([&] { FileSystemInstallOperations::launchAfterExit(1)(bundle, {}); }));
    }

    void removalAndMovesNeverFollowLinksOrReplace() {
        FileSystemInstallOperations operations({}, {}, {}, {});
        const QString kept = path("kept");
        writeFile(kept + "/file.txt", "keep");
        QVERIFY(QFile::link(kept, path("link")));
        operations.removeIfPresent(path("link"));
        QVERIFY(QFile::exists(kept + "/file.txt"));
        operations.removeIfPresent(path("nothing-here"));

        writeFile(path("readonly/inner/file.txt"), "x");
        QVERIFY(::chmod(QFile::encodeName(path("readonly/inner")), 0555) == 0);
        operations.removeIfPresent(path("readonly"));
        QVERIFY(!QFile::exists(path("readonly")));

        QDir().mkpath(path("empty"));
        QVERIFY(thrown<UpdateError>([&] { operations.move(kept, path("empty")); }));
        QVERIFY(QFile::exists(kept + "/file.txt"));
    }
};

QTEST_GUILESS_MAIN(InstallationTest)
#include "InstallationTest.moc"
