// Whole-process runs of "corvane --migrate-data" and of the list/code/add commands in both kinds of
// build: the built bundle keeps accounts in accounts.json; a copy of it whose Info.plist names a
// keychain service keeps them in the Secret Service that CTest starts around this test.
#include "accounts/AccountStore.h"
#include "data/DataCheck.h"
#include "data/LegacyData.h"
#include "storage/AccountsFile.h"
#include "storage/FileStorage.h"

#include "CommandRuns.h"
#include "ScopedEnvironment.h"
#include "Thrown.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace corvane;
using namespace corvane::testing;

namespace {

// The same service name goes into the test bundle's Info.plist, the secret-tool lookup and the
// clearing before each test. Were they to differ, items of one test would survive into the next.
const QString keychainService = QStringLiteral("org.corvane.test.cli");
const QString mailURL = QStringLiteral("otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV");
const QString bankURL = QStringLiteral("otpauth://totp/Bank?secret=GEZDGNBVGY3TQOJQ&digits=8");
const QString chatURL = QStringLiteral("otpauth://totp/Chat?secret=KRSXG5CTMVRXEZLU");

// With the set-id and sticky bits: a private folder has none of them either.
mode_t fullModeOf(const QString& path) {
    // Zeroed first, so a path that stat cannot read gives mode 0, which fails the comparison with
    // 0700.
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    // The mask drops the file type: a private folder's 040700 becomes 0700, while a set-group-id
    // one would show as 02700.
    return info.st_mode & 07777;
}

// A copy of the built bundle whose Info.plist names a keychain service.
bool makeKeychainBundle(const QString& bundle) {
    // The executable lies in Contents/MacOS, so two steps up is the bundle's root.
    const QString original = QFileInfo(QStringLiteral(CORVANE_EXECUTABLE)).dir().filePath(QStringLiteral("../.."));
    QByteArray info = contents(QDir(original).filePath(QStringLiteral("Contents/Info.plist")));
    // The last closing tag belongs to the outermost dictionary, so the key lands at the top level
    // even if nested dictionaries come before it. Without such a tag the bundle cannot be made.
    const qsizetype end = info.lastIndexOf("</dict>");
    if (end < 0)
        return false;
    info.insert(end, "    <key>CVKeychainService</key>\n    <string>" + keychainService.toUtf8() + "</string>\n");
    const QString executable = QDir(bundle).filePath(QStringLiteral("Contents/MacOS/corvane"));
    // QFile::copy neither creates folders nor overwrites, so the folder must exist first and the
    // target must not. The mkpath also creates Contents, where Info.plist is written next.
    if (!QDir().mkpath(QDir(bundle).filePath(QStringLiteral("Contents/MacOS"))) ||
        !QFile::copy(QStringLiteral(CORVANE_EXECUTABLE), executable))
        return false;
    FileStorage::writeProtected(info, QDir(bundle).filePath(QStringLiteral("Contents/Info.plist")));
    // The copy must be executable by its owner, or no keychain run could start. A failure here is
    // the function's result and stops the test in initTestCase.
    return QFile::setPermissions(executable, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

// Each test begins with an empty home and no keychain item of the test service, both arranged by
// init. The runs of both builds share that home, so a test can let one build work on what the
// other left behind.
class MigrateDataTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Kept apart from m_home, because init empties that before every test while the keychain
    // bundle is built only once.
    QTemporaryDir m_bundles;
    QString m_keychainExecutable;

    // Only a path: tests that put files there create the folder first, and those that don't leave
    // its creation to the program.
    QString dataDir() const { return m_home.filePath(QStringLiteral("data")); }
    QString inData(const char* name) const { return QDir(dataDir()).filePath(QLatin1String(name)); }

    Run run(const QString& program, const QStringList& arguments) {
        return runChild(program, arguments, homeEnvironment(m_home.path()));
    }
    Run fileBuild(const QStringList& arguments) { return run(QStringLiteral(CORVANE_EXECUTABLE), arguments); }
    Run keychainBuild(const QStringList& arguments) { return run(m_keychainExecutable, arguments); }
    // Takes the build as a member pointer, so the file build and the keychain build get exactly
    // the same arguments and differ only in the executable.
    Run check(Run (MigrateDataTest::*build)(const QStringList&)) {
        return (this->*build)({QStringLiteral("--migrate-data"), QStringLiteral("--data-dir"), dataDir()});
    }

    // The whole expected output: the folder line, then the given lines in their order, each ended
    // by a line break. Since tests compare it for equality, an extra, missing or reordered line in
    // the report fails them.
    static QString report(const QString& dataDir, const QStringList& lines) {
        return QStringLiteral("data_dir=") + dataDir + QLatin1Char('\n') + lines.join(QLatin1Char('\n')) +
               QLatin1Char('\n');
    }

    // What secret-tool finds for the keychain item of the test bundle.
    static QString keychainItem() {
        // Runs in the environment of the test process, not in the test home. Only the output is
        // returned, so a missing item reads as an empty string, which a test below relies on.
        return runChild(QStringLiteral("secret-tool"), {"lookup", "service", keychainService, "account", "accounts"},
                        QProcessEnvironment::systemEnvironment(), {}, {}, 30000)
            .out;
    }

    // A second call stands for the older version saving again: the new dictionary takes the place
    // of the old one, so an entry left out counts as deleted.
    void writeLegacySecrets(const LegacyDictionary& secrets) {
        QDir().mkpath(dataDir());
        LegacyData::writeDictionary(secrets, inData("cv.secrets"));
    }

private slots:
    // Qt Test calls this once before all tests, and runs none of them if the check fails.
    void initTestCase() {
        m_keychainExecutable = m_bundles.filePath(QStringLiteral("Corvane.app/Contents/MacOS/corvane"));
        QVERIFY(makeKeychainBundle(m_bundles.filePath(QStringLiteral("Corvane.app"))));
    }

    // Runs before every test and also before every data row. The home folder is removed as a whole
    // and made again at the same path.
    void init() {
        QDir(m_home.path()).removeRecursively();
        QDir().mkpath(m_home.path());
        // The keychain lies outside the home, so it has to be cleared separately. Matching by
        // service alone also catches items stored under another account attribute, such as those
        // for a second data folder.
        QProcess::execute(QStringLiteral("secret-tool"), {"clear", "service", keychainService});
    }

    void aFreshFileBuildFindsNoData() {
        const Run result = check(&MigrateDataTest::fileBuild);
        QCOMPARE(result.err, QString());
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out, report(dataDir(), {"status=no-data", "legacy_count=none", "account_count=0",
                                                "consistent=true", "legacy_imports=0", "storage=file", "source=none"}));
        // The test never created the folder, so this is the mode the program itself gave it.
        QCOMPARE(fullModeOf(dataDir()), mode_t(0700));
        QVERIFY(QDir(dataDir()).isEmpty());
    }

    void aFileBuildMigratesTheLegacySecretsOnce() {
        // Given here as b, A, a10, the names must come out of accounts.json as A, a10, b.
        writeLegacySecrets({{"b", mailURL}, {"A", bankURL}, {"a10", chatURL}});
        QDir().mkpath(dataDir());
        // The legacy settings are strings. The check further down expects them in settings.json as
        // a JSON boolean and a JSON number, without quotes.
        LegacyData::writeDictionary({{"http_server_auto_start", "false"}, {"http_server_port", "8080"}},
                                    inData("config.plist"));

        const Run first = check(&MigrateDataTest::fileBuild);
        QCOMPARE(first.status, 0);
        QCOMPARE(first.out,
                 report(dataDir(), {"status=migrated", "legacy_count=3", "account_count=3", "consistent=true",
                                    "legacy_imports=0", "storage=file", "source=cv.secrets"}));
        QStringList names;
        for (const Account& account : AccountsFile(inData("accounts.json")).load())
            names.append(account.name);
        QCOMPARE(names, (QStringList{"A", "a10", "b"}));
        QVERIFY(QFile::exists(inData("legacy-baseline.json")));
        const QByteArray settings = contents(inData("settings.json"));
        QVERIFY2(settings.contains("\"httpServerAutoStart\": false") && settings.contains("\"httpServerPort\": 8080"),
                 settings.constData());

        // The legacy file is still there, so legacy_count stays 3, but this run took nothing over:
        // the source is none and account_count doesn't grow to 6.
        const Run second = check(&MigrateDataTest::fileBuild);
        QCOMPARE(second.status, 0);
        QCOMPARE(second.out, report(dataDir(), {"status=already-migrated", "legacy_count=3", "account_count=3",
                                                "consistent=true", "legacy_imports=0", "storage=file", "source=none"}));
    }

    void changesTheOlderVersionMadeAreListed() {
        writeLegacySecrets({{"Mail", mailURL}, {"Bank", bankURL}, {"Old", chatURL}});
        // The first run must succeed, because the changes listed later are measured against the
        // secrets as they were at this point.
        QCOMPARE(check(&MigrateDataTest::fileBuild).status, 0);
        // The older version adds an entry with a line break in its name, changes one and deletes one.
        writeLegacySecrets({{"Mail", mailURL + QStringLiteral("&issuer=Mail")},
                            {"Bank", bankURL},
                            {"New\nLine", QStringLiteral("otpauth://totp/New?secret=MFRGGZDFMZTWQ2LK")}});
        // One changed and one added entry make legacy_imports=2; the deleted one gets its own line
        // but isn't counted. The line break in the new name becomes a space, so that a name cannot
        // split a line of the report.
        const Run result = check(&MigrateDataTest::fileBuild);
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out,
                 report(dataDir(), {"status=already-migrated", "legacy_count=3", "account_count=3", "consistent=true",
                                    "legacy_imports=2", "storage=file", "source=none", "legacy_change=changed:Mail",
                                    "legacy_change=added:New Line", "legacy_change=removed:Old"}));
    }

