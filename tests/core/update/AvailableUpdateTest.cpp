#include "update/AvailableUpdate.h"

#include "data/AppBundle.h"

#include "UpdateBundles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace corvane;
using UpdateBundles::packagedBundle;

Q_DECLARE_METATYPE(InstallBlocker::Kind)

namespace {

const UpdatePackage package{QUrl("https://dl.test/Corvane-1.4.0.zip"), 10, std::nullopt};

} // namespace

class AvailableUpdateTest : public QObject {
    Q_OBJECT

private slots:
    void theFirstRuleThatAppliesDecides_data() {
        QTest::addColumn<bool>("notices");
        QTest::addColumn<bool>("hasPackage");
        QTest::addColumn<bool>("signedCopy");
        QTest::addColumn<bool>("translocated");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<bool>("packaged");
        QTest::addColumn<int>("blocker"); // -1: install
        const auto kind = [](InstallBlocker::Kind k) { return int(k); };
        QTest::newRow("a signed writable copy installs") << false << true << true << false << true << false << -1;
        QTest::newRow("a notice sends to the release page")
            << true << true << true << false << true << false << kind(InstallBlocker::Kind::releaseNeedsInstaller);
        QTest::newRow("no package") << false << false << true << false << true << false
                                    << kind(InstallBlocker::Kind::noPackage);
        QTest::newRow("a development build never installs")
            << false << true << false << false << true << false << kind(InstallBlocker::Kind::notReleaseBuild);
        QTest::newRow("a translocated copy")
            << false << true << true << true << true << false << kind(InstallBlocker::Kind::translocated);
        QTest::newRow("a copy the user cannot replace")
            << false << true << true << false << false << false << kind(InstallBlocker::Kind::notWritable);
        QTest::newRow("a system package, even writable and signed")
            << false << true << true << false << true << true << kind(InstallBlocker::Kind::packageManager);
        QTest::newRow("a system package comes before the notices")
            << true << false << false << false << false << true << kind(InstallBlocker::Kind::packageManager);
    }
    void theFirstRuleThatAppliesDecides() {
        QFETCH(bool, notices);
        QFETCH(bool, hasPackage);
        QFETCH(bool, signedCopy);
        QFETCH(bool, translocated);
        QFETCH(bool, writable);
        QFETCH(bool, packaged);
        QFETCH(int, blocker);
        AvailableUpdate update{QStringLiteral("1.4.0"), QUrl("https://example.org/v1.4.0"), {}, std::nullopt};
        if (notices)
            update.notices = {UpdateNotice::compatibilityUnknown()};
        if (hasPackage)
            update.package = package;
        RunningApp app;
        app.bundlePath = QStringLiteral("/opt/Corvane.app");
        app.teamIdentifier = signedCopy ? std::optional<QString>(QStringLiteral("ab12")) : std::nullopt;
        app.isTranslocated = translocated;
        app.canReplace = writable;
        app.managedByPackageManager = packaged;
        const UpdateAction action = update.action(app);
        if (blocker < 0) {
            QCOMPARE(std::get<UpdatePackage>(action), package);
            return;
        }
        QCOMPARE(int(std::get<InstallBlocker>(action).kind), blocker);
        if (std::get<InstallBlocker>(action).kind == InstallBlocker::Kind::notWritable)
            QCOMPARE(std::get<InstallBlocker>(action).path, QStringLiteral("/opt/Corvane.app"));
    }

    void inspectResolvesLinksAndLooksAtBothFolders() {
        QTemporaryDir root;
        const QString real = packagedBundle(root.filePath(QStringLiteral("real/AppTranslocation/x")));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("real")), root.filePath(QStringLiteral("link"))));
        const AppBundle bundle = AppBundle::at(root.filePath(QStringLiteral("link/AppTranslocation/x/Corvane.app")));
        RunningApp app = RunningApp::inspect(bundle, QStringLiteral("team"));
        QCOMPARE(app.bundlePath, QFileInfo(real).canonicalFilePath());
        QVERIFY(app.isTranslocated);
        QCOMPARE(app.teamIdentifier, std::optional<QString>(QStringLiteral("team")));
        QVERIFY(!app.managedByPackageManager);
        if (::geteuid() == 0)
            QSKIP("root may write every folder");
        QVERIFY(app.canReplace);
        const QString folder = QFileInfo(real).absolutePath();
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        app = RunningApp::inspect(bundle, std::nullopt);
        QVERIFY(!app.canReplace);
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void aDebianPackageIsUpdatedByItsPackageManager() {
        QTemporaryDir root;
        const AppBundle bundle = AppBundle::at(packagedBundle(root.path(), QStringLiteral("dpkg")));
        const RunningApp app = RunningApp::inspect(bundle, QStringLiteral("team"));
        QVERIFY(app.managedByPackageManager);
        const AvailableUpdate update{QStringLiteral("1.4.0"), QUrl("https://example.org/v1.4.0"), {}, package};
        const InstallBlocker blocker = std::get<InstallBlocker>(update.action(app));
        QCOMPARE(blocker.kind, InstallBlocker::Kind::packageManager);
        QVERIFY(!blocker.explanation().isEmpty());
    }
};

QTEST_GUILESS_MAIN(AvailableUpdateTest)
#include "AvailableUpdateTest.moc"
