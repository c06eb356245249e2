/*
 * Checks how the account list is read from and written to accounts.json: the exact bytes, the
 * strict reading, the owner-only mode and the wording of errors. Tests go either through
 * AccountsFile directly or through AccountsFile::openStore, whose AccountStore saves on each add.
 * Reopening the folder shows what really reached the disk. A file that can't be read raises an
 * error and stays untouched, and a save that fails raises one too and leaves the old file in
 * place.
 */
#include "storage/AccountsFile.h"
#include "accounts/AccountStore.h"
#include "storage/FileStorage.h"

#include "FailingFolder.h"
#include "FileModes.h"
#include "ScopedEnvironment.h"
#include "Thrown.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace corvane;
using namespace corvane::testing;

namespace {

// Its slashes also exercise the \/ escape in the exact-bytes test.
const QString goodURL = QStringLiteral("otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV");

// Gives empty bytes when the file can't be opened, so a missing file fails the caller's
// comparison.
QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

// All tests share one temporary folder, so they depend on init() to empty it between them.
class AccountsFileTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_directory;
    QString accountsPath() const { return m_directory.filePath(QStringLiteral("accounts.json")); }

private slots:
    // Runs before each test and each data row. The folder is removed and made again at the same
    // path, which also clears folders and links that a test left under the name accounts.json.
    void init() {
        QVERIFY(m_directory.isValid());
        QDir(m_directory.path()).removeRecursively();
        QDir().mkpath(m_directory.path());
    }

    // Opening must not create the file. The first add does, and it saves at once without a
    // separate call.
    void aMissingFileIsAnEmptyStoreUntilTheFirstAdd() {
        const std::unique_ptr<AccountStore> owned = AccountsFile::openStore(m_directory.path());
        AccountStore& store = *owned;
        QCOMPARE(store.count(), 0);
        QVERIFY(!QFile::exists(accountsPath()));
        store.add(QStringLiteral("Mail"), goodURL);
        QCOMPARE(modeOf(accountsPath()), mode_t(0600));
        // Equality covers the id as well, so the generated UUID has to survive the reload.
        QCOMPARE(AccountsFile::openStore(m_directory.path())->accounts(), store.accounts());
    }

