/*
 * Lets two programs in one process share a sync folder and checks how account lists travel between
 * them and what is left when the folder, the disk or the keyring fails. A Program bundles one data
 * directory with its stores and its SyncController; a second Program on the same directory plays
 * the next start. Tests either call mergeNow() and look at once, or change a store and wait in the
 * event loop for the merge that follows by itself. The sync folder is emptied before each test,
 * but the data directories are not, so tests use directory names of their own. Answers to alerts
 * must be queued before the merge that raises them.
 */
#include "SyncController.h"
#include "Windows/SyncWindowController.h"
#include "accounts/AccountStore.h"
#include "settings/SettingsStore.h"
#include "storage/AccountsFile.h"
#include "storage/LoginKeychain.h"
#include "sync/SyncFolder.h"
#include "sync/SyncKeyStore.h"

#include "FailingFolder.h"
#include "FifoTrap.h"
#include "MemorySecretItems.h"
#include "ScriptedDesktop.h"
#include "Thrown.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

namespace {

using corvane::testing::thrown;

// Both programs must give the same password, as the first one to enable the folder sets it up with
// this one.
const QString password = QStringLiteral("correct horse battery");
const QString alice = QStringLiteral("otpauth://totp/Acme:alice?secret=JBFHX9CSUMMI2IFV&issuer=Acme");
const QString bob = QStringLiteral("otpauth://totp/Globex:bob?secret=GEZDGNBVGY3TQOJQ&issuer=Globex");
const QString carol = QStringLiteral("otpauth://totp/Initech:carol?secret=MFRGGZDFMZTWQ2LK&issuer=Initech");

// One running program: its data directory, accounts, settings and sync.
struct Program {
    // A second Program built with the same path finds the accounts, the settings and the
    // remembered sync folder of the first.
    QString directory;
    std::unique_ptr<AccountStore> store;
    std::unique_ptr<SettingsStore> settings;
    // Declared last and so destroyed first, while the store and the settings it works on still
    // exist.
    std::unique_ptr<SyncController> sync;

    // Building a Program does not merge anything; that takes enable() or start(). The directory is
    // made first, because the stores are opened in it.
    Program(ScriptedDesktop& desktop, const QString& path, std::shared_ptr<SecretItems> keys) : directory(path) {
        QDir().mkpath(path);
        store = AccountsFile::openStore(path);
        settings = std::make_unique<SettingsStore>(path, AppEnvironmentDefaults{17304, true});
        sync = std::make_unique<SyncController>(desktop, *store, *settings, path, std::move(keys));
    }

    // Keeps the order of the store, so the comparisons in the tests also check the order of the
    // accounts.
    QStringList names() const {
        QStringList result;
        for (const Account& account : store->accounts())
            result.append(account.name);
        return result;
    }
};

// Every file of a data directory with its bytes.
QMap<QString, QByteArray> contentsOf(const QString& directory) {
    QMap<QString, QByteArray> contents;
    // Hidden files are listed too, so a leftover temporary file with a leading dot would show up
    // as a difference.
    for (const QString& name : QDir(directory).entryList(QDir::Files | QDir::Hidden)) {
        QFile file(QDir(directory).filePath(name));
        // A file that cannot be read stays in the map with a marker, so it differs from its
        // earlier content instead of looking deleted.
        contents.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
    }
    return contents;
}

// The private Secret Service the test runs in (tests/tools/with-secret-service.sh), and its login collection.
const QString secretService = QStringLiteral("org.freedesktop.secrets");
const QString loginCollection = QStringLiteral("/org/freedesktop/secrets/collection/login");
// Has to be the password the login keyring was created with, or unlocking it is refused.
const QByteArray keyringPassword = QByteArrayLiteral("corvane-test");

// Blocks until the reply comes. Failures are returned as an error message rather than thrown, so
// callers have to look at type().
QDBusMessage callSecretService(const QString& interface, const QString& method, const QVariantList& arguments) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(secretService, QStringLiteral("/org/freedesktop/secrets"), interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message);
}

QDBusMessage lockLoginCollection() {
    return callSecretService(QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"),
                             {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(loginCollection)})});
}