    // The first two messages are only beginnings, since what follows the colon is the reason for
    // the failure. The third is a complete sentence.
    void unreadableDataEndsTheCheckWithAnErrorLineAndStaysUntouched_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("error");
        QTest::newRow("an accounts file that is not JSON") << "accounts.json"
                                                           << "error=无法读取 accounts.json：";
        QTest::newRow("legacy secrets that are no archive") << "cv.secrets"
                                                            << "error=无法读取 cv.secrets：";
        QTest::newRow("a keychain marker in a file build")
            << "accounts-v2.json"
            << "error=数据来自更新版本的 Corvane（数据格式 2），请升级后再打开。";
    }

    void unreadableDataEndsTheCheckWithAnErrorLineAndStaysUntouched() {
        QFETCH(QString, file);
        QFETCH(QString, error);
        QDir().mkpath(dataDir());
        // Only the marker row needs well-formed content: it must be understood as keychain data
        // before a file build can refuse it. The other two rows get bytes that are neither JSON
        // nor an archive.
        const QByteArray bytes =
            file == QLatin1String("accounts-v2.json")
                ? R"({"formatVersion":2,"storage":"keychain","service":"s","migratedAt":"2025-01-02T03:04:05Z"})"
                : "{broken";
        FileStorage::writeProtected(bytes, QDir(dataDir()).filePath(file));
        const Run result = check(&MigrateDataTest::fileBuild);
        // Status 2 with an empty standard output: whoever reads the report never gets half of one
        // along with a failure.
        QCOMPARE(result.status, 2);
        QCOMPARE(result.out, QString());
        // Exactly one line: the only line break is the one at the end.
        QVERIFY2(result.err.startsWith(error) && result.err.endsWith(QLatin1Char('\n')) &&
                     result.err.count(QLatin1Char('\n')) == 1,
                 qPrintable(result.err));
        QCOMPARE(contents(QDir(dataDir()).filePath(file)), bytes);
        // Hidden files are listed too, so a leftover whose name starts with a dot would also be
        // noticed.
        QCOMPARE(QDir(dataDir()).entryList(QDir::Files | QDir::Hidden), QStringList{file});
    }

    void theDataCheckWinsWhereverItStands() {
        // After an update's options, even where it would read as an option's value: the check runs, not the tray.
        const Run result = fileBuild({QStringLiteral("--updated-from"), QStringLiteral("--migrate-data")});
        QCOMPARE(result.status, 0);
        QVERIFY2(result.out.startsWith(QStringLiteral("data_dir=")), qPrintable(result.out + result.err));
    }

    void aDataDirOptionWithoutValueChecksTheBundlesFolder() {
        const Run result = fileBuild({QStringLiteral("--migrate-data"), QStringLiteral("--data-dir")});
        QCOMPARE(result.status, 0);
        // The line break belongs to the expected beginning, so a longer folder name that merely
        // starts the same way doesn't pass.
        QVERIFY2(result.out.startsWith(QStringLiteral("data_dir=") +
                                       m_home.filePath(QStringLiteral("xdg-data/Corvane")) + QLatin1Char('\n')),
                 qPrintable(result.out));
        QVERIFY(QFileInfo(m_home.filePath(QStringLiteral("xdg-data/Corvane"))).isDir());
    }

    void aKeychainBuildMigratesTheAccountsFileAndNamesAccountsOnlyTheFileHas() {
        QDir().mkpath(dataDir());
        AccountsFile::openStore(dataDir())->replaceAll(
            {{QUuid::createUuid(), "Mail", mailURL}, {QUuid::createUuid(), "Bank", bankURL}});
        // Taken before the migration, to show afterwards that the keychain build only reads the
        // old file and leaves every byte as it was.
        const QByteArray accountsFile = contents(inData("accounts.json"));

        const Run first = check(&MigrateDataTest::keychainBuild);
        QCOMPARE(first.err, QString());
        QCOMPARE(first.status, 0);
        QCOMPARE(first.out,
                 report(dataDir(), {"status=migrated", "legacy_count=none", "account_count=2", "consistent=true",
                                    "legacy_imports=0", "storage=keychain", "source=accounts.json"}));
        QCOMPARE(contents(inData("accounts.json")), accountsFile);
        // The marker is written with a space after the colon and the keychain item without one,
        // hence the two spellings in these checks.
        QVERIFY(contents(inData("accounts-v2.json")).contains("\"migratedFrom\": \"accounts.json\""));
        QVERIFY(keychainItem().contains(QStringLiteral("\"formatVersion\":2")));

        // An older file build adds an account to the file afterwards.
        AccountsFile::openStore(dataDir())->add(QStringLiteral("Chat"), chatURL);
        // The added account is named but not taken over: account_count stays 2 and Chat appears as
        // file_only. Unlike a file build's second run, this report still names the source.
        const Run second = check(&MigrateDataTest::keychainBuild);
        QCOMPARE(second.status, 0);
        QCOMPARE(second.out, report(dataDir(), {"status=already-migrated", "legacy_count=none", "account_count=2",
                                                "consistent=true", "legacy_imports=0", "storage=keychain",
                                                "source=accounts.json", "file_only=Chat"}));
    }

    // The reported fault: a check of another folder holding an old accounts.json replaced the user's list.
    void aCheckOfAnotherFolderLeavesTheOwnListAlone() {
        // Without --data-dir the account goes into the program's own folder, while the check below
        // is pointed at dataDir().
        QCOMPARE(keychainBuild({"add", "Mail", mailURL}).status, 0);
        QDir().mkpath(dataDir());
        AccountsFile::openStore(dataDir())->replaceAll({{QUuid::createUuid(), "Bank", bankURL}});

        const Run other = check(&MigrateDataTest::keychainBuild);
        QCOMPARE(other.status, 0);
        QVERIFY2(other.out.contains(QStringLiteral("\nstatus=migrated\n")), qPrintable(other.out));
        // Both lists are read back, each for its own account and for the absence of the other's,
        // so a mix-up in either direction fails. The tab ends the name in the output.
        const Run own = keychainBuild({"list"});
        QCOMPARE(own.status, 0);
        QVERIFY2(own.out.startsWith(QStringLiteral("Mail\t")) && !own.out.contains(QStringLiteral("Bank")),
                 qPrintable(own.out));
        const Run checked = keychainBuild({"list", "--data-dir", dataDir()});
        QVERIFY2(checked.out.startsWith(QStringLiteral("Bank\t")) && !checked.out.contains(QStringLiteral("Mail")),
                 qPrintable(checked.out));
    }

    // The own folder's item exists, its marker does not (lost, or the folder was replaced): the item is
    // taken over, the accounts file beside it is left as it is, and the report says so.
    void anItemWithoutMarkerIsAdoptedAndReported() {
        const QString own = m_home.filePath(QStringLiteral("xdg-data/Corvane"));
        QCOMPARE(keychainBuild({"add", "Mail", mailURL}).status, 0);
        // The removal must succeed, which also proves that the add command had written a marker.
        QVERIFY(QFile::remove(QDir(own).filePath(QStringLiteral("accounts-v2.json"))));
        // A different account in the file makes it visible which side won: the report has to count
        // Mail from the item, and Bank may only appear as file_only.
        AccountsFile::openStore(own)->replaceAll({{QUuid::createUuid(), "Bank", bankURL}});
        const QByteArray file = contents(QDir(own).filePath(QStringLiteral("accounts.json")));

        const Run result = keychainBuild({QStringLiteral("--migrate-data")});
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out, report(own, {"status=already-migrated", "legacy_count=none", "account_count=1",
                                          "consistent=true", "legacy_imports=0", "storage=keychain", "source=none",
                                          "adopted_item=true", "file_only=Bank"}));
        QVERIFY(keychainItem().contains(QStringLiteral("\"name\":\"Mail\"")));
        QCOMPARE(contents(QDir(own).filePath(QStringLiteral("accounts.json"))), file);
    }

    void aKeychainBuildMigratesTheLegacySecrets() {
        writeLegacySecrets({{"Mail", mailURL}, {"Bank", bankURL}});
        const Run result = check(&MigrateDataTest::keychainBuild);
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out,
                 report(dataDir(), {"status=migrated", "legacy_count=2", "account_count=2", "consistent=true",
                                    "legacy_imports=0", "storage=keychain", "source=cv.secrets"}));
        // The secrets go straight into the keychain; no accounts.json is left behind on the way.
        QVERIFY(!QFile::exists(inData("accounts.json")));
        QVERIFY(QFile::exists(inData("legacy-baseline.json")));
        QVERIFY(QFile::exists(inData("settings.json")));

        // The file build now refuses this folder rather than start empty beside it.
        const Run fileRun = check(&MigrateDataTest::fileBuild);
        QCOMPARE(fileRun.status, 2);
        QCOMPARE(fileRun.err, QStringLiteral("error=数据来自更新版本的 Corvane（数据格式 2），请升级后再打开。\n"));
    }

    void theCommandsUseTheKeychainInAKeychainBuild() {
        // Appended to every command of this test, so all of them work on the same folder and the
        // same item.
        const QStringList dir{QStringLiteral("--data-dir"), dataDir()};
        QCOMPARE(keychainBuild(QStringList{"add", "Mail", mailURL} + dir).status, 0);
        QVERIFY(!QFile::exists(inData("accounts.json")));
        QVERIFY(QFile::exists(inData("accounts-v2.json")));
        QVERIFY(keychainItem().contains(QStringLiteral("\"name\":\"Mail\"")));
        const Run list = keychainBuild(QStringList{"list"} + dir);
        QCOMPARE(list.status, 0);
        QVERIFY2(list.out.startsWith(QStringLiteral("Mail\t")), qPrintable(list.out));
        QCOMPARE(keychainBuild(QStringList{"code", "Mail"} + dir).status, 0);

        // The item vanishes (deleted in the password manager): every command stops, writing nothing.
        QProcess::execute(QStringLiteral("secret-tool"), {"clear", "service", keychainService});
        const QByteArray marker = contents(inData("accounts-v2.json"));
        // The marker is still in place, so a missing item is an error and not an empty list. The
        // add command matters most here: starting a new list with only Bank would hide the loss of
        // the old one.
        for (const QStringList& arguments : {QStringList{"list"}, {"code", "Mail"}, {"add", "Bank", bankURL}}) {
            const Run result = keychainBuild(arguments + dir);
            QCOMPARE(result.status, 2);
            QCOMPARE(result.out, QString());
            QCOMPARE(result.err, QStringLiteral("密钥环里找不到 Corvane 的账号数据。\n"));
        }
        // Still no item, so the failed add didn't create one either.
        QCOMPARE(keychainItem(), QString());
        QCOMPARE(contents(inData("accounts-v2.json")), marker);
        QCOMPARE(QDir(dataDir()).entryList(QDir::Files | QDir::Hidden), QStringList{"accounts-v2.json"});
    }

    void theCommandsMigrateLegacyDataOnFirstUse() {
        writeLegacySecrets({{"Mail", mailURL}});
        // No --migrate-data run comes before this: the list command itself has to migrate, and
        // already shows the result.
        const Run list = fileBuild({QStringLiteral("list"), QStringLiteral("--data-dir"), dataDir()});
        QCOMPARE(list.status, 0);
        QVERIFY2(list.out.startsWith(QStringLiteral("Mail\t")), qPrintable(list.out));
        QVERIFY(QFile::exists(inData("accounts.json")));
    }

    // The installer's side: it runs a copy's program and reads the report.
    void theDataCheckAcceptsOnlyDataAlreadyInPlace() {
        // DataCheck::run is called in this process and starts the program from here, so the data
        // folder is redirected through this process's own environment.
        const ScopedEnvironment dataHome("XDG_DATA_HOME",
                                         QFile::encodeName(m_home.filePath(QStringLiteral("xdg-data"))));
        const QString app = QFileInfo(QStringLiteral(CORVANE_EXECUTABLE)).dir().filePath(QStringLiteral("../.."));
        // With no data at all the check passes; an exception would fail the test. This run also
        // creates the folder that the legacy secrets are written to next.
        DataCheck::run(app, QStringLiteral("file"));

        const QString folder = m_home.filePath(QStringLiteral("xdg-data/Corvane"));
        LegacyData::writeDictionary({{"Mail", mailURL}}, QDir(folder).filePath(QStringLiteral("cv.secrets")));
        // Gives the error's message, or an empty string if the check passed.
        const auto failure = [&](const QString& storage) {
            return failureOf<DataCheckError>([&] { DataCheck::run(app, storage); });
        };
        // The order of the three calls matters. The first run still has to migrate, so it is
        // refused despite exit status 0. The second finds the data in place and passes. The third
        // finds the same good state but expects another storage than the one reported.
        QCOMPARE(failure(QStringLiteral("file")),
                 QStringLiteral("新版本读取数据时没有通过检查：exit=0 status=migrated storage=file"));
        QCOMPARE(failure(QStringLiteral("file")), QString());
        QCOMPARE(failure(QStringLiteral("keychain")),
                 QStringLiteral("新版本读取数据时没有通过检查：exit=0 status=already-migrated storage=file"));
    }
};

QTEST_GUILESS_MAIN(MigrateDataTest)
#include "MigrateDataTest.moc"
