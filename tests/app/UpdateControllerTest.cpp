/*
 * Runs an UpdateController through download and installation against a FeedServer and a
 * ScriptedDesktop, with an install stage that only records what it was given. A test queues the
 * desktop's answers, starts the controller with present() or install(), then spins the event loop
 * until an alert or a termination request shows the outcome. The stage runs on a worker thread and
 * shares a StageRecord with the test, which also uses it to hold the stage or let it go. Failures
 * to be thrown must be set before makeController(), because the stage takes a copy of them there.
 */
#include "UpdateController.h"

#include "FeedServer.h"
#include "ScriptedDesktop.h"
#include "update/UpdateDownloader.h"
#include "update/UpdateError.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>

using namespace corvane;

namespace {

const QString identifier = QStringLiteral("org.corvane.Corvane");

QByteArray packageBytes() {
    // The length must equal the size that update() announces for the package.
    QByteArray bytes(300000, '\0');
    // Neighbouring bytes differ by 13 and values wrap at 256 (1, 14, 27 and so on, with index 20
    // giving 261, stored as 5), so pieces lost or shifted by less than 256 bytes show up in a
    // comparison.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 13 + 1);
    return bytes;
}

// What the install stage saw, filled from its worker thread.
struct StageRecord {
    // Raised after the other fields are filled and before a scripted failure is thrown, so a
    // failing run counts too.
    std::atomic<int> calls = 0;
    QByteArray package;
    bool windowsOpen = false;
    InstallRequest request;
    // While hold is set the stage waits, once entered, before it does anything.
    std::atomic<bool> entered = false;
    // Whoever sets this must clear it again, or the worker never leaves its waiting loop.
    std::atomic<bool> hold = false;
};

// Runs the application's event loop and asks it to quit from there, as the status menu's quit does. Gives 0
// when the quit went through; when it was refused, the loop runs on until finished() holds (or a bound is
// reached) and gives 1. afterQuit runs in a later pass of the loop than the quit.
int quitFromTheEventLoop(const std::function<void()>& afterQuit, const std::function<bool()>& finished) {
    // quit() has no effect before exec() is running, so it is put off to the loop's first pass.
    QTimer::singleShot(0, qApp, [afterQuit] {
        QCoreApplication::quit();
        QMetaObject::invokeMethod(qApp, afterQuit, Qt::QueuedConnection);
    });
    // The bound of 20 seconds also ends in exit(1), so a result of 1 does not prove that
    // finished() held; the caller has to check that itself.
    QElapsedTimer bound;
    bound.start();
    QTimer poll;
    poll.setInterval(10);
    // The lambda refers to locals of this function. That holds because poll, and the connection
    // with it, is destroyed on return.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (finished() || bound.hasExpired(20000))
            QCoreApplication::exit(1);
    });
    poll.start();
    return QCoreApplication::exec();
}

} // namespace

