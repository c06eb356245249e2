#include "SyncController.h"
#include "Windows/SyncWindowController.h"
#include "accounts/AccountStore.h"
#include "settings/SettingsStore.h"
#include "storage/AccountsFile.h"
#include "sync/SyncFolder.h"
#include "sync/SyncKeyStore.h"

#include "MemorySecretItems.h"
#include "ScriptedDesktop.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

namespace {

const QString password = QStringLiteral("correct horse battery");
const QString alice = QStringLiteral("otpauth://totp/Acme:alice?secret=JBSWY3DPEHPK3PXP&issuer=Acme");
const QString bob = QStringLiteral("otpauth://totp/Globex:bob?secret=GEZDGNBVGY3TQOJQ&issuer=Globex");

// One running program: its data directory, accounts, settings and sync.
struct Program {
    QString directory;
    std::unique_ptr<AccountStore> store;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<SyncController> sync;

    Program(ScriptedDesktop& desktop, const QString& path, std::shared_ptr<SecretItems> keys) : directory(path) {
        QDir().mkpath(path);
        store = AccountsFile::openStore(path);
        settings = std::make_unique<SettingsStore>(path, AppEnvironmentDefaults{17304, true});
        sync = std::make_unique<SyncController>(desktop, *store, *settings, path, std::move(keys));
    }

    QStringList names() const {
        QStringList result;
        for (const Account& account : store->accounts())
            result.append(account.name);
        return result;
    }
};

} // namespace

class SyncControllerTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    ScriptedDesktop m_desktop;
    std::shared_ptr<MemorySecretItems> m_keys = std::make_shared<MemorySecretItems>();

    QString folder() const { return m_root.filePath("folder"); }

private slots:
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

        QVERIFY(SyncController::needsNewPassword(folder()));
        a.sync->enable(folder(), password);
        QVERIFY(a.sync->isActive());
        QCOMPARE(a.settings->syncFolder(), QDir::cleanPath(folder()));
        QVERIFY2(a.sync->statusLine().startsWith(QStringLiteral("上次同步：")), qPrintable(a.sync->statusLine()));
        // The list before the first merge is kept.
        QCOMPARE(QDir(a.directory).entryList({"before-sync-*.cvbackup"}, QDir::Files).size(), 1);

        QVERIFY(!SyncController::needsNewPassword(folder()));
        QSignalSpy changed(b.sync.get(), &SyncController::accountsChanged);
        b.sync->enable(folder(), password);
        QCOMPARE(b.names(), QStringList{"Alice"});
        QCOMPARE(changed.count(), 1);

        // A change of the list is merged shortly after; the other program sees the folder change.
        a.store->add("Bob", bob);
        QTRY_COMPARE_WITH_TIMEOUT(b.names(), (QStringList{"Alice", "Bob"}), 20000);
        b.store->remove(b.store->accounts().first().id);
        QTRY_COMPARE_WITH_TIMEOUT(a.names(), QStringList{"Bob"}, 20000);
        QCOMPARE(m_desktop.alerts.size(), 0);
    }

    void aStartMergesWithTheKeptKey() {
        {
            Program a(m_desktop, m_root.filePath("a2"), m_keys);
            a.store->add("Alice", alice);
            a.sync->enable(folder(), password);
        }
        Program b(m_desktop, m_root.filePath("b2"), m_keys);
        b.sync->enable(folder(), password);
        b.store->add("Bob", bob);
        b.sync->mergeNow();

        Program a(m_desktop, m_root.filePath("a2"), m_keys);
        QCOMPARE(a.names(), QStringList{"Alice"});
        a.sync->start();
        QVERIFY(a.sync->isActive());
        QCOMPARE(a.names(), (QStringList{"Alice", "Bob"}));

        // Stopped: nothing kept, nothing merged at the next start.
        a.sync->stop();
        QVERIFY(!a.sync->isActive());
        QCOMPARE(a.settings->syncFolder(), QString());
        QCOMPARE(SyncKeyStore(m_keys, a.directory).read(SyncFolder(folder()).parameters().salt), std::nullopt);
    }

    void aVanishedFolderAlertsOnceAndLeavesTheAccounts() {
        Program a(m_desktop, m_root.filePath("a3"), m_keys);
        a.store->add("Alice", alice);
        a.sync->enable(folder(), password);
        const QString away = m_root.filePath("unmounted");
        QVERIFY(QDir().rename(folder(), away));

        m_desktop.answer(firstButton);
        a.sync->mergeNow();
        a.sync->mergeNow();
        QCOMPARE(m_desktop.alerts.size(), 1);
        QCOMPARE(m_desktop.alerts.first().message, QStringLiteral("同步失败"));
        QVERIFY2(a.sync->statusLine().startsWith(QStringLiteral("同步出错：")), qPrintable(a.sync->statusLine()));
        QCOMPARE(a.names(), QStringList{"Alice"});

        QVERIFY(QDir().rename(away, folder()));
        a.sync->mergeNow();
        QVERIFY2(a.sync->statusLine().startsWith(QStringLiteral("上次同步：")), qPrintable(a.sync->statusLine()));
        QCOMPARE(m_desktop.unexpected, QStringList());
    }

    void theWindowAsksTwiceForANewPassword() {
        Program a(m_desktop, m_root.filePath("a4"), m_keys);
        SyncWindowController window(m_desktop, *a.sync);
        window.present();
        SyncView* view = window.view();
        QVERIFY(view);
        m_desktop.openPanelAnswers.enqueue({folder()});
        view->chooseFolder();
        QVERIFY(m_desktop.openPanels.last().folders);
        auto* folderField = view->findChild<QLineEdit*>("folder");
        auto* passwordField = view->findChild<QLineEdit*>("password");
        auto* repeat = view->findChild<QLineEdit*>("repeat");
        QCOMPARE(folderField->text(), folder());
        QVERIFY(!repeat->isHidden());

        passwordField->setText(password);
        repeat->setText(QStringLiteral("something else"));
        view->syncNow();
        QVERIFY(!a.sync->isActive());
        QVERIFY(SyncController::needsNewPassword(folder()));

        repeat->setText(password);
        view->syncNow();
        QVERIFY(a.sync->isActive());
        QVERIFY(repeat->isHidden());
        QVERIFY2(view->findChild<QLabel*>("status")->text().startsWith(QStringLiteral("上次同步：")),
                 qPrintable(view->findChild<QLabel*>("status")->text()));
        view->stopSync();
        QVERIFY(!a.sync->isActive());
    }
};

QTEST_MAIN(SyncControllerTest)
#include "SyncControllerTest.moc"
