/*
 * Runs the built program as a child process against a feed served from the test's own thread, and
 * checks its exit status, output and error text. A typical test fills a FeedServer with answers
 * for certain paths, hands the address of /latest to the program through an environment variable
 * and compares what comes back. The child's home and XDG folders lie in one temporary directory
 * that the tests share, so files left by one run are there for the next. The last test lets a
 * signed copy of the program replace itself and then looks at the files on disk.
 */
#include "CommandRuns.h"
#include "FeedServer.h"
#include "UpdateBundles.h"

#include "data/AppBundle.h"
#include "update/CodeSignature.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

using corvane::testing::Run;

// Joins the JSON as plain text, so a quote or backslash in the tag or address would break it.
// Without compatURL the assets array stays empty; with one it holds a single compat.json entry.
QByteArray release(const QString& tag, const QString& compatURL = {}) {
    QByteArray assets = "[]";
    if (!compatURL.isEmpty())
        assets = "[{\"name\":\"compat.json\",\"browser_download_url\":\"" + compatURL.toUtf8() + "\"}]";
    return "{\"tag_name\":\"" + tag.toUtf8() + "\",\"html_url\":\"https://example.org/o/r/releases/tag/" +
           tag.toUtf8() + "\",\"assets\":" + assets + "}";
}

} // namespace

class UpdateCommandTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

    // Runs the program without blocking this thread, which serves the feed.
    Run run(const QStringList& arguments, const QUrl& feed,
            const QString& executable = QStringLiteral(CORVANE_EXECUTABLE)) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Home and the XDG folders are redirected together, so that the child's data, settings and
        // cache land under m_home, where the tests look for them, and not in the folders of the
        // person running the tests.
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("CV_UPDATE_FEED_URL"), feed.toString());
        // The expected messages are Chinese, so the language is pinned here and does not depend on
        // the machine.
        environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("zh_CN"));
        return corvane::testing::runChild(executable, arguments, environment, {}, {}, 120000);
    }

