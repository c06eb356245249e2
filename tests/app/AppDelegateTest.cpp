/*
 * Drives the start of AppDelegate and its opening of the account store against a scripted desktop,
 * with temporary folders for the runtime and data directories. A test first lays down the files,
 * lock record or keyring state it needs and queues the answers to the alerts it expects. It then
 * starts the delegate, or opens the store directly, and reads from the desktop which alerts, links
 * and terminations came of it. The fixtures are shared by the tests, so init renews the desktop,
 * and cleanup ends the helper process and empties the folders.
 */
#include "AppDelegate.h"
#include "MemorySecretItems.h"
#include "ScriptedDesktop.h"
#include "StatusMenuController.h"
#include "accounts/AccountStore.h"
#include "storage/AccountsMarker.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

namespace {

// Also the base name of the running-copy record, which is org.corvane.Corvane.lock in the runtime
// folder.
const QString identifier = QStringLiteral("org.corvane.Corvane");
// Reaches the delegate through CVLegacyBundleIdentifier; a live record under this name must stop
// the start too.
const QString legacyIdentifier = QStringLiteral("org.example.OldCorvane");

} // namespace

class AppDelegateTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_runtime;
    QTemporaryDir m_data;
    ScriptedDesktop m_desktop;
    // A member rather than a local of pretendRunning, because the process has to keep its lock
    // until cleanup kills it.
    QProcess m_otherCopy;

    // The default path matters to anotherCopyStopsTheStart, where a running copy with this same
    // path makes the start quit without an alert.
    AppBundle bundle(const QString& path = QStringLiteral("/opt/Corvane.app")) const {
        return AppBundle{path, QVariantMap{{QStringLiteral("CFBundleIdentifier"), identifier},
                                           {QStringLiteral("CVLegacyBundleIdentifier"), legacyIdentifier}}};
    }

    // With items the environment gets a keyring service name and reads the accounts from those
    // items; without them it gets neither, and the accounts live in accounts.json.
    std::unique_ptr<AppDelegate> makeDelegate(const AppBundle& appBundle,
                                              std::shared_ptr<MemorySecretItems> items = nullptr,
                                              UpdateLaunchArguments update = {}) {
        auto delegate = std::make_unique<AppDelegate>(m_desktop, appBundle, update,
                                                      std::make_unique<RunningCopies>(m_runtime.path()));
        const QString dataDirectory = m_data.filePath(QStringLiteral("Corvane"));
        // Captured by value, since the function runs after this helper has returned, either within
        // start or when a test calls it directly.
        delegate->makeEnvironment = [dataDirectory, items] {
            return AppEnvironment(dataDirectory, std::nullopt, AppEnvironment::standardDefaults(),
                                  items ? std::optional(QStringLiteral("org.corvane.test")) : std::nullopt, items);
        };
        return delegate;
    }

    // Another live process holds identifier, as a running copy does: its locked record.
    void pretendRunning(const QString& holder, const QString& bundlePath) {
        const QString path = QDir(m_runtime.path()).filePath(holder + QStringLiteral(".lock"));
        // With -o, flock closes the lock's descriptor in the command it runs, so flock itself
        // holds the lock and not sleep. The process id written below is therefore the holder's,
        // and killing m_otherCopy releases the lock. The lock lasts 60 seconds at most, which the
        // test has to stay within.
        m_otherCopy.start(QStringLiteral("flock"), {QStringLiteral("-x"), QStringLiteral("-o"), path,
                                                    QStringLiteral("sleep"), QStringLiteral("60")});
        QVERIFY(m_otherCopy.waitForStarted());
        // A started process has not necessarily created the file yet, so this waits for flock to
        // do so.
        QTRY_VERIFY(QFile::exists(path));
        QFile record(path);
        // The lock is advisory and does not block this write. The file is rewritten in place
        // because a replacement would be a new file without the lock.
        QVERIFY(record.open(QIODevice::WriteOnly | QIODevice::Truncate));
        record.write(QJsonDocument(QJsonObject{{QStringLiteral("pid"), m_otherCopy.processId()},
                                               {QStringLiteral("bundlePath"), bundlePath}})
                         .toJson());
        record.close();
        // The file can exist before the lock is taken, so the helper returns only once a lookup
        // sees a running copy.
        QTRY_VERIFY(RunningCopies(m_runtime.path()).find(holder));
    }