    // Pins the format byte for byte, so any change of layout, escaping or member order fails here
    // even if the file would still load.
    void theFileIsWrittenExactly() {
        const QList<Account> accounts{
            Account{QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e")),
                    QStringLiteral("工作 \"邮箱\""),
                    QStringLiteral("otpauth://totp/a%2Fb?secret=JBFHX9CSUMMI2IFV&issuer=A\\B")},
            Account{QUuid::fromString(QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7")),
                    QStringLiteral("tab\there"), goodURL},
        };
        // Blanks stand on both sides of the colon, ids are upper case although given in lower
        // case, slashes are escaped, Chinese text stays plain UTF-8 and no newline ends the file.
        // The single backslash in issuer=A\B is doubled in the JSON and doubled again in this
        // literal.
        const QByteArray expected =
            "[\n"
            "  {\n"
            "    \"id\" : \"0F8FAD5B-D9CB-469F-A165-70867728950E\",\n"
            "    \"name\" : \"工作 \\\"邮箱\\\"\",\n"
            "    \"url\" : \"otpauth:\\/\\/totp\\/a%2Fb?secret=JBFHX9CSUMMI2IFV&issuer=A\\\\B\"\n"
            "  },\n"
            "  {\n"
            "    \"id\" : \"7C9E6679-7425-40DE-944B-E07FC1F90AE7\",\n"
            "    \"name\" : \"tab\\there\",\n"
            "    \"url\" : \"otpauth:\\/\\/totp\\/Mail?secret=JBFHX9CSUMMI2IFV\"\n"
            "  }\n"
            "]";
        AccountsFile file(accountsPath());
        file.save(accounts);
        QCOMPARE(readFile(accountsPath()), expected);
        QCOMPARE(file.load(), accounts);
    }

    void everyKindOfTextSurvivesARoundTrip() {
        // Covers U+0000 to U+001F, which JSON allows only in escaped form. The zero character
        // would also cut the text short if it ever passed through a C string.
        QString controls;
        for (char16_t c = 0; c < 0x20; ++c)
            controls += QChar(c);
        const QList<Account> accounts{Account{QUuid::createUuid(), controls + QStringLiteral("😀/\\\"\u2028"), goodURL}};
        AccountsFile file(accountsPath());
        file.save(accounts);
        QCOMPARE(file.load(), accounts);
        // A second AccountsFile rules out an answer that the first one merely remembered.
        QCOMPARE(AccountsFile(accountsPath()).load(), accounts);
        // An empty list keeps a blank line between its brackets.
        QCOMPARE(AccountsFile::encode({}), QByteArray("[\n\n]"));
        file.save({});
        QCOMPARE(file.load(), QList<Account>());
    }

    // Reading is looser than writing: members may come in another order, unknown ones are ignored,
    // slashes may be plain and the id may be in lower case.
    void readersAcceptPlainSlashesAndExtraMembers() {
        writeFile(accountsPath(), R"([{"url": "otpauth://totp/x?secret=JBSWY3DPEHPK3PXP", "extra": [1, 2], )"
                                  R"("name": "x", "id": "0f8fad5b-d9cb-469f-a165-70867728950e"}])");
        const QList<Account> accounts = AccountsFile(accountsPath()).load();
        QCOMPARE(accounts.size(), 1);
        QCOMPARE(accounts[0].url, QStringLiteral("otpauth://totp/x?secret=JBFHX9CSUMMI2IFV"));
        QCOMPARE(accounts[0].id, QUuid::fromString(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E")));
    }

    void unreadableFiles_data() {
        QTest::addColumn<QByteArray>("contents");
        // An existing empty file is an error, unlike a missing one, which opens as an empty store.
        QTest::newRow("an empty file") << QByteArray();
        QTest::newRow("text that is not JSON") << QByteArray("accounts");
        QTest::newRow("an object at the top level") << QByteArray(R"({"accounts": []})");
        QTest::newRow("an element without url")
            << QByteArray(R"([{"id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "name": "x"}])");
        QTest::newRow("a name that is a number")
            << QByteArray(R"([{"id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "name": 1, "url": ""}])");
        QTest::newRow("an id that is not a UUID") << QByteArray(R"([{"id": "0F8FAD5B", "name": "x", "url": ""}])");
        // QUuid::fromString accepts braces by itself, so the reader needs a stricter check of its
        // own for this row to be refused.
        QTest::newRow("an id in braces") << QByteArray(
            R"([{"id": "{0F8FAD5B-D9CB-469F-A165-70867728950E}", "name": "x", "url": ""}])");
        QTest::newRow("an element that is a string") << QByteArray(R"(["x"])");
        // The byte 0xff occurs nowhere in valid UTF-8. It must be refused rather than replaced, or
        // the next save would store altered text.
        QTest::newRow("invalid UTF-8") << QByteArray("[\"\xff\"]");
    }

    // One bad element refuses the whole file. Loading only the good ones would let the next save
    // erase the rest.
    void unreadableFiles() {
        QFETCH(QByteArray, contents);
        writeFile(accountsPath(), contents);
        ::chmod(QFile::encodeName(accountsPath()).constData(), 0644);
        const auto error = thrown<UnreadableDataFileError>([&] { AccountsFile::openStore(m_directory.path()); });
        QVERIFY2(error, "an unreadable file was loaded");
        QCOMPARE(error->file(), accountsPath());
        QVERIFY2(error->description().startsWith(QStringLiteral("无法读取 accounts.json：")),
                 qPrintable(error->description()));
        // Contents and mode must both be as before. A save would have set 0600, so the 0644 given
        // above shows that nothing rewrote the file.
        QCOMPARE(readFile(accountsPath()), contents);
        QCOMPARE(modeOf(accountsPath()), mode_t(0644));
    }

    // The reasons are worded in the interface language (Chinese here), not in the system's.
    void fileErrorsAreWordedInTheInterfaceLanguage() {
        QDir().mkpath(accountsPath());
        const auto folder = thrown<UnreadableDataFileError>([&] { AccountsFile(accountsPath()).load(); });
        QVERIFY2(folder, "a folder was loaded");
        QCOMPARE(folder->description(), QStringLiteral("无法读取 accounts.json：这是一个文件夹。"));
        // Frees the name, since a link can't be created where the folder still stands.
        QDir(accountsPath()).removeRecursively();
        // A link whose target is gone must not pass for a missing file: that would open as an
        // empty store and hide that the data is elsewhere.
        QVERIFY(QFile::link(m_directory.filePath(QStringLiteral("gone.json")), accountsPath()));
        const auto brokenLink = thrown<UnreadableDataFileError>([&] { AccountsFile(accountsPath()).load(); });
        QVERIFY2(brokenLink, "a broken link was loaded");
        QCOMPARE(brokenLink->description(), QStringLiteral("无法读取 accounts.json：文件或文件夹不存在。"));
        const QString missing = m_directory.filePath(QStringLiteral("missing/accounts.json"));
        // Writing does not create parent folders; a missing one is reported as an error.
        const auto noFolder = thrown<FileError>([&] { FileStorage::writeProtected("[]", missing); });
        QVERIFY2(noFolder, "writing into a missing folder succeeded");
        QCOMPARE(noFolder->description(), QStringLiteral("无法写入 accounts.json：文件或文件夹不存在。"));
    }

    void saveReplacesTheWholeFileAndRestrictsIt() {
        // The old file is a valid empty list but over 4096 bytes long, so remains of it would show
        // if the new, shorter text were written over it in place.
        writeFile(accountsPath(), QByteArray(4096, ' ') + "[]");
        ::chmod(QFile::encodeName(accountsPath()).constData(), 0644);
        const std::unique_ptr<AccountStore> owned = AccountsFile::openStore(m_directory.path());
        AccountStore& store = *owned;
        store.add(QStringLiteral("Mail"), goodURL);
        QCOMPARE(modeOf(accountsPath()), mode_t(0600));
        QVERIFY(readFile(accountsPath()).startsWith("[\n  {"));
        // Nothing but the file itself remains in the folder: the temporary file was renamed.
        QCOMPARE(QDir(m_directory.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("accounts.json")});
    }

    void aFailedWriteNamesTheFile() {
        const QString missing = m_directory.filePath(QStringLiteral("missing/accounts.json"));
        const auto error = thrown<FileError>([&] { FileStorage::writeProtected("[]", missing); });
        QVERIFY2(error, "writing into a missing folder succeeded");
        // The error carries the full path for the program, while its description names just the
        // file for the user.
        QCOMPARE(error->path(), missing);
        QVERIFY(error->description().startsWith(QStringLiteral("无法写入 accounts.json：")));
    }

    void aFailedSaveLeavesTheOldFileAndNoTemporaryFile_data() { addWriteFailureRows(); }

    void aFailedSaveLeavesTheOldFileAndNoTemporaryFile() {
        QFETCH(WriteFailure, failure);
        FailingFolder folder(failure);
        if (!folder.whyNot().isEmpty())
            QSKIP(qPrintable(folder.whyNot()));
        const std::unique_ptr<AccountStore> store = AccountsFile::openStore(folder.path());
        // This add succeeds, which gives the failed save below an old file to preserve.
        store->add(QStringLiteral("Mail"), goodURL);
        const QMap<QString, QByteArray> before = folder.contents();
        QCOMPARE(before.keys(), QStringList{QStringLiteral("accounts.json")});

        // Here the failure reaches the caller as a FileError, whereas a settings setter returns
        // silently.
        const WriteOutcome outcome = folder.attempt([&] { store->add(QStringLiteral("Bank"), goodURL); });
        QVERIFY2(outcome == WriteOutcome::threwFileError, describe(outcome));
        QCOMPARE_FOLDER(folder, before);

        // Without the failure the same change is written.
        store->add(QStringLiteral("Bank"), goodURL);
        // The count is Mail and one Bank. If the failed add had stayed in the store's list,
        // repeating it would have brought the file to three accounts.
        QCOMPARE(AccountsFile::openStore(folder.path())->count(), 2);
    }

    void keptCopyNamesCarryTheLocalTime() {
        {
            // The time zone is restored at the end of this block, before the next zone is set.
            const ScopedEnvironment utc("TZ", "UTC");
            // The fraction .75 is dropped, not rounded up, so the seconds stay at 05.
            QCOMPARE(FileStorage::timestamp(1735787045.75), QStringLiteral("20250102-030405"));
            // Half a second before the epoch belongs to the second 23:59:59 of the day before.
            // Cutting -0.5 towards zero would give midnight instead, so the time has to be rounded
            // down.
            QCOMPARE(FileStorage::timestamp(-0.5), QStringLiteral("19691231-235959"));
            const QString kept = FileStorage::keptCopy(QStringLiteral("/d/settings.json"));
            QVERIFY(kept.startsWith(QStringLiteral("/d/settings.json.unreadable-")));
            // The name carries the current time, which the test can't predict, so only its length
            // is compared.
            QCOMPARE(kept.size(), QStringLiteral("/d/settings.json.unreadable-20250102-030405").size());
        }
        // Shanghai is eight hours ahead of UTC, so the same instant moves from 030405 to 110405.
        const ScopedEnvironment shanghai("TZ", "Asia/Shanghai");
        QCOMPARE(FileStorage::timestamp(1735787045), QStringLiteral("20250102-110405"));
    }
};

// Needs no display, as the tests touch only files and text.
QTEST_GUILESS_MAIN(AccountsFileTest)
#include "AccountsFileTest.moc"
