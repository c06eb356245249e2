/*
 * Downloads packages from a feed server on this computer into a temporary cache and checks what is
 * left on disk and how often the caller is called back. Each test describes the server's behaviour
 * in a FeedRoute, such as stalling, dribbling or hanging up, then calls start, which records
 * progress and completion in a shared Download, and waits for completions to reach 1. A failed or
 * cancelled download must leave the folder empty and must not complete a second time. The last
 * tests cover how the cache folders are created, replaced and cleared.
 */
#include "update/UpdateDownloader.h"

#include "FeedServer.h"
#include "Thrown.h"
#include "update/UpdateError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

namespace {

using corvane::testing::thrown;

struct Download {
    // A count instead of a flag, so that a second completion shows up as 2.
    int completions = 0;
    QString path;
    std::exception_ptr error;
    QList<std::pair<int64_t, std::optional<int64_t>>> progress;
};

// The bytes run 3, 10, 17 and so on, and the pattern repeats only after 256 bytes, so pieces
// written in the wrong place do not compare equal as a body of zeros would.
QByteArray packageBytes(qsizetype size) {
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + 3);
    return bytes;
}

std::shared_ptr<Download> start(UpdateDownloader& downloader, const QUrl& url, const QString& directory,
                                std::optional<int64_t> announcedSize = std::nullopt) {
    // Both callbacks hold a share of the record, so it outlives the caller's own pointer, as in
    // cancelling(), where the same variable is reused for a second download.
    auto result = std::make_shared<Download>();
    downloader.download(
        UpdatePackage{url, announcedSize, std::nullopt}, directory,
        [result](int64_t received, std::optional<int64_t> expected) {
            result->progress.append({received, expected});
        },
        [result](QString path, std::exception_ptr error) {
            ++result->completions;
            result->path = path;
            result->error = error;
        });
    return result;
}

// The message of an UpdateError::download, or a note of what else it was.
QString downloadMessage(const std::exception_ptr& error) {
    // The error must not be null, since rethrowing a null pointer is undefined. The notes for
    // other types all begin with "<", which failuresLeaveNoPackage uses to tell them from real
    // messages.
    try {
        std::rethrow_exception(error);
    } catch (const UpdateError& updateError) {
        return updateError.kind() == UpdateError::Kind::download ? updateError.message() : QStringLiteral("<other>");
    } catch (const UpdateCancelled&) {
        return QStringLiteral("<cancelled>");
    } catch (...) {
    }
    return QStringLiteral("<unknown>");
}

// Hidden files are included so that a partial file under a dot name would be noticed too. A folder
// that does not exist also gives an empty list.
QStringList entries(const QString& directory) {
    return QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

} // namespace

Q_DECLARE_METATYPE(FeedRoute)

class UpdateDownloaderTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_caches;
    // Set again by init() before each test function and each data row. The failure tests need it
    // empty at that point, although an earlier successful download leaves package.zip in the same
    // cache.
    QString m_folder;