private slots:
    void init() {
        QVERIFY(m_runtime.isValid() && m_data.isValid());
        // One test object runs all the functions, so alerts, counts and unused answers would
        // otherwise carry over to the next one.
        m_desktop = ScriptedDesktop();
    }

    void cleanup() {
        // Waiting matters: the lock is released only when the process has ended, and the next test
        // may claim the same identifier.
        if (m_otherCopy.state() != QProcess::NotRunning) {
            m_otherCopy.kill();
            m_otherCopy.waitForFinished();
        }
        // Takes plain files only; a test that puts a folder here has to remove it itself.
        for (const QString& name : QDir(m_runtime.path()).entryList(QDir::Files))
            QFile::remove(QDir(m_runtime.path()).filePath(name));
        QDir(m_data.filePath(QStringLiteral("Corvane"))).removeRecursively();
        // Comes last because a failed check returns at once, which would skip the clearing above.
        QVERIFY2(m_desktop.unexpected.isEmpty(), qPrintable(m_desktop.unexpected.join(u'\n')));
    }

    void startOpensTheDataAndTheMenuAndClaimsTheIdentifier() {
        const auto delegate = makeDelegate(bundle());
        delegate->start();
        QVERIFY(delegate->statusMenuController());
        QCOMPARE(m_desktop.terminations, 0);
        // The folder alone is enough here; accounts.json need not have been written by a start
        // with no accounts.
        QVERIFY(QFile::exists(m_data.filePath(QStringLiteral("Corvane/accounts.json"))) ||
                QDir(m_data.filePath(QStringLiteral("Corvane"))).exists());
        // A second delegate now finds this process as the running copy only from another process.
        const RunningCopies copies(m_runtime.path());
        QVERIFY(!copies.find(identifier)); // this process itself does not count
        // The lookup leaves this process out, so the claim is shown by the record file instead.
        QVERIFY(QFile::exists(QDir(m_runtime.path()).filePath(identifier + QStringLiteral(".lock"))));
    }

    void afterAnUpdateTheNoticeFollowsTheStartAndTheCacheGoes() {
        QTemporaryDir caches;
        // Moves the cache location into a temporary folder. It is set before the start, so that
        // the delegate clears the leftover package made below and not the user's own cache.
        qputenv("XDG_CACHE_HOME", caches.path().toUtf8());
        const QString leftOver = caches.filePath(identifier + QStringLiteral("/Updates/1.4.0/package.zip"));
        QVERIFY(QDir().mkpath(QFileInfo(leftOver).absolutePath()));
        QFile(leftOver).open(QIODevice::WriteOnly);

        AppBundle updated = bundle();
        updated.info.insert(QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.4"));
        // The launch arguments carry 1.3.0 while the bundle is at 1.4, the state right after an
        // update.
        const auto delegate =
            makeDelegate(updated, nullptr, UpdateLaunchArguments(std::nullopt, QStringLiteral("1.3.0")));
        // Queued before the start although the notice comes later, so that the answer is ready
        // whenever the alert appears.
        m_desktop.answer(firstButton);
        delegate->start();
        QVERIFY(delegate->statusMenuController());
        QVERIFY(!QFileInfo::exists(caches.filePath(identifier + QStringLiteral("/Updates"))));
        // Shown once the start has returned.
        QVERIFY(m_desktop.alerts.isEmpty());
        // The macro runs the event loop while it waits, which gives the deferred notice its chance
        // to appear.
        QTRY_COMPARE(m_desktop.alerts.size(), 1);
        // The bundle says 1.4 and the notice 1.4.0, so the version is expected with all three
        // parts.
        QCOMPARE(m_desktop.alerts[0].message, QStringLiteral("已更新到 Corvane 1.4.0"));
        qunsetenv("XDG_CACHE_HOME");
    }

    void anotherCopyStopsTheStart_data() {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<QString>("runningPath");
        // Holds one of three things: empty for no alert at all, a dash for an alert that names no
        // path, or else the exact last line of the alert.
        QTest::addColumn<QString>("pathLine");
        QTest::newRow("the same bundle quits silently")
            << identifier << QStringLiteral("/opt/Corvane.app") << QString();
        QTest::newRow("another bundle is named") << identifier << QStringLiteral("/home/u/Corvane.app")
                                                 << QStringLiteral("正在运行的是：/home/u/Corvane.app");
        QTest::newRow("a translocated bundle is not named")
            << identifier << QStringLiteral("/private/AppTranslocation/X/Corvane.app") << QStringLiteral("-");
        // The record lies under the legacy identifier, so this row fails if the delegate looks up
        // its own identifier only.
        QTest::newRow("the earlier generation counts as a running copy")
            << legacyIdentifier << QStringLiteral("/opt/Old.app") << QStringLiteral("正在运行的是：/opt/Old.app");
    }

    void anotherCopyStopsTheStart() {
        QFETCH(QString, holder);
        QFETCH(QString, runningPath);
        QFETCH(QString, pathLine);
        pretendRunning(holder, runningPath);
        if (!pathLine.isEmpty())
            m_desktop.answer(firstButton);
        const auto delegate = makeDelegate(bundle());
        delegate->start();
        QVERIFY(!delegate->statusMenuController());
        QCOMPARE(m_desktop.terminations, 1);
        // The search for a running copy has to come before the data is opened, so not even the
        // data folder may exist.
        QVERIFY(!QDir(m_data.filePath(QStringLiteral("Corvane"))).exists());
        if (pathLine.isEmpty()) {
            QVERIFY(m_desktop.alerts.isEmpty());
            return;
        }
        QCOMPARE(m_desktop.alerts.size(), 1);
        const Alert& alert = m_desktop.alerts.first();
        QCOMPARE(alert.message, QStringLiteral("Corvane 已经在运行"));
        QVERIFY(alert.informative.startsWith(QStringLiteral("请使用托盘里正在运行的那一份。")));
        if (pathLine == QLatin1String("-"))
            QVERIFY(!alert.informative.contains(QStringLiteral("正在运行的是")));
        else
            QVERIFY(alert.informative.endsWith(QStringLiteral("\n\n") + pathLine));
    }

    void aMissingItemWithoutOldDataOffersAnEmptyStartAndHelp() {
        auto items = std::make_shared<MemorySecretItems>();
        QDir().mkpath(m_data.filePath(QStringLiteral("Corvane")));
        // The marker says that the accounts are in the keyring, while items is empty. Its second
        // argument is empty, so there is no old file to migrate from and the alert has no button
        // for that.
        AccountsMarker(QStringLiteral("org.corvane.test"), std::nullopt, QDateTime::currentDateTimeUtc())
            .write(m_data.filePath(QStringLiteral("Corvane")));
        const auto delegate = makeDelegate(bundle(), items);
        m_desktop.answer(secondButton); // 查看帮助
        delegate->start();
        QVERIFY(!delegate->statusMenuController());
        // Choosing help also ends the start: the link is opened and the program terminates without
        // asking again.
        QCOMPARE(m_desktop.terminations, 1);
        const Alert& alert = m_desktop.alerts.first();
        QCOMPARE(alert.style, AlertStyle::critical);
        QCOMPARE(alert.message, QStringLiteral("密钥环里找不到账号数据"));
        QCOMPARE(alert.buttons,
                 (QStringList{QStringLiteral("从空列表开始"), QStringLiteral("查看帮助"), QStringLiteral("退出")}));
        QVERIFY(alert.informative.endsWith(QStringLiteral("\n\nCorvane 没有改动任何数据。")));
        QCOMPARE(m_desktop.openedURLs.size(), 1);
        QCOMPARE(m_desktop.openedURLs.first().fragment(), QStringLiteral("corvane-无法读取数据时"));
        // Neither the alert nor the help button may write a new, empty item to the keyring.
        QVERIFY(items->secrets.isEmpty());
    }

    void startingEmptyAfterAMissingItemOpensAnEmptyList() {
        auto items = std::make_shared<MemorySecretItems>();
        QDir().mkpath(m_data.filePath(QStringLiteral("Corvane")));
        AccountsMarker(QStringLiteral("org.corvane.test"), std::nullopt, QDateTime::currentDateTimeUtc())
            .write(m_data.filePath(QStringLiteral("Corvane")));
        const auto delegate = makeDelegate(bundle(), items);
        // Same state as in the test before, but the first button lets the start go on with an
        // empty list.
        m_desktop.answer(firstButton);
        delegate->start();
        QVERIFY(delegate->statusMenuController());
        QCOMPARE(m_desktop.alerts.size(), 1);
    }

    void recoveryButtonsFollowTheError_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("buttons");
        // A retry is expected where the outcome can change, as when a keyring gets unlocked.
        // Contents that are unreadable or in a newer format would be the same on a second read.
        const QStringList retry{QStringLiteral("重试"), QStringLiteral("查看帮助"), QStringLiteral("退出")};
        const QStringList none{QStringLiteral("查看帮助"), QStringLiteral("退出")};
        QTest::newRow("an unreadable item offers no retry") << int(KeychainError::Kind::unreadable) << none;
        QTest::newRow("a locked keyring offers a retry") << int(KeychainError::Kind::locked) << retry;
        QTest::newRow("a failed call offers a retry") << int(KeychainError::Kind::failed) << retry;
        QTest::newRow("a refused access offers a retry") << int(KeychainError::Kind::denied) << retry;
        QTest::newRow("a newer format offers no retry") << int(KeychainError::Kind::newerFormat) << none;
    }

    void recoveryButtonsFollowTheError() {
        QFETCH(int, kind);
        QFETCH(QStringList, buttons);
        const auto error = [kind] {
            switch (KeychainError::Kind(kind)) {
            case KeychainError::Kind::unreadable:
                return KeychainError::unreadable();
            case KeychainError::Kind::locked:
                return KeychainError::locked();
            case KeychainError::Kind::denied:
                return KeychainError::denied();
            case KeychainError::Kind::newerFormat:
                return KeychainError::newerFormat(3);
            default:
                return KeychainError::failed(-1);
            }
        }();
        auto items = std::make_shared<MemorySecretItems>();
        items->readError = error;
        const auto delegate = makeDelegate(bundle(), items);
        // Quit from whatever is offered: the last button.
        m_desktop.answer(firstButton + int(buttons.size()) - 1);
        // Calls the opening step directly, without start, so no running-copy check takes part and
        // the result tells whether a store was opened.
        QVERIFY(!delegate->openAccountStore(delegate->makeEnvironment()));
        QCOMPARE(m_desktop.alerts.size(), 1);
        QCOMPARE(m_desktop.alerts.first().message, QStringLiteral("无法读取密钥环里的账号"));
        QCOMPARE(m_desktop.alerts.first().buttons, buttons);
        QVERIFY(m_desktop.alerts.first().informative.startsWith(error.description()));
        QVERIFY(m_desktop.openedURLs.isEmpty());
    }

    void retryingAfterTheKeyringIsUnlockedOpensTheStore() {
        auto items = std::make_shared<MemorySecretItems>();
        items->readError = KeychainError::locked();
        const auto delegate = makeDelegate(bundle(), items);
        // The function runs when the alert is shown, after the first read has failed, so the error
        // is gone by the time the first button, retry, leads to a second read.
        m_desktop.answerWith([items](const Alert&) {
            items->readError.reset(); // the user unlocked it meanwhile
            return AlertAnswer{firstButton, {}, false};
        });
        QVERIFY(delegate->openAccountStore(delegate->makeEnvironment()));
        // A second alert would mean that the retry had failed again.
        QCOMPARE(m_desktop.alerts.size(), 1);
    }

    void aFailedRemigrationSaysSoAndAsksAgain() {
        auto items = std::make_shared<MemorySecretItems>();
        const QString directory = m_data.filePath(QStringLiteral("Corvane"));
        QDir().mkpath(directory);
        // Unlike in the tests above, the marker names an old file, which puts the button for
        // migrating again first.
        AccountsMarker(QStringLiteral("org.corvane.test"), QStringLiteral("accounts.json"),
                       QDateTime::currentDateTimeUtc())
            .write(directory);
        QFile old(QDir(directory).filePath(QStringLiteral("accounts.json")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("not json");
        old.close();
        const auto delegate = makeDelegate(bundle(), items);
        // The answers are used in this order: migrating fails on the broken file, the failure is
        // acknowledged, and the first question returns and is answered with quit.
        m_desktop.answer(firstButton); // 从 accounts.json 重新迁移
        m_desktop.answer(firstButton); // 好
        m_desktop.answer(thirdButton); // 退出
        QVERIFY(!delegate->openAccountStore(delegate->makeEnvironment()));
        QCOMPARE(m_desktop.alerts.size(), 3);
        QCOMPARE(m_desktop.alerts[0].buttons.first(), QStringLiteral("从 accounts.json 重新迁移"));
        QCOMPARE(m_desktop.alerts[1].message, QStringLiteral("没有完成"));
        QCOMPARE(m_desktop.alerts[1].style, AlertStyle::warning);
        QCOMPARE(m_desktop.alerts[2].message, QStringLiteral("密钥环里找不到账号数据"));
        // The file object is closed, so the size comes from the file on disk: 8 bytes, the length
        // of the text written above.
        QCOMPARE(old.size(), qint64(8)); // never touched
    }

    void aRecordThatCannotBeWrittenStopsTheStartWithAnAlert() {
        // Where the running-copy record belongs there is a folder.
        const QString record = QDir(m_runtime.path()).filePath(identifier + QStringLiteral(".lock"));
        // A folder under the record's name cannot be opened as a file for writing, so claiming the
        // identifier fails.
        QVERIFY(QDir().mkpath(record));
        m_desktop.answer(firstButton);
        const auto delegate = makeDelegate(bundle());
        delegate->start();
        // Removed before the checks, since a failing check returns at once and cleanup deletes
        // plain files only.
        QDir(record).removeRecursively();
        QVERIFY(!delegate->statusMenuController());
        QCOMPARE(m_desktop.terminations, 1);
        QCOMPARE(m_desktop.alerts.size(), 1);
        QCOMPARE(m_desktop.alerts.first().style, AlertStyle::critical);
        QCOMPARE(m_desktop.alerts.first().message, QStringLiteral("Corvane 无法启动"));
        QVERIFY2(m_desktop.alerts.first().informative.contains(identifier + QStringLiteral(".lock")),
                 qPrintable(m_desktop.alerts.first().informative));
    }

    void anUnreadableAccountsFileStopsTheStartAndCanBeShown() {
        const QString directory = m_data.filePath(QStringLiteral("Corvane"));
        QDir().mkpath(directory);
        const QString path = QDir(directory).filePath(QStringLiteral("accounts.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{broken");
        file.close();
        const auto delegate = makeDelegate(bundle());
        // The second button here reveals the file and then quits, so one answer is enough.
        m_desktop.answer(secondButton); // 在文件管理器中显示
        delegate->start();
        QVERIFY(!delegate->statusMenuController());
        QCOMPARE(m_desktop.terminations, 1);
        const Alert& alert = m_desktop.alerts.first();
        QCOMPARE(alert.style, AlertStyle::critical);
        QCOMPARE(alert.message, QStringLiteral("无法读取 accounts.json"));
        QVERIFY(alert.informative.startsWith(QStringLiteral("Corvane 没有改动这个文件。")));
        // The path stands on a line of its own, after a blank line and with more text below it.
        QVERIFY(alert.informative.contains(QStringLiteral("\n\n") + path + QLatin1Char('\n')));
        QCOMPARE(alert.buttons, (QStringList{QStringLiteral("查看帮助"), QStringLiteral("在文件管理器中显示"),
                                             QStringLiteral("退出")}));
        QCOMPARE(m_desktop.revealedPaths, QStringList{path});
        // Read back in full, because the alert promises that the file was left unchanged.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("{broken"));
    }
};

// Supplies main and the application object whose event loop the waiting checks run. The moc output
// is included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(AppDelegateTest)
#include "AppDelegateTest.moc"
