/*
 * Runs the import and export commands against a scripted desktop, a real account store and files
 * in a temporary directory. A test first queues the answers for the panels and alerts it expects,
 * then triggers a click, and finally compares the recorded dialogs, the stored accounts, the files
 * and the count of list rebuilds. Imports and encrypted exports finish through background work, so
 * their tests wait for an alert or a file, while the plain exports are checked as soon as the
 * click returns. The setup gives every test and data row a new directory, desktop and store, and
 * the teardown rejects unexpected dialogs and rebuilds made off the main thread.
 */
#include "ImportExportCommands.h"
#include "FileModes.h"

#include "MemoryCap.h"
#include "PropertyListSamples.h"
#include "ScriptedDesktop.h"

#include "accounts/AccountStore.h"
#include "data/LegacyData.h"
#include "formats/EncryptedBackup.h"
#include "formats/OTPAuthList.h"
#include "storage/AccountsFile.h"
#include "storage/FileStorage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <memory>
#include <sys/stat.h>

using namespace corvane;

namespace {

using corvane::testing::modeOf;

using Entries = QList<ImportEntry>;

// The URLs differ in form on purpose: this one carries an issuer, bob's asks for 8 digits and
// carol's has only a secret. Round trips compare whole URLs, so a parameter lost on the way would
// show.
const QString alice = QStringLiteral("otpauth://totp/Acme:alice?secret=JBFHX9CSUMMI2IFV&issuer=Acme");
const QString bob = QStringLiteral("otpauth://totp/bob?secret=GEZDGNBVGY3TQOJQ&digits=8");
const QString carol = QStringLiteral("otpauth://totp/carol?secret=MFRGGZDFMZTWQ2LK");
// makeFile seals its backups with this password, so a test that opens one must type the same text.
const QString password = QStringLiteral("correct horse");
// Expected both for a wrong password and for an empty one.
const QString wrongPassword = QStringLiteral("密码不对，或者文件已损坏。");
const QString plainWarning = QStringLiteral(
    "文件中包含所有账号的 MFA 密钥，没有加密，任何拿到文件的人都能生成验证码。请勿通过聊天工具或邮件发送，"
    "也不要放进云同步目录，用完请删除。");

// Background key derivation at the real cost of 600,000 rounds is slow under the sanitizers.
constexpr int backgroundTimeout = 60000;

// Gives each account a fresh random id, so two calls with the same entries never yield the same
// ids. Compare results through entriesOf instead of comparing accounts.
QList<Account> accountsOf(const Entries& entries) {
    QList<Account> accounts;
    for (const auto& [name, url] : entries)
        accounts.append(Account{QUuid::createUuid(), name, url});
    return accounts;
}

// Drops the ids and keeps the order, which makes accounts from different stores comparable and
// lets a test notice a changed order.
Entries entriesOf(const QList<Account>& accounts) {
    Entries entries;
    for (const Account& account : accounts)
        entries.append({account.name, account.url});
    return entries;
}

// Replaces whatever the file held. Comparing the returned count with the size catches a short
// write, which would otherwise look like a damaged input file.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Files the way the program's own writers make them; backups with the lowest accepted cost.
void makeFile(const QString& kind, const QString& path, const Entries& entries) {
    // The kind selects the format independently of the file name, so a row can pair a format with
    // an extension in capitals or with none. A kind other than these two produces the otpauth text
    // list.
    if (kind == QLatin1String("cvbackup"))
        writeFile(path, EncryptedBackup::seal(accountsOf(entries), password, EncryptedBackup::minimumIterations));
    else if (kind == QLatin1String("secrets"))
        LegacyData::writeDictionary(LegacyData::dictionary(accountsOf(entries)), path);
    else
        writeFile(path, OTPAuthList::render(accountsOf(entries)).toUtf8());
}

// A storage whose saves fail, as a full disk would.
class FailingStorage : public AccountStorage {
public:
    // The store starts out with this one account, so a count that is still 1 after a failed import
    // shows that the new entry was not kept.
    QList<Account> load() override { return {Account{QUuid::createUuid(), QStringLiteral("alice"), alice}}; }
    // The import's failure alert must carry the description of exactly this error, which the test
    // rebuilds from the same two arguments.
    void save(const QList<Account>&) override { throw FileError(QStringLiteral("accounts.json"), "No space left"); }
};

} // namespace

class ImportExportCommandsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Members are destroyed in reverse order of declaration, so the commands go before the store
    // and the desktop they were built on, and the directory goes last. Keep that order when adding
    // members.
    std::unique_ptr<ScriptedDesktop> m_desktop;
    std::unique_ptr<AccountStore> m_store;
    std::unique_ptr<ImportExportCommands> m_commands;
    // Counts the calls of the callback handed to the commands. A completed import makes one call
    // even if it added nothing; a failed or cancelled one makes none.
    int m_rebuilds = 0;
    // Once set it stays set until the next init, so a single rebuild on a wrong thread is still
    // seen in cleanup.
    bool m_rebuiltOffMainThread = false;

    QString path(const QString& name) const { return m_dir->filePath(name); }
    ScriptedDesktop& desktop() { return *m_desktop; }

    // Swaps the store in the middle of a test while the desktop and its recorded alerts stay.
    // Alert counts therefore continue across the swap: after two alerts during an export, the
    // import that follows ends at four.
    void useStore(std::unique_ptr<AccountStore> store) {
        // The old commands were built on the old store, so they must go before that store is
        // replaced.
        m_commands.reset();
        m_store = std::move(store);
        m_commands = std::make_unique<ImportExportCommands>(*m_desktop, *m_store, [this] {
            ++m_rebuilds;
            m_rebuiltOffMainThread |= QThread::currentThread() != qApp->thread();
        });
    }

    // Fills the store directly, without the commands, so seeding leaves the rebuild count at 0.
    void seed(const Entries& entries) {
        for (const auto& [name, url] : entries)
            m_store->add(name, url);
    }

    // Chooses the file in the open panel and runs the import until its summary or failure shows.
    void importFile(const QString& file) {
        // Queue the alert answers before calling this. For an encrypted backup the password prompt
        // already appears before the click returns, and only the opening of the backup is left to
        // the background.
        desktop().openPanelAnswers.enqueue({file});
        m_commands->importClicked();
    }

    // Needs at least one recorded alert. Use the reference at once, since a further alert may move
    // the list's elements.
    const Alert& lastAlert() { return desktop().alerts.last(); }

    // Lets any background work end and its result arrive, so a test can tell that nothing follows.
    static void settle() {
        // The pool has to finish first, because its result reaches the main thread through the
        // event loop. Processing events before the wait could leave that result undelivered.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

private slots:
    // Runs once, ahead of all tests. The limit is 2 * 2^30 = 2,147,483,648 bytes; the cast comes
    // before the shift because that value does not fit a 32-bit int.
    void initTestCase() {
        // A hostile file that is read after all fails the test instead of swapping.
        capAddressSpace(rlim_t(2) << 30);
    }

    // Runs before every test and again before every data row, so rows share no files, accounts or
    // counters.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // The store gets its own subfolder, so its files never mix with those a test writes or
        // looks for at the top level.
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("data")));
        m_desktop = std::make_unique<ScriptedDesktop>();
        m_rebuilds = 0;
        m_rebuiltOffMainThread = false;
        useStore(AccountsFile::openStore(path(QStringLiteral("data"))));
    }

    // Also runs after a test that stopped early. Settling comes first so that a dialog or rebuild
    // arriving late still counts against the test that caused it.
    void cleanup() {
        settle();
        QVERIFY2(desktop().unexpected.isEmpty(), qPrintable(desktop().unexpected.join(QLatin1String("; "))));
        QVERIFY(!m_rebuiltOffMainThread);
        // Taken down from the user to the used: the commands, then the store and desktop they work
        // on, then the directory that holds the store's file.
        m_commands.reset();
        m_store.reset();
        m_desktop.reset();
        m_dir.reset();
    }

    void theOpenPanelOffersTheThreeKinds() {
        // An empty selection stands for a cancelled open panel.
        desktop().openPanelAnswers.enqueue({});
        m_commands->importClicked();
        QCOMPARE(desktop().openPanels.size(), 1);
        const OpenPanel& panel = desktop().openPanels.first();
        QCOMPARE(panel.message,
                 QStringLiteral("选择加密备份（.cvbackup）、.secrets 备份文件，或每行一个 otpauth:// URL 的文本文件"));
        QVERIFY(!panel.multipleSelection);
        // Only the patterns are fixed here; the label in front of them is left open.
        QVERIFY(panel.nameFilters.first().endsWith(QStringLiteral("(*.cvbackup *.secrets *.txt *.text)")));
        QVERIFY(desktop().alerts.isEmpty()); // cancelled: silently
        QCOMPARE(m_rebuilds, 0);
    }

    void importsEachKind_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("an encrypted backup") << "cvbackup"
                                             << "backup.cvbackup";
        // This row and the mixed-case one check that the format is recognised whatever the case of
        // the extension.
        QTest::newRow("an encrypted backup whose extension is in capitals") << "cvbackup"
                                                                            << "BACKUP.CVBACKUP";
        QTest::newRow("a .secrets backup") << "secrets"
                                           << "Corvane.secrets";
        QTest::newRow("a .secrets backup whose extension is mixed case") << "secrets"
                                                                         << "Corvane.Secrets";
        QTest::newRow("a text list") << "text"
                                     << "codes.txt";
        // Without an extension there is nothing to recognise, and the file is read as a text list.
        QTest::newRow("a text list without an extension") << "text"
                                                          << "codes";
    }
    void importsEachKind() {
        QFETCH(QString, kind);
        QFETCH(QString, fileName);
        const Entries entries{{QStringLiteral("Acme:alice"), alice}, {QStringLiteral("bob"), bob}};
        makeFile(kind, path(fileName), entries);
        // An encrypted backup shows one alert more than the others: the password prompt, then the
        // summary. Answers are queued in that same order.
        const bool encrypted = kind == QLatin1String("cvbackup");
        if (encrypted)
            desktop().answer(firstButton, {password});
        desktop().answer(firstButton);

        importFile(path(fileName));
        QTRY_COMPARE_WITH_TIMEOUT(desktop().alerts.size(), encrypted ? 2 : 1, backgroundTimeout);

        if (encrypted)
            QCOMPARE(desktop().alerts.first().message, QStringLiteral("输入「%1」的密码").arg(fileName));
        QCOMPARE(lastAlert().style, AlertStyle::informational);
        QCOMPARE(lastAlert().message, QStringLiteral("成功导入 2 条记录"));
        QCOMPARE(lastAlert().informative, QString());
        QCOMPARE(entriesOf(m_store->accounts()), entries);
        // Reads the file through a separate AccountsFile, so accounts held only in the store's
        // memory would not pass.
        QCOMPARE(AccountsFile(path(QStringLiteral("data/accounts.json"))).load().size(), 2); // saved, not only shown
        QCOMPARE(m_rebuilds, 1);
    }

    void importNotes_data() {
        QTest::addColumn<Entries>("existing");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("notes");
        // Each block is two lines, a comment line that names the entry and its URL. The rows below
        // rely on this when they count line numbers.
        const QString aliceBlock = QStringLiteral("# alice\n") + alice + QLatin1Char('\n');
        const QString bobBlock = QStringLiteral("# bob\n") + bob + QLatin1Char('\n');
        QTest::newRow("lines 3 and 7 that are no URLs are named together")
            << Entries{} << aliceBlock + QStringLiteral("not a url\n") + bobBlock + QStringLiteral("\nbogus\n")
            << "成功导入 2 条记录"
            << "第 3、7 行不是有效的 otpauth URL，已忽略。";
        // A hotp URL is rejected like any other invalid line, and bob after it is still imported.
        QTest::newRow("only line 3 being no URL gives the single-line sentence")
            << Entries{} << aliceBlock + QStringLiteral("otpauth://hotp/x?secret=AAAA\n") + bobBlock
            << "成功导入 2 条记录"
            << "第 3 行不是有效的 otpauth URL，已忽略。";
        // Existing entries are recognised by name alone: the stored alice has carol's URL, yet the
        // alice in the file is skipped.
        QTest::newRow("names that all exist already give zero and the skipped note")
            << Entries{{QStringLiteral("alice"), carol}, {QStringLiteral("bob"), bob}} << aliceBlock + bobBlock
            << "成功导入 0 条记录"
            << "2 条因标识已存在而跳过。";
        QTest::newRow("the skipped note comes before the invalid lines")
            << Entries{{QStringLiteral("alice"), alice}} << aliceBlock + bobBlock + QStringLiteral("bogus\n")
            << "成功导入 1 条记录"
            << "1 条因标识已存在而跳过。\n第 5 行不是有效的 otpauth URL，已忽略。";
        // The second alice has bob's URL and is still skipped, since names are also checked
        // against entries added earlier in the same import.
        QTest::newRow("two entries of one name in the file count the second as skipped")
            << Entries{} << aliceBlock + QStringLiteral("# alice\n") + bob + QLatin1Char('\n') << "成功导入 1 条记录"
            << "1 条因标识已存在而跳过。";
    }
    void importNotes() {
        QFETCH(Entries, existing);
        QFETCH(QString, text);
        QFETCH(QString, summary);
        QFETCH(QString, notes);
        seed(existing);
        writeFile(path(QStringLiteral("list.txt")), text.toUtf8());
        desktop().answer(firstButton);

        importFile(path(QStringLiteral("list.txt")));
        QTRY_COMPARE_WITH_TIMEOUT(desktop().alerts.size(), 1, backgroundTimeout);
        QCOMPARE(lastAlert().style, AlertStyle::informational);
        QCOMPARE(lastAlert().message, summary);
        QCOMPARE(lastAlert().informative, notes);
        QCOMPARE(m_rebuilds, 1); // also when nothing was added
    }

    // Seals hand-written JSON instead of accounts, which allows entries that accountsOf would not
    // normally be given. Of the three, one has a blank name and one an https URL, which leaves 1
    // imported and 2 ignored.
    void aBackupWithUnusableEntriesSaysHowMany() {
        const QByteArray payload = QStringLiteral(R"({"accounts":[{"name":"alice","url":"%1"},)"
                                                  R"({"name":"  ","url":"%2"},{"name":"x","url":"https://x"}],)"
                                                  R"("version":1})")
                                       .arg(alice, bob)
                                       .toUtf8();
        writeFile(path(QStringLiteral("b.cvbackup")),
                  EncryptedBackup::seal(payload, password, EncryptedBackup::minimumIterations));
        desktop().answer(firstButton, {password});
        desktop().answer(firstButton);

        importFile(path(QStringLiteral("b.cvbackup")));
        QTRY_COMPARE_WITH_TIMEOUT(desktop().alerts.size(), 2, backgroundTimeout);
        QCOMPARE(lastAlert().message, QStringLiteral("成功导入 1 条记录"));
        // A backup has no lines to point at, so the note gives a count where a text list would
        // give line numbers.
        QCOMPARE(lastAlert().informative, QStringLiteral("2 条不是有效的 otpauth URL，已忽略。"));
    }

    // Three alerts in sequence: the neutral prompt with its hint, the same question as a warning
    // with the error in place of the hint, then the summary. Each takes one queued answer.
    void aWrongPasswordAsksAgainWithTheError() {
        makeFile(QStringLiteral("cvbackup"), path(QStringLiteral("b.cvbackup")), {{QStringLiteral("alice"), alice}});
        desktop().answer(firstButton, {QStringLiteral("not the password")});
        desktop().answer(firstButton, {password});
        desktop().answer(firstButton);

        importFile(path(QStringLiteral("b.cvbackup")));
        QTRY_COMPARE_WITH_TIMEOUT(desktop().alerts.size(), 3, backgroundTimeout);
        QCOMPARE(desktop().alerts[0].style, AlertStyle::informational);
        QCOMPARE(desktop().alerts[0].informative, QStringLiteral("也就是导出这份加密备份时设置的密码。"));
        QCOMPARE(desktop().alerts[1].style, AlertStyle::warning);
        QCOMPARE(desktop().alerts[1].message, QStringLiteral("输入「b.cvbackup」的密码"));
        QCOMPARE(desktop().alerts[1].informative, wrongPassword);
        QCOMPARE(desktop().alerts[2].message, QStringLiteral("成功导入 1 条记录"));
        QCOMPARE(m_store->count(), 1);
    }

    void anEmptyPasswordIsTriedAndCancellingTheRetryEndsSilently() {
        makeFile(QStringLiteral("cvbackup"), path(QStringLiteral("b.cvbackup")), {{QStringLiteral("alice"), alice}});
        desktop().answer(firstButton, {QString()});
        // The correct password is typed here but the dialog is cancelled, so the text must be
        // ignored and nothing imported.
        desktop().answer(secondButton, {password});

        importFile(path(QStringLiteral("b.cvbackup")));
        // The empty password reached the backup, which refused it as any wrong one.
        QTRY_COMPARE_WITH_TIMEOUT(desktop().alerts.size(), 2, backgroundTimeout);
        QCOMPARE(desktop().alerts[1].informative, wrongPassword);
        // Two alerts alone do not prove the end; settling gives a third one the chance to appear.
        settle();
        QCOMPARE(desktop().alerts.size(), 2);
        QCOMPARE(m_store->count(), 0);
        QCOMPARE(m_rebuilds, 0);
    }

    void importFailures_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("description");
        QTest::newRow("a .cvbackup file that is no backup is refused before any password")
            << "b.cvbackup" << QByteArray("{\"format\":\"something else\"}") << "这不是 Corvane 的加密备份文件。";
        QTest::newRow("a backup from a newer version")
            << "b.cvbackup" << QByteArray(R"({"format":"Corvane encrypted backup","version":2})")
            << "这份备份由更新版本的 Corvane 创建，请先升级再导入。";
        QTest::newRow("a .secrets file that is no archive")
            << "old.secrets" << QByteArray("plain text") << "无法读取 old.secrets：";
        // 250 bytes that libplist would expand into 64 million objects, read on a pool thread.
        QTest::newRow("a .secrets file whose shared references would expand without bound")
            << "bomb.secrets" << PropertyListSamples::sharedReferenceBomb(6, 20)
            << "无法读取 bomb.secrets：归档太大或结构太复杂，不予读取。";
        // The byte E9 opens a three-byte sequence in UTF-8, and the newline after it cannot
        // continue one, so decoding must fail.
        QTest::newRow("a text file that is not UTF-8")
            << "latin1.txt" << QByteArray("# caf\xe9\n") << "无法读取 latin1.txt：不是 UTF-8 编码的文本。";
    }
    // Only one answer is queued and one alert expected, so for the .cvbackup rows a password
    // prompt ahead of the failure would fail the test.
    void importFailures() {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, description);
        writeFile(path(fileName), bytes);
        desktop().answer(firstButton);

        importFile(path(fileName));
        QTRY_COMPARE_WITH_TIMEOUT(desktop().alerts.size(), 1, backgroundTimeout);
        QCOMPARE(lastAlert().style, AlertStyle::warning);
        QCOMPARE(lastAlert().message, QStringLiteral("导入失败"));
        // Compares just the beginning, because some rows end at the colon and leave the detailed
        // reason open.
        QVERIFY2(lastAlert().informative.startsWith(description), qPrintable(lastAlert().informative));
        QCOMPARE(m_rebuilds, 0);
    }

    void aFileThatVanishedIsAnImportFailure() {
        desktop().answer(firstButton);
        importFile(path(QStringLiteral("gone.cvbackup")));
        // Checked without waiting: a file that cannot be opened is reported before the click
        // returns.
        QCOMPARE(lastAlert().message, QStringLiteral("导入失败"));
        QVERIFY(lastAlert().informative.startsWith(QStringLiteral("无法读取 gone.cvbackup：")));
    }

    void aStoreThatCannotSaveFailsTheImportAndKeepsTheList() {
        useStore(std::make_unique<AccountStore>(std::make_unique<FailingStorage>()));
        makeFile(QStringLiteral("text"), path(QStringLiteral("l.txt")), {{QStringLiteral("bob"), bob}});
        desktop().answer(firstButton);

        importFile(path(QStringLiteral("l.txt")));
        QTRY_COMPARE_WITH_TIMEOUT(desktop().alerts.size(), 1, backgroundTimeout);
        QCOMPARE(lastAlert().style, AlertStyle::warning);
        QCOMPARE(lastAlert().message, QStringLiteral("导入失败"));
        QCOMPARE(lastAlert().informative, FileError(QStringLiteral("accounts.json"), "No space left").description());
        QCOMPARE(m_store->count(), 1);
        QCOMPARE(m_rebuilds, 0);
    }

    // Events are not processed between the click and the reset, so a result that comes through the
    // event loop cannot arrive before the commands are gone, however fast the key is derived. It
    // must then be dropped without an alert, an added account or a rebuild.
    void nothingHappensWhenTheCommandsAreGoneBeforeTheBackupOpens() {
        makeFile(QStringLiteral("cvbackup"), path(QStringLiteral("b.cvbackup")), {{QStringLiteral("alice"), alice}});
        desktop().answer(firstButton, {password});
        importFile(path(QStringLiteral("b.cvbackup")));
        QCOMPARE(desktop().alerts.size(), 1);
        m_commands.reset(); // the key is still being derived
        settle();
        QCOMPARE(desktop().alerts.size(), 1);
        QCOMPARE(m_store->count(), 0);
        QCOMPARE(m_rebuilds, 0);
    }

    void anEncryptedExportImportsAgain() {
        const Entries entries{{QStringLiteral("Acme:alice"), alice}, {QStringLiteral("bob"), bob}};
        seed(entries);
        const QString file = path(QStringLiteral("export.cvbackup"));
        // These 7 characters are refused although both fields agree, so the prompt returns with
        // the reason on its first line. The second answer is accepted, and only then does the save
        // panel open.
        desktop().answer(firstButton, {QStringLiteral("seven77"), QStringLiteral("seven77")});
        desktop().answer(firstButton, {QStringLiteral("export password"), QStringLiteral("export password")});
        desktop().savePanelAnswers.enqueue(file);

        m_commands->exportEncryptedClicked();
        QCOMPARE(desktop().alerts.size(), 2);
        QCOMPARE(desktop().alerts[1].informative.section(QLatin1Char('\n'), 0, 0), QStringLiteral("密码太短。"));
        QCOMPARE(desktop().savePanels.size(), 1);
        QCOMPARE(desktop().savePanels[0].title, QStringLiteral("导出加密备份"));
        QCOMPARE(desktop().savePanels[0].proposedName, QStringLiteral("Corvane.cvbackup"));
        QCOMPARE(desktop().savePanels[0].defaultSuffix, QStringLiteral("cvbackup"));
        QCOMPARE(desktop().savePanels[0].nameFilters.size(), 1);
        QVERIFY(desktop().savePanels[0].nameFilters[0].endsWith(QStringLiteral("(*.cvbackup)")));
        // Changes after the panel closed are not part of this export.
        m_store->add(QStringLiteral("carol"), carol);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(file), backgroundTimeout);
        // The file's existence does not show that the work is over; an alert that follows it would
        // only appear now.
        settle();
        QCOMPARE(desktop().alerts.size(), 2); // success shows nothing
        QCOMPARE(modeOf(file), mode_t(0600));

        // Into another store, through the import command.
        QTemporaryDir other;
        useStore(AccountsFile::openStore(other.path()));
        desktop().answer(firstButton, {QStringLiteral("export password")});
        desktop().answer(firstButton);
        importFile(file);
        // Two alerts came from the export's password prompts; the import adds its own prompt and
        // the summary.
        QTRY_COMPARE_WITH_TIMEOUT(desktop().alerts.size(), 4, backgroundTimeout);
        QCOMPARE(lastAlert().message, QStringLiteral("成功导入 2 条记录"));
        // Carol was added after the click returned and must be absent, so the export works on the
        // accounts as they were at that moment.
        QCOMPARE(entriesOf(m_store->accounts()), entries);
    }

    void plainExportsImportAgain_data() {
        QTest::addColumn<bool>("urlList");
        QTest::newRow("the .secrets backup") << false;
        QTest::newRow("the otpauth URL list") << true;
    }
    void plainExportsImportAgain() {
        QFETCH(bool, urlList);
        // A .secrets backup holds names in file-manager order; the list keeps the store's order.
        const Entries entries{{QStringLiteral("zoe"), carol}, {QStringLiteral("Acme:alice"), alice}};
        seed(entries);
        const QString file = path(urlList ? QStringLiteral("codes.txt") : QStringLiteral("backup.secrets"));
        // The target exists already, with whatever permissions an ordinary write gives it. The
        // later mode check thus shows that exporting over an old file also narrows it to its
        // owner.
        writeFile(file, "an older export, chosen again in the save panel");
        desktop().answer(firstButton);
        desktop().savePanelAnswers.enqueue(file);

        urlList ? m_commands->exportURLListClicked() : m_commands->exportClicked();
        QCOMPARE(desktop().alerts.size(), 1);
        const Alert& confirm = desktop().alerts.first();
        QCOMPARE(confirm.style, AlertStyle::warning);
        QCOMPARE(confirm.message, QStringLiteral("导出明文密钥？"));
        QCOMPARE(confirm.informative, plainWarning);
        QCOMPARE(confirm.buttons, (QStringList{QStringLiteral("继续导出"), QStringLiteral("取消")}));
        const SavePanel& panel = desktop().savePanels.first();
        if (urlList) {
            QCOMPARE(panel.title, QStringLiteral("导出 otpauth URL 列表"));
            QCOMPARE(panel.proposedName, QStringLiteral("Corvane-otpauth.txt"));
            QCOMPARE(panel.nameFilters.size(), 1);
            QVERIFY(panel.nameFilters[0].endsWith(QStringLiteral("(*.txt)")));
            // Comparing every byte also shows that nothing of the older content is left behind.
            QCOMPARE(FileStorage::read(file), OTPAuthList::render(m_store->accounts()).toUtf8());
        } else {
            QCOMPARE(panel.title, QStringLiteral("导出认证信息"));
            QCOMPARE(panel.proposedName, QStringLiteral("Corvane.secrets"));
            QCOMPARE(panel.defaultSuffix, QStringLiteral("secrets"));
            QVERIFY(panel.nameFilters.isEmpty());
        }
        QCOMPARE(modeOf(file), mode_t(0600));
        QCOMPARE(m_store->count(), 2); // exports never change the list

        QTemporaryDir other;
        useStore(AccountsFile::openStore(other.path()));
        desktop().answer(firstButton);
        importFile(file);
        QTRY_COMPARE_WITH_TIMEOUT(desktop().alerts.size(), 2, backgroundTimeout);
        QCOMPARE(lastAlert().message, QStringLiteral("成功导入 2 条记录"));
        QCOMPARE(lastAlert().informative, QString());
        // The list returns zoe, then Acme:alice, as stored. The .secrets file returns Acme:alice,
        // then zoe, hence the swap below.
        Entries expected = entries;
        if (!urlList)
            std::swap(expected[0], expected[1]);
        QCOMPARE(entriesOf(m_store->accounts()), expected);
    }

    void cancellingExportsOpensNothingMore_data() {
        QTest::addColumn<bool>("urlList");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("the .secrets export whose confirmation is cancelled") << false << false;
        QTest::newRow("the URL list export whose confirmation is cancelled") << true << false;
        QTest::newRow("the .secrets export whose save panel is cancelled") << false << true;
        QTest::newRow("the URL list export whose save panel is cancelled") << true << true;
    }
    void cancellingExportsOpensNothingMore() {
        QFETCH(bool, urlList);
        QFETCH(bool, confirmed);
        seed({{QStringLiteral("alice"), alice}});
        // The second button is the cancel button of the confirmation; the save panel is cancelled
        // with an empty optional instead.
        desktop().answer(confirmed ? firstButton : secondButton);
        if (confirmed)
            desktop().savePanelAnswers.enqueue(std::nullopt);
        urlList ? m_commands->exportURLListClicked() : m_commands->exportClicked();
        QCOMPARE(desktop().alerts.size(), 1);
        QCOMPARE(desktop().savePanels.size(), confirmed ? 1 : 0);
        // Lists files only, so the data folder, which holds the seeded store, does not count as an
        // export.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList());
    }

    void cancellingTheNewPasswordOpensNoSavePanel() {
        desktop().answer(secondButton);
        m_commands->exportEncryptedClicked();
        QCOMPARE(desktop().alerts.size(), 1);
        // The password is settled before a target is chosen, so cancelling it must leave the save
        // panel unopened.
        QVERIFY(desktop().savePanels.isEmpty());
    }

    void exportFailures_data() {
        QTest::addColumn<bool>("urlList");
        QTest::newRow("the .secrets export into a folder that does not exist") << false;
        QTest::newRow("the URL list export into a folder that does not exist") << true;
    }
    void exportFailures() {
        QFETCH(bool, urlList);
        seed({{QStringLiteral("alice"), alice}});
        // The folder is never created, so writing must fail. The expected message names just
        // out.txt, without the folder.
        const QString file = path(QStringLiteral("missing/out.txt"));
        desktop().answer(firstButton);
        desktop().savePanelAnswers.enqueue(file);
        // The first answer confirms the plain export, this one closes the failure alert.
        desktop().answer(firstButton);
        urlList ? m_commands->exportURLListClicked() : m_commands->exportClicked();
        QCOMPARE(desktop().alerts.size(), 2);
        QCOMPARE(lastAlert().style, AlertStyle::warning);
        QCOMPARE(lastAlert().message, QStringLiteral("导出失败"));
        QVERIFY2(lastAlert().informative.startsWith(QStringLiteral("无法写入 out.txt：")),
                 qPrintable(lastAlert().informative));
    }
};

// Creates the application object that the thread check in useStore and the event processing in
// settle depend on. The moc include after it is needed because the Q_OBJECT class is defined in a
// source file.
QTEST_MAIN(ImportExportCommandsTest)
#include "ImportExportCommandsTest.moc"
