/*
 * Checks how account files are recognised, read, imported into a store and exported. The kind of
 * file follows from its name; plain files are read directly, while an encrypted backup asks a
 * password source until a password fits or the prompt is cancelled. Reading gives entries plus
 * notes about what was ignored, and importInto adds its own note about names already taken. All
 * tests write into one temporary directory, where a later test may replace a file of the same
 * name.
 */
#include "formats/BackupFiles.h"
#include "FileModes.h"
#include "Thrown.h"

#include "accounts/AccountStore.h"
#include "data/LegacyData.h"
#include "formats/EncryptedBackup.h"
#include "storage/AccountsFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace corvane;

namespace {

using corvane::testing::failureOf;
using corvane::testing::thrown;

using corvane::testing::modeOf;

using Entries = QList<ImportEntry>;

const QString alice = QStringLiteral("otpauth://totp/Acme:alice?secret=JBFHX9CSUMMI2IFV&issuer=Acme");
// Here digits=8 differs from the default, so a round trip that lost the link's parameters would be
// noticed.
const QString bob = QStringLiteral("otpauth://totp/bob?secret=GEZDGNBVGY3TQOJQ&digits=8");
const QString password = QStringLiteral("correct horse");

// Sealing and exporting take accounts, while reading gives entries. The fresh ids never matter,
// because the tests compare names and URLs only.
QList<Account> accountsOf(const Entries& entries) {
    QList<Account> accounts;
    for (const auto& [name, url] : entries)
        accounts.append(Account{QUuid::createUuid(), name, url});
    return accounts;
}

// Opening for writing truncates, so an older file of the same name leaves nothing behind. The
// function must return void, because QVERIFY and QCOMPARE leave it with a plain return when they
// fail.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Answers the password prompts from a list and remembers what it was asked.
struct ScriptedPasswords {
    // Used up from the front; once the list is empty, the next prompt counts as cancelled.
    QStringList answers;
    // One item for each prompt: nothing for the first, then the error that made the previous
    // password fail.
    QList<std::optional<EncryptedBackupError>> asked;

    // The returned function keeps a pointer to this object, so the object must outlive every read
    // that uses it.
    BackupFiles::PasswordSource source() {
        return [this](const QString&, const std::optional<EncryptedBackupError>& previous) -> std::optional<QString> {
            asked.append(previous);
            if (answers.isEmpty())
                return std::nullopt;
            return answers.takeFirst();
        };
    }
};

} // namespace

// Qt Test uses one object for the whole run, so the temporary directory is shared by the tests and
// removed when the object is destroyed.
class BackupFilesTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // The lowest permitted iteration count keeps key derivation short, since several tests seal a
    // file and some try more than one password.
    void writeBackup(const QString& name, const Entries& entries) {
        writeFile(path(name), EncryptedBackup::seal(accountsOf(entries), password, EncryptedBackup::minimumIterations));
    }

