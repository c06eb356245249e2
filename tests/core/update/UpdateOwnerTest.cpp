/*
 * Checks who is to update a bundle: the program itself, the package manager or the administrator.
 * Each row builds a bundle in a temporary folder, takes write rights away as told, asks
 * updateOwnerOf and gives the rights back before comparing. A package mark decides first; without
 * one, both the bundle and the folder around it must be writable for the program to do it.
 */
#include "update/UpdateOwner.h"

#include "data/AppBundle.h"

#include "UpdateBundles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace corvane;
using UpdateBundles::packagedBundle;

Q_DECLARE_METATYPE(UpdateOwner)

namespace {

// The execute bits stay on, because a folder without them cannot be entered and the bundle inside
// could not be read.
constexpr QFile::Permissions readOnly =
    QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

} // namespace

class UpdateOwnerTest : public QObject {
    Q_OBJECT

private slots:
    void ownerFollowsThePackageMarkAndTheRights_data() {
        QTest::addColumn<QString>("packageManager");
        QTest::addColumn<bool>("bundleWritable");
        QTest::addColumn<bool>("folderWritable");
        QTest::addColumn<UpdateOwner>("owner");

        QTest::newRow("a bundle the user put in a folder of their own updates itself")
            << QString() << true << true << UpdateOwner::program;
        QTest::newRow("an empty package manager is no package")
            << QStringLiteral("") << true << true << UpdateOwner::program;
        QTest::newRow("a packaged bundle is the package manager's even where the user may write")
            << QStringLiteral("dpkg") << true << true << UpdateOwner::packageManager;
        QTest::newRow("a packaged bundle in a read-only folder is the package manager's")
            << QStringLiteral("dpkg") << false << false << UpdateOwner::packageManager;
        QTest::newRow("a bundle in a folder the user may not write needs the administrator")
            << QString() << true << false << UpdateOwner::administrator;
        // Write access to the surrounding folder is not enough: on Linux, moving a folder to
        // another parent also needs write access to that folder itself.
        QTest::newRow("a read-only bundle in a folder of the user's needs the administrator")
            << QString() << false << true << UpdateOwner::administrator;
    }

    void ownerFollowsThePackageMarkAndTheRights() {
        QFETCH(QString, packageManager);
        QFETCH(bool, bundleWritable);
        QFETCH(bool, folderWritable);
        QFETCH(UpdateOwner, owner);
        // Permissions do not bind root: it may write any folder.
        if ((!bundleWritable || !folderWritable) && owner != UpdateOwner::packageManager && ::geteuid() == 0)
            QSKIP("root may write every folder");

        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString folder = root.filePath(QStringLiteral("Applications"));
        QVERIFY(QDir().mkpath(folder));
        const QString bundle = packagedBundle(folder, packageManager);
        QVERIFY(!bundle.isEmpty());
        // Rights are taken away only after the bundle is built, since a read-only folder would not
        // take it.
        if (!bundleWritable)
            QVERIFY(QFile::setPermissions(bundle, readOnly));
        if (!folderWritable)
            QVERIFY(QFile::setPermissions(folder, readOnly));

        // Kept in a variable, because a failed QCOMPARE leaves the function and would skip giving
        // the rights back.
        const UpdateOwner actual = updateOwnerOf(AppBundle::at(bundle));
        // Writable again, so the temporary folder can be removed.
        QFile::setPermissions(folder, readOnly | QFile::WriteOwner);
        QFile::setPermissions(bundle, readOnly | QFile::WriteOwner);
        QCOMPARE(actual, owner);
    }

    void aProgramOutsideABundleDoesNotUpdateItself() {
        QCOMPARE(updateOwnerOf(AppBundle{}), UpdateOwner::administrator);
    }
};

QTEST_GUILESS_MAIN(UpdateOwnerTest)
#include "UpdateOwnerTest.moc"