private slots:
    void checkPrintsTheNewerVersionAndItsPage() {
        FeedServer server;
        server.json("/compat.json", "{\"dataFormat\":1}");
        server.json("/latest", release("v99.1", server.url("/compat.json").toString()));
        const Run result = run({"update", "--check", "--data-dir", m_home.filePath("d")}, server.url("/latest"));
        QCOMPARE(result.status, 0);
        // The two-part tag v99.1 is printed as 99.1.0, with the v dropped and a zero filled in,
        // while the page address keeps the tag unchanged.
        QCOMPARE(result.out, QStringLiteral("Corvane 99.1.0 已发布\nhttps://example.org/o/r/releases/tag/v99.1\n"));
        QCOMPARE(server.header("/latest", "User-Agent"), QByteArray("Corvane/" CORVANE_VERSION));
    }

    void checkSaysWhenThisIsTheNewest() {
        FeedServer server;
        // Offering the version this test was compiled with keeps the test valid after a version
        // change. The release has no compat.json here, and the check still succeeds.
        server.json("/latest", release(QStringLiteral("v" CORVANE_VERSION)));
        const Run result = run({"update", "--check"}, server.url("/latest"));
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out, QStringLiteral("Corvane " CORVANE_VERSION " 是目前最新的版本。\n"));
    }

    // The rows fail at different stages: the HTTP status, the version in a well-formed answer, and
    // JSON that ends too early.
    void aFailedCheckExitsWithItsReason_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reason");
        QTest::newRow("403") << 403 << QByteArray("{}") << "GitHub 返回了错误（HTTP 403），请稍后再试。\n";
        QTest::newRow("a bad tag") << 200 << release("tip") << "无法识别最新版本的版本号：tip\n";
        QTest::newRow("bad JSON") << 200 << QByteArray("[") << "无法识别 GitHub 返回的内容。\n";
    }
    void aFailedCheckExitsWithItsReason() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);
        FeedServer server;
        server.json("/latest", body, status);
        const Run result = run({"update", "--check"}, server.url("/latest"));
        QCOMPARE(result.status, 1);
        QCOMPARE(result.out, QString());
        QCOMPARE(result.err, reason);
    }

    void anUnreachableFeedFails() {
        QUrl closed;
        {
            // The inner block ends the server's life before the program runs, while the address
            // outlives it. The wording of the error is left open, and only its presence is
            // checked.
            FeedServer server;
            closed = server.url("/latest");
        }
        const Run result = run({"update", "--check"}, closed);
        QCOMPARE(result.status, 1);
        QVERIFY(!result.err.isEmpty());
    }

    void aFeedInTheClearFromAnotherComputerIsRefused() {
        const Run result = run({"update", "--check"}, QUrl("http://example.org/latest"));
        QCOMPARE(result.status, 1);
        // The whole message is compared, so a mere failure to reach the host would not pass for
        // the refusal.
        QCOMPARE(result.err, QStringLiteral("更新地址没有使用 HTTPS，不能用来检查更新：http://example.org/latest\n"));
    }

    void aDevelopmentBuildOnlyPointsAtTheReleasePage() {
        FeedServer server;
        server.json("/compat.json", "{\"dataFormat\":1}");
        server.json("/latest", release("v99.1", server.url("/compat.json").toString()));
        const Run result = run({"update"}, server.url("/latest"));
        QCOMPARE(result.status, 1);
        QVERIFY(result.out.contains(QStringLiteral("https://example.org/o/r/releases/tag/v99.1")));
        // The release offers no package: nothing to explain beyond the page. With one, the unsigned build says so.
        server.json("/latest", "{\"tag_name\":\"v99.1\",\"html_url\":\"https://example.org/p\",\"assets\":["
                               "{\"name\":\"compat.json\",\"browser_download_url\":\"" +
                                   server.url("/compat.json").toString().toUtf8() +
                                   "\"},{\"name\":\"Corvane-99.1.0.zip\",\"browser_download_url\":\"" +
                                   server.url("/p.zip").toString().toUtf8() + "\"}]}");
        const Run unsigned_ = run({"update"}, server.url("/latest"));
        QCOMPARE(unsigned_.status, 1);
        QCOMPARE(unsigned_.err, QStringLiteral("这一份不是正式发布的版本，不能自动更新。\n"));
        // The refusal has to come before the download: the package must not have been requested
        // even once.
        QCOMPARE(server.requestsFor("/p.zip"), 0);
    }

    // Qt Test runs only slots without parameters as tests, so this helper is not run by itself
    // although it stands among them.
    void makeSignedCopy(const QString& bundle, const QString& version, const QByteArray& key) {
        UpdateBundles::signedCopy(QStringLiteral(CORVANE_EXECUTABLE), bundle, version, key);
    }

    void aSignedBundleUpdatesItselfFromTheFeed() {
        const QByteArray key = UpdateBundles::newKey();
        const QString target = m_home.filePath("apps/Corvane.app");
        makeSignedCopy(target, "1.0.0", key);
        QVERIFY(corvane::CodeSignature::teamIdentifier(target));
        const QString release = m_home.filePath("release");
        // The offered copy is signed with the same key as the installed one.
        makeSignedCopy(release + "/Corvane-1.1.0/Corvane.app", "1.1.0", key);
        const QString zip = m_home.filePath("Corvane-1.1.0.zip");
        UpdateBundles::zipFolder(release, zip);
        // The bytes are read once and used twice, as the download and as input for the release
        // JSON, so both describe the same package.
        const QByteArray bytes = UpdateBundles::readAll(zip);

        FeedServer server;
        server.json("/compat.json", "{\"dataFormat\":1}");
        server.json("/Corvane-1.1.0.zip", bytes);
        server.json("/latest", UpdateBundles::releaseJSON("1.1.0", server.url("/compat.json"),
                                                          server.url("/Corvane-1.1.0.zip"), bytes));

        // The program started is the one inside the target bundle, so the running copy is the one
        // that gets replaced.
        const Run result = run({"update"}, server.url("/latest"), target + "/Contents/MacOS/corvane");
        QVERIFY2(result.status == 0, qPrintable(result.err));
        QVERIFY2(result.out.endsWith(QStringLiteral("已更新到 Corvane 1.1.0\n")), qPrintable(result.out));
        QCOMPARE(corvane::AppBundle::at(target).text("CFBundleShortVersionString"), QStringLiteral("1.1.0"));
        QVERIFY(corvane::CodeSignature::teamIdentifier(target));
        // The old copy is in the Trash; the new one ran its data check, which prepared the data folder.
        QCOMPARE(
            corvane::AppBundle::at(m_home.filePath("data/Trash/files/Corvane.app")).text("CFBundleShortVersionString"),
            QStringLiteral("1.0.0"));
        QVERIFY(QFileInfo(m_home.filePath("data/Corvane")).isDir());
        QVERIFY(!QFile::exists(m_home.filePath("apps/.Corvane.app.updating")));
        QVERIFY(!QFile::exists(m_home.filePath("cache/org.corvane.Corvane/Updates")));

        // Run again: the installed copy is the newest.
        const Run again = run({"update"}, server.url("/latest"), target + "/Contents/MacOS/corvane");
        QCOMPARE(again.status, 0);
        // Still one request after two runs: the second found 1.1.0 on both sides and did not
        // download again.
        QCOMPARE(server.requestsFor("/Corvane-1.1.0.zip"), 1);
    }
};

// Starts the tests with a QCoreApplication, so no display is needed. The moc file has to be
// included after the class because Q_OBJECT is used in a source file, not in a header.
QTEST_GUILESS_MAIN(UpdateCommandTest)
#include "UpdateCommandTest.moc"