private slots:
    // The rows are names only and no file is created for them, so the extension alone must decide,
    // whatever its case. Anything unknown is taken for a list of URLs.
    void kindOf_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<BackupFiles::Kind>("kind");
        QTest::newRow("an encrypted backup") << "a.cvbackup" << BackupFiles::Kind::encryptedBackup;
        QTest::newRow("the backup extension in capitals") << "A.CVBACKUP" << BackupFiles::Kind::encryptedBackup;
        QTest::newRow("a secrets backup") << "Corvane.Secrets" << BackupFiles::Kind::secrets;
        QTest::newRow("a text file") << "list.txt" << BackupFiles::Kind::urlList;
        QTest::newRow("no extension at all") << "codes" << BackupFiles::Kind::urlList;
    }

    void kindOf() {
        QFETCH(QString, name);
        QFETCH(BackupFiles::Kind, kind);
        QCOMPARE(BackupFiles::kindOf(path(name)), kind);
    }

    void invalidLinesAreNamedInOneNote_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("notes");
        QTest::newRow("every line valid") << alice + "\n" + bob + "\n" << QStringList{};
        QTest::newRow("line 3 invalid") << alice + "\n\nbogus\n" + bob + "\n"
                                        << QStringList{"第 3 行不是有效的 otpauth URL，已忽略。"};
        QTest::newRow("lines 3 and 7 invalid") << alice + "\n\nbogus\n" + bob + "\n\n\nnot a url\n"
                                               << QStringList{"第 3、7 行不是有效的 otpauth URL，已忽略。"};
    }

    void invalidLinesAreNamedInOneNote() {
        QFETCH(QString, text);
        QFETCH(QStringList, notes);
        writeFile(path("list.txt"), text.toUtf8());
        const ImportedFile file = BackupFiles::readPlain(path("list.txt"));
        // Each row contains the same two valid links, so bad lines must not cost any good ones.
        QCOMPARE(file.entries.size(), 2);
        QCOMPARE(file.notes, notes);
    }

    void aSecretsBackupGivesItsAccountsSortedByName() {
        // Written with zoe first; the result must come back in name order, with "Acme:alice" ahead
        // of it.
        LegacyData::writeDictionary({{"zoe", bob}, {"Acme:alice", alice}}, path("old.secrets"));
        const ImportedFile file = BackupFiles::readPlain(path("old.secrets"));
        QCOMPARE(file.entries, (Entries{{"Acme:alice", alice}, {"zoe", bob}}));
        QVERIFY(file.notes.isEmpty());
    }

    void aWrongPasswordIsAskedAgainWithItsError() {
        writeBackup("b.cvbackup", {{"alice", alice}, {"bob", bob}});
        ScriptedPasswords passwords{{"wrong password", password}, {}};
        const std::optional<ImportedFile> file = BackupFiles::read(path("b.cvbackup"), passwords.source());
        QVERIFY(file);
        QCOMPARE(file->entries, (Entries{{"alice", alice}, {"bob", bob}}));
        QCOMPARE(passwords.asked.size(), 2);
        // The first prompt has no earlier error to show. The second gets the reason the first
        // password failed, so a dialog can explain why it asks again.
        QVERIFY(!passwords.asked[0]);
        QCOMPARE(passwords.asked[1], EncryptedBackupError::wrongPasswordOrDamaged());
    }

    void aCancelledPromptImportsNothing() {
        writeBackup("b.cvbackup", {{"alice", alice}});
        ScriptedPasswords passwords{{"wrong password"}, {}};
        // The second prompt finds no answer left. Cancelling gives an empty optional rather than
        // an exception, so callers must tell it apart from a failed read.
        QVERIFY(!BackupFiles::read(path("b.cvbackup"), passwords.source()));
        QCOMPARE(passwords.asked.size(), 2);
    }

    void somethingThatIsNoBackupFailsBeforeAnyPrompt() {
        // Valid JSON with the right extension but none of a backup's members. The refusal must
        // come before the user is asked for a password that could not help.
        writeFile(path("fake.cvbackup"), "{}");
        ScriptedPasswords passwords{{password}, {}};
        QVERIFY(thrown<EncryptedBackupError>([&] { BackupFiles::read(path("fake.cvbackup"), passwords.source()); }));
        QVERIFY(passwords.asked.isEmpty());
    }

    void unusableBackupEntriesAreCounted() {
        // One entry is usable. The second has a blank name although its URL is good, and the third
        // is an HOTP link; both are counted in one note, since a backup has no line numbers to
        // cite.
        writeBackup("b.cvbackup", {{"alice", alice}, {"  ", bob}, {"broken", "otpauth://hotp/x?secret=AAAA"}});
        const ImportedFile file = BackupFiles::openEncrypted(BackupFiles::readEncrypted(path("b.cvbackup")), password);
        QCOMPARE(file.entries, (Entries{{"alice", alice}}));
        QCOMPARE(file.notes, QStringList{"2 条不是有效的 otpauth URL，已忽略。"});
    }

    void takenNamesAreSkippedAndNotedFirst() {
        QVERIFY(QDir().mkpath(path("data")));
        const std::unique_ptr<AccountStore> store = AccountsFile::openStore(path("data"));
        store->add("alice", alice);
        // "alice" is taken, so that entry is skipped although its URL differs from the stored one,
        // and only "bob" is added. The stored URL is checked at the end to show that it was not
        // overwritten.
        const ImportSummary summary =
            BackupFiles::importInto(*store, ImportedFile{{{"alice", bob}, {"bob", bob}}, {"a note"}});
        QCOMPARE(summary.added, 1);
        // The note about skipped names goes ahead of the notes that came with the file.
        QCOMPARE(summary.notes, (QStringList{"1 条因标识已存在而跳过。", "a note"}));
        QCOMPARE(BackupFiles::importedMessage(summary.added), QStringLiteral("成功导入 1 条记录"));
        QCOMPARE(store->accounts()[0].url, alice);
    }

    void everyExportReadsBackAndIsTheOwnersAlone_data() {
        QTest::addColumn<BackupFiles::Kind>("kind");
        QTest::addColumn<QString>("name");
        QTest::newRow("encrypted backup") << BackupFiles::Kind::encryptedBackup << "out.cvbackup";
        QTest::newRow("secrets backup") << BackupFiles::Kind::secrets << "out.secrets";
        QTest::newRow("URL list") << BackupFiles::Kind::urlList << "out.txt";
    }

    void everyExportReadsBackAndIsTheOwnersAlone() {
        QFETCH(BackupFiles::Kind, kind);
        QFETCH(QString, name);
        // The names equal the labels of the links and stand in name order already. A secrets
        // backup reads back sorted, so one expected list fits all three kinds.
        const Entries entries{{"Acme:alice", alice}, {"bob", bob}};
        BackupFiles::exportTo(kind, accountsOf(entries), path(name), password);
        // Mode 0600 lets only the owner read and write. It is required of each kind, because the
        // plain ones hold the secrets unencrypted.
        QCOMPARE(modeOf(path(name)), mode_t(0600));
        const std::optional<ImportedFile> file =
            BackupFiles::read(path(name), [](const QString&, const auto&) { return std::optional<QString>(password); });
        QVERIFY(file);
        QCOMPARE(file->entries, entries);
    }

    void newPasswords_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("problem");
        QTest::newRow("seven characters are too short") << "1234567"
                                                        << "1234567"
                                                        << "密码太短。";
        QTest::newRow("eight matching characters are taken") << "12345678"
                                                             << "12345678"
                                                             << "";
        // Each emoji takes two UTF-16 units, so this QString has size 16 although it shows eight
        // characters.
        QTest::newRow("eight emoji are eight characters") << "😀😀😀😀😀😀😀😀"
                                                          << "😀😀😀😀😀😀😀😀"
                                                          << "";
        // Both are long enough and differ in the last digit, so only the comparison can refuse
        // them.
        QTest::newRow("two different passwords") << "12345678"
                                                 << "12345679"
                                                 << "两次输入的密码不一致。";
    }

    // Compares the message of the thrown error, which is the text a user would read.
    void newPasswords() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, problem);
        QCOMPARE(failureOf<NewPasswordError>([&] { BackupFiles::checkNewPassword(first, second); }), problem);
    }
};

QTEST_GUILESS_MAIN(BackupFilesTest)
#include "BackupFilesTest.moc"
