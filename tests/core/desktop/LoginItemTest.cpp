/*
 * Registers a login item in real temporary folders and reads back the modes of what was written.
 * Folders that had to be created must be private to the user, while one that was already there
 * keeps its mode. Both tests share one temporary home but use separate subfolders.
 */
#include "desktop/LoginItem.h"
#include "FileModes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace corvane;

namespace {

using corvane::testing::modeOf;

} // namespace

class LoginItemTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    void missingFoldersAreMadePrivateWhateverTheUmask() {
        // Under umask 0 a folder made with the default mode would be writable by everyone.
        const mode_t previous = ::umask(0);
        const QString config = m_home.filePath(QStringLiteral("config"));
        const LoginItem item(config + QStringLiteral("/autostart"), QStringLiteral("org.corvane.Corvane"),
                             QStringLiteral("/opt/Corvane.app/Contents/MacOS/corvane"));
        // The umask belongs to the whole process, so it is put back before the checks, which leave
        // the function when they fail.
        item.registerItem();
        ::umask(previous);
        QCOMPARE(modeOf(config), mode_t(0700));
        QCOMPARE(modeOf(config + QStringLiteral("/autostart")), mode_t(0700));
        QCOMPARE(modeOf(item.path()), mode_t(0600));
        QVERIFY(item.isEnabled());
    }

    void anExistingFolderKeepsItsMode() {
        const QString autostart = m_home.filePath(QStringLiteral("shared/autostart"));
        QVERIFY(QDir().mkpath(autostart));
        // The mode mkpath gives depends on the umask; setting 0755 explicitly makes any tightening
        // visible.
        QCOMPARE(::chmod(QFile::encodeName(autostart).constData(), 0755), 0);
        const LoginItem item(autostart, QStringLiteral("org.corvane.Corvane"), QStringLiteral("/usr/bin/corvane"));
        item.registerItem();
        QCOMPARE(modeOf(autostart), mode_t(0755));
        QVERIFY(item.isEnabled());
    }
};

QTEST_GUILESS_MAIN(LoginItemTest)
#include "LoginItemTest.moc"