private slots:
    void init() {
        m_folder = UpdateDownloader::prepareDirectory(QStringLiteral("org.corvane.Corvane"), QStringLiteral("1.4.0"),
                                                      m_caches.path());
    }

    void writesTheWholeBodyPrivately_data() {
        QTest::addColumn<bool>("announceLength");
        QTest::addColumn<qsizetype>("pieceSize");
        QTest::newRow("with a length, in one go") << true << qsizetype(0);
        QTest::newRow("with a length, in pieces") << true << qsizetype(64 * 1024);
        QTest::newRow("without a length, in pieces") << false << qsizetype(100 * 1024);
    }
    void writesTheWholeBodyPrivately() {
        QFETCH(bool, announceLength);
        QFETCH(qsizetype, pieceSize);
        FeedServer server;
        FeedRoute route;
        // The extra 17 bytes keep the body from being a whole number of pieces: 524305 bytes are
        // eight pieces of 64 KiB and a last one of 17 bytes, which must not be lost.
        route.body = packageBytes(512 * 1024 + 17);
        route.announceLength = announceLength;
        route.pieceSize = pieceSize;
        route.pauseMilliseconds = 5;
        server.route("/p.zip", route);
        UpdateDownloader downloader(QStringLiteral("1.3.0"));
        const auto result = start(downloader, server.url("/p.zip"), m_folder);
        QTRY_COMPARE_WITH_TIMEOUT(result->completions, 1, 20000);
        QVERIFY(!result->error);
        QCOMPARE(result->path, QDir(m_folder).filePath(QStringLiteral("package.zip")));
        QFile file(result->path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), route.body);
        // In Qt's permission flags 0x0070 is the group and 0x0007 is everyone else, so nobody but
        // the owner may have any access to the package.
        QCOMPARE(file.permissions() & 0x0077, QFile::Permissions());
        QVERIFY(!result->progress.isEmpty());
        QCOMPARE(result->progress.last().first, int64_t(route.body.size()));
        // No size was announced through start(), so the expected size can only come from the
        // server's length header and is absent when the server sends none.
        for (const auto& [received, expected] : result->progress)
            QCOMPARE(expected, announceLength ? std::optional<int64_t>(route.body.size()) : std::nullopt);
        QCOMPARE(server.header("/p.zip", "User-Agent"), QByteArray("Corvane/1.3.0"));
    }

    // The idle limit restarts with arriving data, while the total limit covers the whole transfer.
    // Both are given in seconds, and the fractions used here appear in the messages as 1 second.
    void failuresLeaveNoPackage_data() {
        QTest::addColumn<FeedRoute>("route");
        QTest::addColumn<double>("idle");
        QTest::addColumn<double>("total");
        QTest::addColumn<QString>("message"); // empty: any transport message
        FeedRoute missing;
        missing.status = 404;
        missing.body = "not here";
        QTest::newRow("404") << missing << 60.0 << 600.0 << "HTTP 404";
        FeedRoute stalls;
        stalls.body = packageBytes(200000);
        stalls.stallAfter = 1000;
        // The expected message says that no data was received for 1 second in a row.
        QTest::newRow("a body that stops arriving") << stalls << 0.3 << 60.0 << "连续 1 秒没有收到数据";
        FeedRoute slow;
        slow.body = packageBytes(100000);
        slow.pieceSize = 100;
        slow.pauseMilliseconds = 20;
        // 1000 pieces at 20 ms each would take about 20 seconds. No gap comes near the idle limit
        // of 5, so only the total limit of 0.4 can end it; the message says the download was not
        // finished within 1 second.
        QTest::newRow("a body that arrives too slowly") << slow << 5.0 << 0.4 << "1 秒内没有下载完";
        FeedRoute silent;
        silent.body = packageBytes(1000);
        silent.stallAfter = 0;
        // Both limits run out at the same 0.3 seconds, and the silence has to win because it says
        // more about the cause.
        QTest::newRow("silent and overdue reports the silence") << silent << 0.3 << 0.3 << "连续 1 秒没有收到数据";
        FeedRoute hangsUp;
        hangsUp.body = packageBytes(200000);
        hangsUp.closeAfter = 5000;
        QTest::newRow("a server that hangs up early") << hangsUp << 60.0 << 600.0 << QString();
    }
    void failuresLeaveNoPackage() {
        QFETCH(FeedRoute, route);
        QFETCH(double, idle);
        QFETCH(double, total);
        QFETCH(QString, message);
        FeedServer server;
        server.route("/p.zip", route);
        UpdateDownloader downloader(QStringLiteral("1.3.0"), idle, total);
        const auto result = start(downloader, server.url("/p.zip"), m_folder);
        QTRY_COMPARE_WITH_TIMEOUT(result->completions, 1, 20000);
        QVERIFY(result->error);
        const QString received = downloadMessage(result->error);
        // The text of a transport error is not fixed here, so any non-empty message of a download
        // error will do, but not one of the "<" notes.
        if (message.isEmpty())
            QVERIFY2(!received.startsWith(u'<') && !received.isEmpty(), qPrintable(received));
        else
            QCOMPARE(received, message);
        QVERIFY(entries(m_folder).isEmpty());
        // The transfer's own end, arriving later, does not call back a second time.
        QTest::qWait(300);
        QCOMPARE(result->completions, 1);
        QVERIFY(entries(m_folder).isEmpty());
    }

    void aBodyLongerThanTheReleaseAnnouncedIsCutOff_data() {
        QTest::addColumn<bool>("announceLength");
        QTest::newRow("the server admits the length") << true;
        QTest::newRow("the server sends no length") << false;
    }
    void aBodyLongerThanTheReleaseAnnouncedIsCutOff() {
        QFETCH(bool, announceLength);
        // Far more than announced, then silence: only a download that stops by itself ends before the time-out.
        FeedServer server;
        FeedRoute route;
        route.body = packageBytes(3 * 1024 * 1024);
        route.announceLength = announceLength;
        route.pieceSize = 64 * 1024;
        route.pauseMilliseconds = 2;
        route.stallAfter = 2 * 1024 * 1024;
        server.route("/p.zip", route);
        // The limits of 30 and 60 seconds lie beyond the 20 seconds the test waits, so neither of
        // them can be what ends the download.
        UpdateDownloader downloader(QStringLiteral("1.3.0"), 30, 60);
        const auto result = start(downloader, server.url("/p.zip"), m_folder, 100000);
        QTRY_COMPARE_WITH_TIMEOUT(result->completions, 1, 20000);
        QVERIFY(result->error);
        const auto error = thrown<UpdateError>([&] { std::rethrow_exception(result->error); });
        QVERIFY2(error, "not a size mismatch");
        QCOMPARE(error->kind(), UpdateError::Kind::sizeMismatch);
        QCOMPARE(error->expectedSize(), int64_t(100000));
        // The error reports more than the 100000 announced bytes, but progress must never have
        // shown more than that, so a caller's progress display cannot run past its end.
        QVERIFY(error->actualSize() > 100000);
        for (const auto& [received, expected] : result->progress)
            QVERIFY(received <= 100000);
        QVERIFY(entries(m_folder).isEmpty());
    }

    void aPackageOfUnknownSizeIsStillBounded() {
        // The release announced no size and the server claims 300 MB, then goes silent.
        FeedServer server;
        FeedRoute route;
        route.body = packageBytes(1000);
        route.announceLength = false;
        // With announceLength off, this hand-written header is the length the client sees. Only
        // 1000 bytes ever arrive, so the refusal must rest on the claimed 300000000, which exceeds
        // the limit of 268435456 bytes named in the message.
        route.headers = {"Content-Length: 300000000"};
        route.stallAfter = 1000;
        server.route("/p.zip", route);
        UpdateDownloader downloader(QStringLiteral("1.3.0"), 30, 60);
        const auto result = start(downloader, server.url("/p.zip"), m_folder);
        QTRY_COMPARE_WITH_TIMEOUT(result->completions, 1, 20000);
        QCOMPARE(downloadMessage(result->error), QStringLiteral("安装包超过了 268435456 字节的上限"));
        QVERIFY(entries(m_folder).isEmpty());
    }

    void cancelling() {
        FeedServer server;
        FeedRoute stalls;
        stalls.body = packageBytes(300000);
        stalls.stallAfter = 100000;
        server.route("/p.zip", stalls);

        UpdateDownloader early(QStringLiteral("1.3.0"));
        // Cancelling before the download starts is remembered: the later call completes as
        // cancelled and sends no request.
        early.cancel();
        auto result = start(early, server.url("/p.zip"), m_folder);
        QTRY_COMPARE(result->completions, 1);
        QCOMPARE(downloadMessage(result->error), QStringLiteral("<cancelled>"));
        QCOMPARE(server.requestsFor("/p.zip"), 0);
        QVERIFY(entries(m_folder).isEmpty());

        UpdateDownloader midway(QStringLiteral("1.3.0"));
        result = start(midway, server.url("/p.zip"), m_folder);
        // Waits until all the bytes before the stall have arrived, so that the cancel hits a
        // transfer with a partly written package.zip, whose existence is checked first.
        QTRY_VERIFY_WITH_TIMEOUT(!result->progress.isEmpty() && result->progress.last().first == 100000, 20000);
        QVERIFY(QFile::exists(QDir(m_folder).filePath(QStringLiteral("package.zip"))));
        midway.cancel();
        QTRY_COMPARE(result->completions, 1);
        QCOMPARE(downloadMessage(result->error), QStringLiteral("<cancelled>"));
        QVERIFY(entries(m_folder).isEmpty());
        // Cancelling again after completion must do nothing, so the count stays at 1.
        midway.cancel();
        QTest::qWait(100);
        QCOMPARE(result->completions, 1);
    }

    void refusesToFetchTheProgramInTheClear() {
        UpdateDownloader downloader(QStringLiteral("1.3.0"));
        const auto result = start(downloader, QUrl("http://example.org/p.zip"), m_folder);
        QTRY_COMPARE(result->completions, 1);
        QVERIFY(downloadMessage(result->error) != QStringLiteral("<unknown>"));
        QVERIFY(entries(m_folder).isEmpty());
    }

    void cacheLayout() {
        const QString identifier = QStringLiteral("org.corvane.Corvane");
        const QString updates = UpdateDownloader::updatesDirectory(identifier, m_caches.path());
        QCOMPARE(updates, m_caches.filePath(QStringLiteral("org.corvane.Corvane/Updates")));
        // Puts a file into the 1.4.0 folder made by init(), so that preparing 1.5.0 has to remove
        // a folder that is not empty.
        QFile(QDir(m_folder).filePath(QStringLiteral("package.zip"))).open(QIODevice::WriteOnly);

        const QString next = UpdateDownloader::prepareDirectory(identifier, QStringLiteral("1.5.0"), m_caches.path());
        QCOMPARE(entries(updates), QStringList{QStringLiteral("1.5.0")});
        QVERIFY(entries(next).isEmpty());
        // Qt reports the owner's rights and those of the current user separately. For a folder the
        // test itself created both sets appear, and no group or other rights may be added.
        const auto privateFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                                   QFile::WriteUser | QFile::ExeUser;
        QCOMPARE(QFile::permissions(next), privateFolder);
        QCOMPARE(QFile::permissions(updates), privateFolder);

        // Each slash becomes an underscore, so the version 2.0.0-a/../b names one folder directly
        // under Updates and cannot climb out of it.
        const QString slashed =
            UpdateDownloader::prepareDirectory(identifier, QStringLiteral("2.0.0-a/../b"), m_caches.path());
        QCOMPARE(slashed, QDir(updates).filePath(QStringLiteral("2.0.0-a_.._b")));

        UpdateDownloader::clearCache(identifier, m_caches.path());
        QVERIFY(!QFileInfo::exists(updates));
        // Clearing a cache that is already gone is allowed, and only Updates is removed, not the
        // identifier's folder around it.
        UpdateDownloader::clearCache(identifier, m_caches.path());
        QVERIFY(QFileInfo::exists(m_caches.filePath(identifier)));
    }

    void aLinkInPlaceOfTheCacheIsRemovedNotFollowed() {
        const QString identifier = QStringLiteral("org.corvane.Corvane");
        const QString updates = UpdateDownloader::updatesDirectory(identifier, m_caches.path());
        QTemporaryDir elsewhere;
        QFile kept(elsewhere.filePath(QStringLiteral("kept")));
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.close();
        // The real folder made by init() has to go first, because QFile::link does not replace
        // something that exists.
        QVERIFY(QDir(updates).removeRecursively());
        QVERIFY(QFile::link(elsewhere.path(), updates));
        UpdateDownloader::prepareDirectory(identifier, QStringLiteral("1.5.0"), m_caches.path());
        QVERIFY(!QFileInfo(updates).isSymLink());
        QVERIFY(QFile::exists(kept.fileName()));
        // By now Updates is a real folder again, so this confirms that clearing it leaves the
        // former link target alone.
        UpdateDownloader::clearCache(identifier, m_caches.path());
        QVERIFY(QFile::exists(kept.fileName()));
    }
};

QTEST_GUILESS_MAIN(UpdateDownloaderTest)
#include "UpdateDownloaderTest.moc"