// As the login screen does: with the keyring's password, through gnome-keyring's own interface (the
// standard one would prompt, and there is no display to prompt on).
QDBusMessage unlockLoginCollection() {
    // The plain algorithm passes the secret without encryption, which saves the key exchange. The
    // reply carries two values, and the second is the session's path, needed below.
    const QDBusMessage session =
        callSecretService(QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"),
                          {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    // An error reply is handed on as it is, so the caller can print its message.
    if (session.type() != QDBusMessage::ReplyMessage || session.arguments().size() != 2)
        return session;
    // The four values must form one D-Bus structure in this order: session, parameters, secret,
    // content type. Without the begin and end calls they would not be a single argument.
    QDBusArgument secret;
    secret.beginStructure();
    secret << qvariant_cast<QDBusObjectPath>(session.arguments().at(1)) << QByteArray() << keyringPassword
           << QStringLiteral("text/plain");
    secret.endStructure();
    return callSecretService(QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                             QStringLiteral("UnlockWithMasterPassword"),
                             {QVariant::fromValue(QDBusObjectPath(loginCollection)), QVariant::fromValue(secret)});
}

} // namespace

class SyncControllerTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    // Shared by all tests. There is no check after each one here, so tests that care about
    // unexpected calls compare the list themselves.
    ScriptedDesktop m_desktop;
    // Kept in memory, so the tests leave the user's keyring alone, and shared, so a later Program
    // on the same directory finds the key of the earlier one.
    std::shared_ptr<MemorySecretItems> m_keys = std::make_shared<MemorySecretItems>();

    QString folder() const { return m_root.filePath("folder"); }

    // Program A merged Alice into the folder and quit (its key kept in `keys`); another program merged
    // Bob in after it. The next start of A has Bob to take in.
    void bobWaitsForA(const QString& directory, const QString& syncFolder, std::shared_ptr<SecretItems> keys) {
        {
            // The inner block ends this program before Bob is added, so A cannot take him in
            // early.
            Program a(m_desktop, directory, std::move(keys));
            a.store->add("Alice", alice);
            a.sync->enable(syncFolder, password);
        }
        // Uses m_keys even when A's key is in a real keyring, so locking that keyring stops A
        // alone.
        Program b(m_desktop, directory + QStringLiteral("-other"), m_keys);
        b.sync->enable(syncFolder, password);
        b.store->add("Bob", bob);
        // Merged explicitly, because this program ends with the function and would not live to do
        // its delayed merge.
        b.sync->mergeNow();
    }

    // Failed, tried again and again with one alert only, and nothing in A's data directory changed.
    void failedOnceAndKeptTheAccounts(const Program& a, const QSignalSpy& statusChanged,
                                      const QMap<QString, QByteArray>& before) {
        // Three status changes show that the merge was tried again after the first failure. A
        // check that fails in here returns only from this helper, so callers ask
        // QTest::currentTestFailed() before they go on.
        QTRY_VERIFY(statusChanged.count() >= 3);
        QCOMPARE(m_desktop.alerts.size(), 1);
        QCOMPARE(m_desktop.alerts.first().message, QStringLiteral("同步失败"));
        QVERIFY2(a.sync->statusLine().startsWith(QStringLiteral("同步出错：")), qPrintable(a.sync->statusLine()));
        QCOMPARE(a.names(), QStringList{"Alice"});
        // Compares bytes, so a backup file or rewritten settings would be noticed as well as a
        // changed account.
        QCOMPARE(contentsOf(a.directory), before);
    }

private slots:
    // Removing a folder that is not there counts as success, which the first test relies on.
    // Queued answers are not reset here, so a test should queue no more than it uses up.
    void init() {
        QVERIFY(QDir(folder()).removeRecursively());
        QVERIFY(QDir().mkpath(folder()));
        m_desktop.alerts.clear();
        m_desktop.unexpected.clear();
    }

    void changesReachTheOtherProgramWithoutBeingAsked() {
        Program a(m_desktop, m_root.filePath("a1"), m_keys);
        Program b(m_desktop, m_root.filePath("b1"), m_keys);
        a.store->add("Alice", alice);
        QVERIFY(!a.sync->isActive());

        // An empty folder has no password yet. After A's enable() the same question is answered
        // with no, because the folder is then set up.
        QVERIFY(SyncController::needsNewPassword(folder()));
        a.sync->enable(folder(), password);
        QVERIFY(a.sync->isActive());
        QCOMPARE(a.settings->syncFolder(), QDir::cleanPath(folder()));
        QVERIFY2(a.sync->statusLine().startsWith(QStringLiteral("上次同步：")), qPrintable(a.sync->statusLine()));
        // The list before the first merge is kept.
        QCOMPARE(QDir(a.directory).entryList({"before-sync-*.cvbackup"}, QDir::Files).size(), 1);

        QVERIFY(!SyncController::needsNewPassword(folder()));
        // Connected before enable(), which merges before it returns and would otherwise emit the
        // signal unheard.
        QSignalSpy changed(b.sync.get(), &SyncController::accountsChanged);
        b.sync->enable(folder(), password);
        QCOMPARE(b.names(), QStringList{"Alice"});
        QCOMPARE(changed.count(), 1);

        // A change of the list is merged shortly after; the other program sees the folder change.
        a.store->add("Bob", bob);
        // Two waits add up here: A's delay before it merges and the time until B notices the
        // folder, hence the long limit.
        QTRY_COMPARE_WITH_TIMEOUT(b.names(), (QStringList{"Alice", "Bob"}), 20000);
        // The first account is Alice, as the comparison above has just shown. The removal travels
        // the other way, from B to A, and taking away one of two accounts raises no question.
        b.store->remove(b.store->accounts().first().id);
        QTRY_COMPARE_WITH_TIMEOUT(a.names(), QStringList{"Bob"}, 20000);
        QCOMPARE(m_desktop.alerts.size(), 0);
    }

    // Follows the key from one run to the next and then shows that stop() throws it away.
    void aStartMergesWithTheKeptKey() {
        bobWaitsForA(m_root.filePath("a2"), folder(), m_keys);
        Program a(m_desktop, m_root.filePath("a2"), m_keys);
        // Bob is already in the folder, but nothing is read from it before start().
        QCOMPARE(a.names(), QStringList{"Alice"});
        // No password is given: the folder comes from the stored settings and the key from m_keys.
        a.sync->start();
        QVERIFY(a.sync->isActive());
        QCOMPARE(a.names(), (QStringList{"Alice", "Bob"}));

        // Stopped: nothing kept, nothing merged at the next start.
        a.sync->stop();
        QVERIFY(!a.sync->isActive());
        QCOMPARE(a.settings->syncFolder(), QString());
        // The salt is still read from the sync folder, so stop() has left the shared files in
        // place and removed only what this program kept.
        QCOMPARE(SyncKeyStore(m_keys, a.directory).read(SyncFolder(folder()).parameters().salt), std::nullopt);
    }

    void aVanishedFolderAlertsOnceAndLeavesTheAccounts() {
        Program a(m_desktop, m_root.filePath("a3"), m_keys);
        a.store->add("Alice", alice);
        a.sync->enable(folder(), password);
        const QString away = m_root.filePath("unmounted");
        // Renamed rather than deleted, so that it can come back with its content, as a mounted
        // drive would.
        QVERIFY(QDir().rename(folder(), away));

        // One answer for two failing merges: the second failure may change the status line but
        // must not alert again.
        m_desktop.answer(firstButton);
        a.sync->mergeNow();
        a.sync->mergeNow();
        QCOMPARE(m_desktop.alerts.size(), 1);
        QCOMPARE(m_desktop.alerts.first().message, QStringLiteral("同步失败"));
        QVERIFY2(a.sync->statusLine().startsWith(QStringLiteral("同步出错：")), qPrintable(a.sync->statusLine()));
        QCOMPARE(a.names(), QStringList{"Alice"});

        QVERIFY(QDir().rename(away, folder()));
        // Works without another enable(), so the failures have cost neither the remembered folder
        // nor the key.
        a.sync->mergeNow();
        QVERIFY2(a.sync->statusLine().startsWith(QStringLiteral("上次同步：")), qPrintable(a.sync->statusLine()));
        QCOMPARE(m_desktop.unexpected, QStringList());
    }

    // The folder's disk is full when the program starts with another computer's change to take in.
    void aFullDiskAlertsOnceLeavesTheAccountsAndResumes() {
        using namespace corvane::testing;
        // Not every system can provide such a folder; whyNot() then gives the reason for skipping
        // the test.
        FailingFolder disk(WriteFailure::fullFileSystem);
        if (!disk.whyNot().isEmpty())
            QSKIP(qPrintable(disk.whyNot()));
        // Has to run while the disk still takes files, as both programs write to it.
        bobWaitsForA(m_root.filePath("a5"), disk.path(), m_keys);
        Program a(m_desktop, m_root.filePath("a5"), m_keys);
        // Shortened so that several retries fit into the waiting time of the QTRY macros.
        a.sync->setRetryInterval(20);
        // Both pictures are taken before the failing start, so they show the state that must
        // survive it.
        const QMap<QString, QByteArray> before = contentsOf(a.directory);
        const QMap<QString, QByteArray> folderBefore = disk.contents();
        QSignalSpy statusChanged(a.sync.get(), &SyncController::statusChanged);
        {
            // The disk is full for as long as this object lives. The end of the block frees it
            // again, also when a check returns early.
            const FailingFolder::Armed full(disk);
            m_desktop.answer(firstButton);
            a.sync->start();
            failedOnceAndKeptTheAccounts(a, statusChanged, before);
            if (QTest::currentTestFailed())
                return;
            // Its old file whole, and no half-written one for the sync engine to pass on.
            QCOMPARE_FOLDER(disk, folderBefore);
        }
        // Nothing is called in between: the retry that was already due has to succeed by itself,
        // and its success raises no further alert.
        QTRY_VERIFY2(a.sync->statusLine().startsWith(QStringLiteral("上次同步：")), qPrintable(a.sync->statusLine()));
        QCOMPARE(a.names(), (QStringList{"Alice", "Bob"}));
        QCOMPARE(m_desktop.alerts.size(), 1);
        QCOMPARE(m_desktop.unexpected, QStringList());
    }

    // Runs in a Secret Service of its own (a second registration of this test); it locks the login keyring
    // that the program's key is kept in, as a session without an unlocked keyring has it.
    void aLockedKeyringAlertsOnceLeavesTheAccountsAndResumes() {
        // The test locks the login keyring, so it must run only where the Secret Service is a
        // private one.
        if (qEnvironmentVariable("CORVANE_SECRET_SERVICE") != QLatin1String("gnome-keyring"))
            QSKIP("needs the Secret Service of tests/tools/with-secret-service.sh");
        const auto keyring = std::make_shared<LoginKeychain>(QStringLiteral("org.corvane.test.SyncController"));
        bobWaitsForA(m_root.filePath("a6"), folder(), keyring);
        // Locked only now, because the first run of A had to store its key in this keyring.
        const QDBusMessage locked = lockLoginCollection();
        QVERIFY2(locked.type() == QDBusMessage::ReplyMessage, qPrintable(locked.errorMessage()));

        Program a(m_desktop, m_root.filePath("a6"), keyring);
        a.sync->setRetryInterval(20);
        const QMap<QString, QByteArray> before = contentsOf(a.directory);
        QSignalSpy statusChanged(a.sync.get(), &SyncController::statusChanged);
        m_desktop.answer(firstButton);
        a.sync->start();
        failedOnceAndKeptTheAccounts(a, statusChanged, before);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!a.sync->isActive());
        // The exact text matters: it shows that A reports the lock as such and does not mistake it
        // for a missing key or a damaged folder.
        QCOMPARE(a.sync->statusLine(), QStringLiteral("同步出错：") + KeychainError::locked().description());

        const QDBusMessage unlocked = unlockLoginCollection();
        QVERIFY2(unlocked.type() == QDBusMessage::ReplyMessage, qPrintable(unlocked.errorMessage()));
        // The same SyncController becomes active through its own retry, without a new start() or
        // the password.
        QTRY_VERIFY(a.sync->isActive());
        QVERIFY2(a.sync->statusLine().startsWith(QStringLiteral("上次同步：")), qPrintable(a.sync->statusLine()));
        QCOMPARE(a.names(), (QStringList{"Alice", "Bob"}));
        QCOMPARE(m_desktop.alerts.size(), 1);
        QCOMPARE(m_desktop.unexpected, QStringList());
    }

    // A FIFO for folder.json fails the set-up and the start at once instead of freezing the menu.
    void aFifoInTheFolderFailsAtOnce() {
        Program a(m_desktop, m_root.filePath("a7"), m_keys);
        a.store->add("Alice", alice);
        a.sync->enable(folder(), password);
        const QString settings = QDir(folder()).filePath(SyncFolder::folderFileName);
        QVERIFY(QFile::remove(settings));
        // Opening a FIFO for reading normally blocks until someone opens it for writing, so a
        // plain open would hang the program here.
        corvane::testing::FifoTrap trap(settings);
        QVERIFY(trap.made());

        QElapsedTimer timer;
        timer.start();
        // Plays the next start on the same data directory, with the folder and the key already
        // stored.
        Program again(m_desktop, a.directory, m_keys);
        m_desktop.answer(firstButton);
        // start() reports the problem through an alert and the status line, whereas enable() below
        // throws a SyncError to its caller.
        again.sync->start();
        QVERIFY(!trap.sprung());
        QVERIFY2(again.sync->statusLine().contains(QStringLiteral("不是普通文件")),
                 qPrintable(again.sync->statusLine()));
        QVERIFY(thrown<SyncError>([&] { again.sync->enable(folder(), password); }));
        QVERIFY(!trap.sprung());
        // Covers both attempts together. It catches a call that waits for a while and gives up,
        // which the checks of the trap alone would not show.
        QVERIFY(timer.elapsed() < 4000);
        QCOMPARE(again.names(), QStringList{"Alice"});
    }

    // Another program's deletions: the list before is kept and said so; most of the list at once is asked first.
    void removalsByAnotherProgramAreBackedUpAndMostOfTheListIsAskedFirst() {
        // Counts backups along the way: one from enable(), a second when Carol is removed, none
        // while the question is open, and a third once the removal is accepted.
        Program a(m_desktop, m_root.filePath("a8"), m_keys);
        Program b(m_desktop, m_root.filePath("b8"), m_keys);
        for (const auto& [name, url] : {std::pair{"Alice", alice}, {"Bob", bob}, {"Carol", carol}})
            a.store->add(name, url);
        a.sync->enable(folder(), password);
        b.sync->enable(folder(), password);
        // Reads the directory anew at each call, so the same lambda gives the count at every
        // stage.
        const auto backups = [&a] { return QDir(a.directory).entryList({"before-sync-*.cvbackup"}, QDir::Files); };
        QCOMPARE(backups().size(), 1);

        // The last account is Carol. B has to merge before A, or A would find nothing new in the
        // folder.
        b.store->remove(b.store->accounts().last().id);
        b.sync->mergeNow();
        a.sync->mergeNow();
        QCOMPARE(a.names(), (QStringList{"Alice", "Bob"}));
        QCOMPARE(backups().size(), 2);
        // One removal out of three goes through without a question, but the status line names the
        // number and the computer.
        QVERIFY2(a.sync->statusLine().contains(QStringLiteral("1 条记录被电脑 ")), qPrintable(a.sync->statusLine()));
        QCOMPARE(m_desktop.alerts.size(), 0);

        b.store->replaceAll({});
        // Dave has Alice's URL and still counts as a new account: in the end A loses Alice and
        // gains Dave, so the URL does not identify an account. For A this means losing both of its
        // two accounts.
        b.store->add("Dave", alice);
        b.sync->mergeNow();
        QCOMPARE(b.names(), QStringList{"Dave"});
        m_desktop.answer(secondButton); // not now
        a.sync->mergeNow();
        QCOMPARE(m_desktop.alerts.size(), 1);
        // Putting the question off holds back the whole merge: Dave is not taken in either, and no
        // backup is made.
        QCOMPARE(a.names(), (QStringList{"Alice", "Bob"}));
        QCOMPARE(backups().size(), 2);
        // Merges of their own wait for the answer rather than asking again and again.
        QSignalSpy merged(a.sync.get(), &SyncController::statusChanged);
        // Starts a merge without mergeNow(). It must not ask again, and Erin, who is only in A's
        // own list, stays.
        a.store->add("Erin", bob);
        QTRY_VERIFY_WITH_TIMEOUT(merged.count() > 0, 20000);
        QCOMPARE(m_desktop.alerts.size(), 1);
        QCOMPARE(a.names(), (QStringList{"Alice", "Bob", "Erin"}));

        m_desktop.answer(firstButton); // remove them
        // An explicit merge asks once more, which is why a second answer is queued and a second
        // alert counted.
        a.sync->mergeNow();
        QCOMPARE(m_desktop.alerts.size(), 2);
        // Alice and Bob go because B removed them. Erin was not in B's list at all, so her absence
        // there is no deletion.
        QCOMPARE(a.names(), (QStringList{"Dave", "Erin"}));
        QCOMPARE(backups().size(), 3);
        QVERIFY2(a.sync->statusLine().contains(QStringLiteral("2 条记录被电脑 ")), qPrintable(a.sync->statusLine()));
        QCOMPARE(m_desktop.unexpected, QStringList());
    }

    // folder.json is gone while other computers' files are there: the window does not set the folder up again.
    void theWindowRefusesANewFolderOverOtherComputersFiles() {
        Program a(m_desktop, m_root.filePath("a9"), m_keys);
        a.store->add("Alice", alice);
        a.sync->enable(folder(), password);
        const QString settings = QDir(folder()).filePath(SyncFolder::folderFileName);
        // The files of A's enable() are still in the folder; only the common settings are gone,
        // which makes it look new at first sight.
        QVERIFY(QFile::remove(settings));

        Program b(m_desktop, m_root.filePath("b9"), m_keys);
        SyncWindowController window(m_desktop, *b.sync);
        window.present();
        SyncView* view = window.view();
        QVERIFY(view);
        view->findChild<QLineEdit*>("folder")->setText(folder());
        view->findChild<QLineEdit*>("password")->setText(password);
        // Filled in with the same password, so a refusal cannot come from a missing or different
        // repetition.
        view->findChild<QLineEdit*>("repeat")->setText(password);
        view->syncNow();
        QVERIFY(!b.sync->isActive());
        // A new folder.json would start a second set-up next to files that belong to the first.
        QVERIFY(!QFile::exists(settings));
        const QString shown = view->findChild<QLabel*>("error")->text();
        QVERIFY2(shown.contains(QStringLiteral("不要新建")), qPrintable(shown));
    }

    void theWindowAsksTwiceForANewPassword() {
        Program a(m_desktop, m_root.filePath("a4"), m_keys);
        SyncWindowController window(m_desktop, *a.sync);
        window.present();
        SyncView* view = window.view();
        QVERIFY(view);
        // Queued first, because chooseFolder() reads the panel's answer before it returns.
        m_desktop.openPanelAnswers.enqueue({folder()});
        view->chooseFolder();
        QVERIFY(m_desktop.openPanels.last().folders);
        auto* folderField = view->findChild<QLineEdit*>("folder");
        auto* passwordField = view->findChild<QLineEdit*>("password");
        auto* repeat = view->findChild<QLineEdit*>("repeat");
        QCOMPARE(folderField->text(), folder());
        // isHidden() tells whether this field itself was hidden, whatever the state of the window
        // around it. It is offered here because the folder has no password yet.
        QVERIFY(!repeat->isHidden());

        passwordField->setText(password);
        repeat->setText(QStringLiteral("something else"));
        // The two entries differ, so nothing may be written: the folder still counts as one
        // without a password afterwards.
        view->syncNow();
        QVERIFY(!a.sync->isActive());
        QVERIFY(SyncController::needsNewPassword(folder()));

        repeat->setText(password);
        view->syncNow();
        QVERIFY(a.sync->isActive());
        // The folder is set up now, so there is no new password left to repeat.
        QVERIFY(repeat->isHidden());
        QVERIFY2(view->findChild<QLabel*>("status")->text().startsWith(QStringLiteral("上次同步：")),
                 qPrintable(view->findChild<QLabel*>("status")->text()));
        view->stopSync();
        QVERIFY(!a.sync->isActive());
    }
};

QTEST_MAIN(SyncControllerTest)
#include "SyncControllerTest.moc"