// Qt Test uses one object for all tests, so members carry over unless init() resets them. The
// temporary directory, the server's routes and its request counts are not reset.
class UpdateControllerTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    ScriptedDesktop m_desktop;
    FeedServer m_server;
    bool m_windowsOpen = false;
    // The controller's busy reports in order: a failed run leaves true, false, while a successful
    // one leaves only true.
    QList<bool> m_busy;
    // Empty means that no team was found, and install() then does nothing.
    std::optional<QString> m_team = QStringLiteral("team");
    // Shared because the stage's function keeps its own reference, which stays valid when init()
    // replaces the record for the next test.
    std::shared_ptr<StageRecord> m_stage;
    // What the install stage does after recording: nothing, or throw this.
    std::exception_ptr m_stageFailure;

    QString caches() const { return m_dir.filePath(QStringLiteral("caches")); }
    // Asks the downloader itself for the path, so the checks look where the controller's download
    // is written.
    QString updates() const { return UpdateDownloader::updatesDirectory(identifier, caches()); }
    QString target() const { return m_dir.filePath(QStringLiteral("apps/Corvane.app")); }

    // m_stage and m_stageFailure are copied here, so assigning them later does not affect this
    // controller. m_team and m_windowsOpen are read through this on each call, so a test can
    // change them while an update runs.
    std::unique_ptr<UpdateController> makeController(double idleTimeout = 60) {
        UpdateControllerEnvironment environment;
        // The bundle directory has to exist: canonicalFilePath() gives an empty string for a
        // missing path, and a test compares the request's target with it.
        QDir().mkpath(target());
        environment.bundle = AppBundle{target(),
                                       {{QStringLiteral("CFBundleIdentifier"), identifier},
                                        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.3.0")}}};
        environment.cachesDirectory = caches();
        environment.teamIdentifier = [this](const AppBundle&) { return m_team; };
        environment.idleTimeout = idleTimeout;
        auto record = m_stage;
        auto failure = m_stageFailure;
        environment.installDownloadedPackage = [record, failure](const InstallRequest& request,
                                                                 const std::function<void(InstallStep)>& progress) {
            // Set before the wait, so a test can tell that the stage has been entered while it is
            // still held.
            record->entered = true;
            while (record->hold)
                QThread::msleep(1);
            // The package is read here, inside the stage, because after a failure the updates
            // directory is gone.
            QFile file(request.packagePath);
            if (file.open(QIODevice::ReadOnly))
                record->package = file.readAll();
            record->request = request;
            record->windowsOpen = request.windowsOpen();
            progress(InstallStep::verify);
            record->calls++;
            // Throwing is how the stage reports failure to the controller; a null pointer means
            // success.
            if (failure)
                std::rethrow_exception(failure);
        };
        return std::make_unique<UpdateController>(
            m_desktop, QStringLiteral("1.3.0"), environment, [this] { return m_windowsOpen; },
            [this](bool busy) { m_busy.append(busy); });
    }

    AvailableUpdate update(const QString& path) const {
        return AvailableUpdate{QStringLiteral("1.4.0"),
                               QUrl("https://example.org/o/r/releases/tag/v1.4.0"),
                               {},
                               UpdatePackage{m_server.url(path), 300000, std::nullopt}};
    }

private slots:
    // Qt Test calls this before each test and, for data-driven tests, before each row.
    void init() {
        m_desktop = ScriptedDesktop();
        m_windowsOpen = false;
        m_busy.clear();
        m_team = QStringLiteral("team");
        m_stage = std::make_shared<StageRecord>();
        m_stageFailure = nullptr;
        // Pieces of 50000 divide the 300000 bytes into six, so the download is not a single write.
        FeedRoute package;
        package.body = packageBytes();
        package.pieceSize = 50000;
        package.pauseMilliseconds = 5;
        m_server.route("/Corvane-1.4.0.zip", package);
    }

    void downloadsThenHandsThePackageToTheInstallStage() {
        const auto controller = makeController();
        const AvailableUpdate offer = update("/Corvane-1.4.0.zip");
        // The answer is queued first because the offer is answered inside present(): the checks
        // below it run without a pass of the event loop.
        m_desktop.answer(firstButton);
        controller->present(offer);
        QVERIFY(controller->isBusy());
        QVERIFY(controller->panel());
        QCOMPARE(controller->panel()->label()->text(), QStringLiteral("正在下载 1.4.0…"));
        QVERIFY(controller->panel()->cancelButton()->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(m_desktop.terminations, 1, 20000);
        QCOMPARE(m_stage->calls.load(), 1);
        QCOMPARE(m_stage->package, packageBytes());
        // The temporary directory may lie behind a symbolic link, so the canonical path is
        // compared and not target() as built.
        QCOMPARE(m_stage->request.target, QFileInfo(target()).canonicalFilePath());
        QCOMPARE(m_stage->request.bundleIdentifier, identifier);
        QCOMPARE(m_stage->request.teamIdentifier, QStringLiteral("team"));
        QCOMPARE(m_stage->request.versionDirectory, QDir(updates()).filePath(QStringLiteral("1.4.0")));
        QVERIFY(!m_stage->windowsOpen);
        // The step reached the panel, which no longer offers to cancel.
        QCOMPARE(controller->panel()->label()->text(), QStringLiteral("正在审验…"));
        QVERIFY(!controller->panel()->cancelButton()->isEnabled());
        // A maximum of 0, with the minimum also 0, makes QProgressBar show activity without a
        // percentage.
        QCOMPARE(controller->panel()->bar()->maximum(), 0);
        // A visible panel would refuse to close and with it the quit: the old program would stay.
        QVERIFY(!controller->panel()->isVisible());
        // No false follows: the controller stays busy up to the termination it asked for.
        QCOMPARE(m_busy, QList<bool>{true});
        QVERIFY(m_desktop.unexpected.isEmpty());
    }

    void aFailedStageExplainsAndClearsTheCache() {
        m_stageFailure = std::make_exception_ptr(UpdateError::digestMismatch());
        const auto controller = makeController();
        // In the failure alert the first button is the one that opens the release page.
        m_desktop.answer(firstButton);
        controller->install(update("/Corvane-1.4.0.zip"), *update("/Corvane-1.4.0.zip").package, target());
        QTRY_COMPARE_WITH_TIMEOUT(m_desktop.alerts.size(), 1, 20000);
        const Alert alert = m_desktop.alerts[0];
        QCOMPARE(alert.message, QStringLiteral("更新没有完成"));
        QCOMPARE(alert.style, AlertStyle::warning);
        QCOMPARE(alert.buttons, (QStringList{"查看发布页面", "好"}));
        QCOMPARE(alert.informative, UpdateError::digestMismatch().description() +
                                        QStringLiteral("\n\nCorvane 没有做任何改动，你仍在使用 1.3.0。\n\n"
                                                       "可以在发布页面用浏览器下载，然后运行 install.sh 安装。"));
        QCOMPARE(m_desktop.openedURLs, QList<QUrl>{QUrl("https://example.org/o/r/releases/tag/v1.4.0")});
        // Checked without waiting, so the clean-up must be done by the time the alert is seen.
        QVERIFY(!QFileInfo::exists(updates()));
        QVERIFY(!controller->isBusy());
        QVERIFY(!controller->panel());
        QCOMPARE(m_busy, (QList<bool>{true, false}));
        QCOMPARE(m_desktop.terminations, 0);
    }

    void theInstallStageAsksAgainForOpenWindows() {
        // A window opened during the download: the stage learns of it from its worker thread.
        m_stageFailure = std::make_exception_ptr(UpdateError::windowsOpen());
        const auto controller = makeController();
        m_desktop.answer(secondButton);
        controller->install(update("/Corvane-1.4.0.zip"), *update("/Corvane-1.4.0.zip").package, target());
        // Changed only after install() has returned, because install() itself refuses while a
        // window is open.
        m_windowsOpen = true;
        QTRY_COMPARE_WITH_TIMEOUT(m_desktop.alerts.size(), 1, 20000);
        QVERIFY(m_stage->windowsOpen);
        QVERIFY(m_desktop.alerts[0].informative.startsWith(UpdateError::windowsOpen().description()));
        QVERIFY(!m_desktop.alerts[0].informative.contains(QStringLiteral("install.sh")));
    }

    void anInstallationThatCouldNotUndoSaysWhereTheOldBundleIs_data() {
        QTest::addColumn<bool>("restored");
        QTest::newRow("put back") << true;
        QTest::newRow("left in the Trash") << false;
    }

    void anInstallationThatCouldNotUndoSaysWhereTheOldBundleIs() {
        QFETCH(bool, restored);
        // The alert must start with the inner error's description, not with the InstallFailure
        // around it.
        m_stageFailure = std::make_exception_ptr(
            InstallFailure(InstallStep::moveNew, std::make_exception_ptr(UpdateError::fileOperation("busy")), restored,
                           QStringLiteral("/trash/files/Corvane.app")));
        const auto controller = makeController();
        m_desktop.answer(secondButton);
        controller->install(update("/Corvane-1.4.0.zip"), *update("/Corvane-1.4.0.zip").package, target());
        QTRY_COMPARE_WITH_TIMEOUT(m_desktop.alerts.size(), 1, 20000);
        const QString text = m_desktop.alerts[0].informative;
        QVERIFY(text.startsWith(UpdateError::fileOperation("busy").description()));
        // One comparison covers both rows: the path must be absent when restored is true and
        // present when it is false.
        QCOMPARE(text.contains(QStringLiteral("/trash/files/Corvane.app")), !restored);
    }

    void aFailedDownloadNeverReachesTheInstallStage() {
        const auto controller = makeController();
        m_desktop.answer(secondButton);
        // No route is registered for this path, hence the 404.
        controller->install(update("/missing.zip"), *update("/missing.zip").package, target());
        QTRY_COMPARE_WITH_TIMEOUT(m_desktop.alerts.size(), 1, 20000);
        QVERIFY(m_desktop.alerts[0].informative.startsWith(QStringLiteral("下载失败：HTTP 404\n\n")));
        QVERIFY(m_desktop.alerts[0].informative.endsWith(QStringLiteral("然后运行 install.sh 安装。")));
        QCOMPARE(m_stage->calls.load(), 0);
        QVERIFY(m_desktop.openedURLs.isEmpty());
        QVERIFY(!QFileInfo::exists(updates()));
    }

    void cancellingTheDownloadEndsSilently() {
        FeedRoute stalls;
        stalls.body = packageBytes();
        // The server stops after 1000 of 300000 bytes, which keeps the download unfinished until
        // the test cancels it.
        stalls.stallAfter = 1000;
        stalls.announceLength = false;
        m_server.route("/stalls.zip", stalls);
        const auto controller = makeController();
        controller->install(update("/stalls.zip"), *update("/stalls.zip").package, target());
        QTRY_VERIFY_WITH_TIMEOUT(!controller->panel()->detail()->text().isEmpty(), 20000);
        // The server sent no length: the size the release announced is the total.
        QVERIFY(controller->panel()->detail()->text().contains(QStringLiteral(" / ")));
        // Shows that there was something to delete; otherwise the check for a missing directory
        // below would prove nothing.
        QVERIFY(QFileInfo::exists(QDir(updates()).filePath(QStringLiteral("1.4.0/package.zip"))));
        controller->panel()->cancelButton()->click();
        QTRY_VERIFY(!controller->isBusy());
        QVERIFY(!controller->panel());
        QVERIFY(m_desktop.alerts.isEmpty());
        QVERIFY(!QFileInfo::exists(updates()));
        QCOMPARE(m_stage->calls.load(), 0);
    }

    // finished never holds in this test, so a refused quit would run into the 20-second bound and
    // give 1 instead of 0.
    void quittingDuringTheDownloadCancelsItAndQuits() {
        FeedRoute stalls;
        stalls.body = packageBytes();
        stalls.stallAfter = 1000;
        m_server.route("/stalls.zip", stalls);
        const auto controller = makeController();
        controller->install(update("/stalls.zip"), *update("/stalls.zip").package, target());
        const QString package = QDir(updates()).filePath(QStringLiteral("1.4.0/package.zip"));
        QTRY_VERIFY_WITH_TIMEOUT(!controller->panel()->detail()->text().isEmpty(), 20000);
        QVERIFY(QFileInfo::exists(package));
        // One quit is enough: the panel cancels the download as it closes instead of refusing.
        QCOMPARE(quitFromTheEventLoop([] {}, [] { return false; }), 0);
        // Nothing is left even though the program ends before the download's completion arrives.
        QVERIFY(!QFileInfo::exists(updates()));
        // Spins the loop again so that the completion can still arrive; it must not raise an
        // alert.
        QTRY_VERIFY(!controller->isBusy());
        QVERIFY(m_desktop.alerts.isEmpty());
        QCOMPARE(m_stage->calls.load(), 0);
    }

    void quittingDuringTheInstallStageWaitsForItsEnd() {
        m_stage->hold = true;
        const auto controller = makeController();
        controller->install(update("/Corvane-1.4.0.zip"), *update("/Corvane-1.4.0.zip").package, target());
        // Asked before the stage has reported any step: it already touches bundles and must not be cut off.
        QTRY_VERIFY_WITH_TIMEOUT(m_stage->entered, 20000);
        // The hold is lifted only in a pass after the quit, so the quit is decided while the stage
        // is still running. The stage then ends, the controller asks for termination, and that
        // ends the loop with 1.
        const int result =
            quitFromTheEventLoop([this] { m_stage->hold = false; }, [this] { return m_desktop.terminations > 0; });
        // Needed if the quit went through and the loop ended before the callback ran: the worker
        // would otherwise wait forever.
        m_stage->hold = false;
        QCOMPARE(result, 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_desktop.terminations, 1, 20000);
        QCOMPARE(m_stage->calls.load(), 1);
        QVERIFY(m_desktop.alerts.isEmpty());
    }

    void nothingIsDownloadedWhileAWindowIsOpenOrByADevelopmentBuild() {
        // The server keeps counting across tests, so only the difference matters.
        const int before = m_server.requestsFor("/Corvane-1.4.0.zip");
        m_windowsOpen = true;
        auto controller = makeController();
        controller->install(update("/Corvane-1.4.0.zip"), *update("/Corvane-1.4.0.zip").package, target());
        QCOMPARE(m_desktop.alerts.size(), 1);
        QCOMPARE(m_desktop.alerts[0].message, QStringLiteral("请先关闭 Corvane 打开的窗口，再安装更新。"));
        QVERIFY(!controller->isBusy());

        // With the window closed again, the missing team is the only thing left to stop the
        // installation.
        m_windowsOpen = false;
        m_team.reset();
        controller = makeController();
        controller->install(update("/Corvane-1.4.0.zip"), *update("/Corvane-1.4.0.zip").package, target());
        QVERIFY(!controller->isBusy());
        // A request sent by mistake would need the event loop to run before the server could count
        // it.
        QTest::qWait(100);
        QCOMPARE(m_server.requestsFor("/Corvane-1.4.0.zip"), before);
        QCOMPARE(m_stage->calls.load(), 0);
        // Still the one alert from the open window: the refusal for the missing team is silent.
        QCOMPARE(m_desktop.alerts.size(), 1);
    }

    void theNoticeAfterAnUpdate_data() {
        QTest::addColumn<bool>("hotkeysEnabled");
        QTest::addColumn<bool>("canType");
        QTest::addColumn<bool>("explains");
        // The explanation is expected only when hot keys are on and typing is not possible.
        QTest::newRow("hot keys that type") << true << true << false;
        QTest::newRow("hot keys that can only copy") << true << false << true;
        QTest::newRow("no hot keys") << false << false << false;
    }
    void theNoticeAfterAnUpdate() {
        QFETCH(bool, hotkeysEnabled);
        QFETCH(bool, canType);
        QFETCH(bool, explains);
        // Here the second button opens the release page, unlike in the failure alert.
        m_desktop.answer(secondButton);
        UpdateController::showUpdatedNotice(m_desktop, QStringLiteral("1.4.0"), hotkeysEnabled, canType);
        QCOMPARE(m_desktop.alerts.size(), 1);
        QCOMPARE(m_desktop.alerts[0].message, QStringLiteral("已更新到 Corvane 1.4.0"));
        QCOMPARE(m_desktop.alerts[0].buttons, (QStringList{"好", "查看更新内容"}));
        QCOMPARE(m_desktop.alerts[0].informative.contains(QStringLiteral("XTest")), explains);
        QCOMPARE(m_desktop.openedURLs.size(), 1);
        QVERIFY(m_desktop.openedURLs[0].toString().endsWith(QStringLiteral("/releases/tag/v1.4.0")));
    }
};

// Supplies main(), which creates the application object and runs the private slots. The moc
// include after it is needed because a Q_OBJECT class is defined in a source file.
QTEST_MAIN(UpdateControllerTest)
#include "UpdateControllerTest.moc"
