/*
 * Exercises AppEnvironment from reading bundle information through preparing a data folder and
 * opening the account store to recovering lost accounts. A typical test plants files below a
 * temporary root, calls prepareDataDirectory() and compares names, bytes, modes and secrets with
 * what it expects. A file build keeps its accounts in accounts.json, while a keychain build keeps
 * them as an encoded item in m_items and leaves a marker in the folder. Builds are made anew for
 * each call but share folder and items, so a second build acts as a later start of the program.
 * init() clears both before each test, so no test relies on another.
 */
#include "FileModes.h"
#include "MemorySecretItems.h"
#include "Thrown.h"

#include "accounts/AccountStore.h"
#include "data/AppEnvironment.h"
#include "data/LegacyBaseline.h"
#include "settings/SettingsStore.h"
#include "storage/AccountsFile.h"
#include "storage/AccountsMarker.h"
#include "storage/FileStorage.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvane;

namespace {

using corvane::testing::thrown;

using corvane::testing::modeOf;

// The keychain builds and the markers written by hand share this name, so a marker planted by a
// test belongs to the build that reads it.
const QString service = QStringLiteral("org.corvane.test");
const QString mailURL = QStringLiteral("otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV");
const QString bankURL = QStringLiteral("otpauth://totp/Bank?secret=GEZDGNBVGY3TQOJQ");

// A file that cannot be opened reads as empty, so comparing with non-empty bytes also proves that
// the file exists.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below the folder with its bytes, to see that nothing changed.
QMap<QString, QByteArray> snapshot(const QString& folder) {
    // Keys are paths relative to the folder and come out sorted, so keys() can be compared with a
    // sorted list. Modes and empty subfolders are not recorded; tests that care about modes check
    // them with modeOf().
    QMap<QString, QByteArray> files;
    // Without Hidden, a temporary file with a leading dot left in the folder would go unnoticed.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

// Keeps the order of the list, so comparisons check the order of the accounts as well as their
// names.
QStringList names(const QList<Account>& accounts) {
    QStringList result;
    for (const Account& account : accounts)
        result.append(account.name);
    return result;
}

} // namespace

class AppEnvironmentTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    // Handed to each keychain build by shared pointer: what one build writes, the next one finds,
    // and a test can plant items, read the log or set a read error between two builds.
    std::shared_ptr<MemorySecretItems> m_items;

    // The parent folder "support" is missing after init() too, so a test that links or creates
    // something at this path must make the parent first, and a fresh start has to create both
    // levels.
    QString dataDir() const { return m_root.filePath(QStringLiteral("support/Corvane")); }
    QString seedDir() const { return m_root.filePath(QStringLiteral("support/Seed")); }
    QString inData(const char* name) const { return QDir(dataDir()).filePath(QLatin1String(name)); }

    // Without a seed the optional is empty, which differs from naming a seed folder that does not
    // exist.
    AppEnvironment fileBuild(bool seeded = false) const {
        return AppEnvironment(dataDir(), seeded ? std::optional<QString>(seedDir()) : std::nullopt);
    }
    AppEnvironment keychainBuild() const {
        return AppEnvironment(dataDir(), std::nullopt, AppEnvironment::standardDefaults(), service, m_items);
    }
    // An empty dictionary writes no file at all, so {} stands for a missing cv.secrets or
    // config.plist, not for one without entries.
    void writeLegacy(const QString& folder, const LegacyDictionary& secrets, const LegacyDictionary& config = {}) {
        QDir().mkpath(folder);
        if (!secrets.isEmpty())
            LegacyData::writeDictionary(secrets, QDir(folder).filePath(QStringLiteral("cv.secrets")));
        if (!config.isEmpty())
            LegacyData::writeDictionary(config, QDir(folder).filePath(QStringLiteral("config.plist")));
    }
    // Decodes the item directly instead of opening a store, so a test sees what was really saved.
    // "accounts" is the item of the program's own folder; other folders have items under longer
    // names.
    QList<Account> keychainList() const { return KeychainAccountStorage::decode(m_items->secrets.value("accounts")); }

private slots:
    // Qt Test calls this before each test function and again before each data row, so rows cannot
    // see one another's files. The root is made again under the same path, which m_root still
    // removes at the end. Fresh items also drop the log and any read error set earlier.
    void init() {
        QDir(m_root.path()).removeRecursively();
        QDir().mkpath(m_root.path());
        m_items = std::make_shared<MemorySecretItems>();
    }

    void theBundleInformationSetsTheEnvironment_data() {
        QTest::addColumn<QVariantMap>("info");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("seed");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<bool>("hotkeys");
        QTest::addColumn<QString>("keychain");
        // This row fixes the defaults that the later rows fall back to: folder Corvane, no seed,
        // port 17304, hotkeys on and no keychain.
        QTest::newRow("an empty dictionary gives the defaults")
            << QVariantMap{} << "/as/Corvane" << QString() << qint64(17304) << true << QString();
        // Each expected value differs from its default, so a key that was not read would show.
        QTest::newRow("every key set") << QVariantMap{{"CVDataDirectoryName", "Other"},
                                                      {"CVSeedDirectoryName", "Seed"},
                                                      {"CVDefaultHTTPPort", qint64(8080)},
                                                      {"CVHotkeysEnabledByDefault", false},
                                                      {"CVKeychainService", "org.corvane"}}
                                       << "/as/Other"
                                       << "/as/Seed" << qint64(8080) << false << "org.corvane";
        // QVariant could convert "8080" to a number or true to a text, so this row fails if values
        // are converted instead of having their type checked.
        QTest::newRow("values of the wrong type count as absent")
            << QVariantMap{{"CVDataDirectoryName", qint64(1)},
                           {"CVDefaultHTTPPort", "8080"},
                           {"CVHotkeysEnabledByDefault", "NO"},
                           {"CVKeychainService", true}}
            << "/as/Corvane" << QString() << qint64(17304) << true << QString();
        // An empty service must not turn the program into a keychain build, and an empty folder
        // name must not make /as itself the data folder.
        QTest::newRow("empty texts count as absent")
            << QVariantMap{{"CVSeedDirectoryName", ""}, {"CVKeychainService", ""}, {"CVDataDirectoryName", ""}}
            << "/as/Corvane" << QString() << qint64(17304) << true << QString();
    }

    void theBundleInformationSetsTheEnvironment() {
        QFETCH(QVariantMap, info);
        QFETCH(QString, directory);
        QFETCH(QString, seed);
        QFETCH(qint64, port);
        QFETCH(bool, hotkeys);
        QFETCH(QString, keychain);
        const AppEnvironment environment = AppEnvironment::fromBundleInfo(info, QStringLiteral("/as"));
        QCOMPARE(environment.dataDirectory, directory);
        // An absent optional is folded into an empty text here, so the rows write QString() for
        // "no seed" and, below, for "no keychain".
        QCOMPARE(environment.seedDirectory.value_or(QString()), seed);
        QCOMPARE(environment.defaults.httpPort, port);
        QCOMPARE(environment.defaults.hotkeysEnabled, hotkeys);
        QCOMPARE(environment.keychainService.value_or(QString()), keychain);
        // The format follows from the keychain service alone: 2 with one, 1 without. It is the
        // same 2 that a file build names when it refuses keychain data.
        QCOMPARE(environment.dataFormat(), keychain.isEmpty() ? 1 : 2);
        // Holds for the row with a keychain service as well: reading the bundle sets the service
        // name but attaches no items.
        QVERIFY(!environment.secretItems);
    }

    void theBundleIsFoundFromItsExecutable() {
        const QString bundle = m_root.filePath(QStringLiteral("Corvane.app"));
        QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
        FileStorage::writeProtected(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CVKeychainService</key><string>org.corvane.kc</string>
<key>CVDefaultHTTPPort</key><integer>9000</integer><key>CVHotkeysEnabledByDefault</key><false/></dict></plist>)",
                                    bundle + QStringLiteral("/Contents/Info.plist"));
        // No file named corvane was created, so the bundle has to be found from the shape of the
        // path and the Info.plist in it.
        const AppBundle found = AppBundle::ofExecutable(bundle + QStringLiteral("/Contents/MacOS/corvane"));
        // Compared in canonical form because the temporary folder may itself be reached through a
        // symbolic link.
        QCOMPARE(found.path, QFileInfo(bundle).canonicalFilePath());
        const AppEnvironment environment = AppEnvironment::fromBundle(found);
        QCOMPARE(environment.keychainService, QStringLiteral("org.corvane.kc"));
        QCOMPARE(environment.defaults.httpPort, 9000);
        QCOMPARE(environment.defaults.hotkeysEnabled, false);

        // A program outside a bundle and a bundle that does not exist both give empty information
        // instead of an error, which by the first row of the table above means the defaults.
        QCOMPARE(AppBundle::ofExecutable(m_root.filePath(QStringLiteral("bin/corvane"))).info, QVariantMap());
        QCOMPARE(AppBundle::at(m_root.filePath(QStringLiteral("Missing.app"))).info, QVariantMap());
    }

    void aFreshFolderIsCreatedPrivateAndStaysEmpty_data() {
        QTest::addColumn<bool>("keychain");
        QTest::newRow("in a file build") << false;
        QTest::newRow("in a keychain build without item") << true;
    }

    void aFreshFolderIsCreatedPrivateAndStaysEmpty() {
        QFETCH(bool, keychain);
        const AppEnvironment environment = keychain ? keychainBuild() : fileBuild();
        environment.prepareDataDirectory();
        QCOMPARE(modeOf(dataDir()), mode_t(0700));
        // The parent did not exist either, and it has to be created just as private as the data
        // folder.
        QCOMPARE(modeOf(QFileInfo(dataDir()).path()), mode_t(0700));
        QVERIFY(QDir(dataDir()).isEmpty());
        // Opening the store must not write an empty accounts file; the folder is checked again
        // afterwards for that reason.
        QCOMPARE(environment.openAccountStore()->count(), 0);
        QVERIFY(QDir(dataDir()).isEmpty());
        // An item without marker counts as a list in use, so an empty one written here could keep
        // an accounts file that arrives later from being migrated.
        QVERIFY(m_items->secrets.isEmpty());
        QVERIFY(!m_items->log.contains(QStringLiteral("write accounts")));
    }

    void theOwnFolderIsMadePrivateAndItsLegacyFilesAreProtected_data() {
        QTest::addColumn<mode_t>("mode");
        // Debian's umask 002 with a user-private group, or a copy made with cp -r.
        QTest::newRow("made under umask 002") << mode_t(0775);
        // The expected mode is exactly 0700, so the setgid bit has to go along with the access of
        // group and others.
        QTest::newRow("setgid, readable by all") << mode_t(02755);
    }

    void theOwnFolderIsMadePrivateAndItsLegacyFilesAreProtected() {
        QFETCH(mode_t, mode);
        QDir().mkpath(dataDir());
        // The mode is set explicitly because mkpath() is subject to the umask of whoever runs the
        // tests.
        QCOMPARE(::chmod(QFile::encodeName(dataDir()).constData(), mode), 0);
        writeLegacy(dataDir(), {{"Mail", mailURL}}, {{"http_server_port", "1"}});
        // This is mode 0404. The 0600 expected below therefore needs the read access of others
        // removed and the owner's write access added.
        QVERIFY(QFile::setPermissions(inData("cv.secrets"), QFileDevice::ReadOwner | QFileDevice::ReadOther));
        fileBuild().prepareDataDirectory();
        QCOMPARE(modeOf(dataDir()), mode_t(0700));
        QCOMPARE(modeOf(inData("cv.secrets")), mode_t(0600));
        QCOMPARE(modeOf(inData("config.plist")), mode_t(0600));
        // Shows that preparing went on to the migration once the folder was private.
        QVERIFY(QFile::exists(inData("accounts.json")));
    }

    void aFolderOthersCanWriteIsRefusedUnchanged_data() {
        QTest::addColumn<mode_t>("mode");
        QTest::addColumn<uid_t>("owner");
        QTest::addColumn<gid_t>("group");
        // nogroup is also the primary group of other accounts (nobody, sync).
        QTest::newRow("a shared setgid folder another user's group may write")
            << mode_t(02775) << ::geteuid() << gid_t(65534);
        QTest::newRow("a folder anyone may write") << mode_t(0777) << ::geteuid() << ::getegid();
        // The sticky bit only stops users from deleting or renaming one another's files; anyone
        // can still add files, so the folder is refused like the one with 0777.
        QTest::newRow("a sticky folder anyone may write, as /tmp") << mode_t(01777) << ::geteuid() << ::getegid();
        // The mode alone looks private here, so this row passes only if the owner is checked too.
        // Root could write to the folder regardless, so no failed write would reveal it.
        QTest::newRow("a private folder of another user") << mode_t(0700) << uid_t(65534) << ::getegid();
    }

    void aFolderOthersCanWriteIsRefusedUnchanged() {
        QFETCH(mode_t, mode);
        QFETCH(uid_t, owner);
        QFETCH(gid_t, group);
        // Rows that keep the current user and group run for everyone; the others need chown() to
        // succeed, which takes root.
        if ((owner != ::geteuid() || group != ::getegid()) && ::geteuid() != 0)
            QSKIP("giving a folder to another user or group needs root");
        // Reached through a symbolic link, as a --data-dir often is.
        const QString shared = m_root.filePath(QStringLiteral("shared"));
        QDir().mkpath(shared);
        writeLegacy(shared, {{"Mail", mailURL}}, {});
        QCOMPARE(::chown(QFile::encodeName(shared).constData(), owner, group), 0);
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), mode), 0);
        QDir().mkpath(QFileInfo(dataDir()).path());
        QVERIFY(QFile::link(shared, dataDir()));
        // Taken after the last change made by the test, so a migration that began before the
        // refusal would show up as an additional file.
        const QMap<QString, QByteArray> before = snapshot(shared);
        const auto error = thrown<SharedDataDirectoryError>([&] { fileBuild().prepareDataDirectory(); });
        QVERIFY2(error, "the shared folder was used");
        // The error names the path the program was given, the link, and not the folder it leads
        // to.
        QCOMPARE(error->path(), dataDir());
        QVERIFY2(error->description().startsWith(QStringLiteral("其他用户也能修改数据文件夹 ")),
                 qPrintable(error->description()));
        // The refusal has to come before any tightening of modes: a shared folder set to 0700
        // would lock out the others who use it.
        QCOMPARE(modeOf(shared), mode);
        QCOMPARE(snapshot(shared), before);
    }

    void aFolderOnlyTheUsersOwnGroupMayWriteIsUsedAsItIs() {
        // root's group, like the private group Debian gives every user, has nobody else in it.
        if (::geteuid() != 0)
            QSKIP("whether the user's group is private depends on the machine");
        // Same mode 02775 as the first refused row, but the group is the user's own, so it is the
        // group and not the write bit that decides.
        const QString shared = m_root.filePath(QStringLiteral("shared"));
        QDir().mkpath(shared);
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 02775), 0);
        QDir().mkpath(QFileInfo(dataDir()).path());
        QVERIFY(QFile::link(shared, dataDir()));
        fileBuild().prepareDataDirectory();
        // A folder reached through a link keeps its mode, setgid bit included, whereas the real
        // folders tested above were set to 0700.
        QCOMPARE(modeOf(shared), mode_t(02775));
    }

    void aSeedHoldingOnlySettingsIsCopiedWithoutMigration() {
        writeLegacy(seedDir(), {}, {{"http_server_auto_start", "false"}});
        const QMap<QString, QByteArray> seed = snapshot(seedDir());
        fileBuild(true).prepareDataDirectory();
        // The exact list shows that without cv.secrets nothing is migrated: no accounts.json, no
        // baseline and no settings.json, only the protected copy.
        QCOMPARE(QDir(dataDir()).entryList(QDir::Files), QStringList{"config.plist"});
        QCOMPARE(modeOf(inData("config.plist")), mode_t(0600));
        // Seeding copies, so the seed folder must keep its files and their bytes.
        QCOMPARE(snapshot(seedDir()), seed);
    }

    void aSeededMigrationKeepsTheBuildsOwnPort() {
        writeLegacy(seedDir(), {{"Mail", mailURL}}, {{"http_server_port", "8080"}});
        fileBuild(true).prepareDataDirectory();
        QCOMPARE(names(AccountsFile(inData("accounts.json")).load()), QStringList{"Mail"});
        const SettingsStore settings(dataDir(), fileBuild().defaults);
        // The seed's 8080 is left out, so the port from the build's defaults applies. A port in
        // the data folder's own config.plist is carried over, as
        // legacySettingsAreCarriedOverOnce() shows.
        QCOMPARE(settings.settings().httpServerPort, std::nullopt);
        QCOMPARE(settings.httpServerAutoStart(), true);
    }

    void seedingNeverReplacesFilesOfTheDataFolder() {
        // The two ports differ so that the copies can be told apart: the seed says 1, the data
        // folder says 2, and 2 has to survive.
        writeLegacy(seedDir(), {{"Mail", mailURL}}, {{"http_server_port", "1"}});
        writeLegacy(dataDir(), {}, {{"http_server_port", "2"}});
        const QByteArray ours = readFile(inData("config.plist"));
        fileBuild(true).prepareDataDirectory();
        QCOMPARE(readFile(inData("config.plist")), ours);
        // Seeding works file by file: config.plist was kept, yet the missing cv.secrets was still
        // taken from the seed and then migrated.
        QCOMPARE(names(AccountsFile(inData("accounts.json")).load()), QStringList{"Mail"});
    }

    void aFileBuildRefusesKeychainData() {
        QDir().mkpath(dataDir());
        // The marker alone, with no accounts beside it, is enough for the refusal. Taking the
        // folder for an empty one would let a second list grow next to the one in the keychain.
        AccountsMarker(service, std::nullopt, QDateTime::currentDateTimeUtc()).write(dataDir());
        const AppEnvironment environment = fileBuild();
        QCOMPARE(thrown<KeychainError>([&] { environment.prepareDataDirectory(); }), KeychainError::newerFormat(2));
        // Opening checks for itself, so a caller that skips preparing is stopped as well.
        QCOMPARE(thrown<KeychainError>([&] { environment.openAccountStore(); }), KeychainError::newerFormat(2));
    }

    void aFileBuildMigratesLegacySecretsOnce() {
        writeLegacy(dataDir(), {{"b", bankURL}, {"A", mailURL}});
        fileBuild().prepareDataDirectory();
        QCOMPARE(names(AccountsFile(inData("accounts.json")).load()), (QStringList{"A", "b"}));
        // The baseline records the legacy entries under the same names as the migrated accounts,
        // here A and b.
        QCOMPARE(LegacyBaseline::load(dataDir())->entries.keys(), (QStringList{"A", "b"}));
        const SettingsStore settings(dataDir(), fileBuild().defaults);
        QCOMPARE(settings.settings().httpServerAutoStart, true);

        // The second start finds accounts.json and must leave each file byte for byte as it was,
        // even though cv.secrets is still there to be read.
        const QMap<QString, QByteArray> after = snapshot(dataDir());
        fileBuild().prepareDataDirectory();
        QCOMPARE(snapshot(dataDir()), after);
        QCOMPARE(fileBuild().openAccountStore()->count(), 2);
    }

    void legacySettingsAreCarriedOverOnce_data() {
        // An empty optional in the port column means that no port is stored in the settings, so
        // the build's default stays in force.
        QTest::addColumn<LegacyDictionary>("config");
        QTest::addColumn<bool>("autoStart");
        QTest::addColumn<std::optional<int64_t>>("port");
        // writeLegacy() creates no config.plist for the empty dictionary, so this row covers the
        // missing file, not an empty one.
        QTest::newRow("no config file starts the service and keeps the port")
            << LegacyDictionary{} << true << std::optional<int64_t>();
        QTest::newRow("true and a plain port")
            << LegacyDictionary{{"http_server_auto_start", "true"}, {"http_server_port", "8080"}} << true
            << std::optional<int64_t>(8080);
        // Only the exact text "true" keeps auto start on, so "TRUE" counts as off. The sign is
        // accepted: "+9000" becomes 9000.
        QTest::newRow("another text turns auto start off, a signed port is read")
            << LegacyDictionary{{"http_server_auto_start", "TRUE"}, {"http_server_port", "+9000"}} << false
            << std::optional<int64_t>(9000);
        // The leading space alone makes " 80" invalid; it is not trimmed to 80.
        QTest::newRow("a port that is no decimal number is dropped")
            << LegacyDictionary{{"http_server_auto_start", "false"}, {"http_server_port", " 80"}} << false
            << std::optional<int64_t>();
        QTest::newRow("an empty port is dropped")
            << LegacyDictionary{{"http_server_port", ""}} << true << std::optional<int64_t>();
        // This row and the next ones mark out the range from 1 to 65535: 0, 99999 and -80 are
        // dropped and 65535 is carried. A dropped port does not disturb auto start, which stays on
        // because its key is absent.
        QTest::newRow("port 0, which would listen anywhere, is dropped")
            << LegacyDictionary{{"http_server_port", "0"}} << true << std::optional<int64_t>();
        QTest::newRow("a port above 65535 is dropped")
            << LegacyDictionary{{"http_server_port", "99999"}} << true << std::optional<int64_t>();
        QTest::newRow("a negative port is dropped")
            << LegacyDictionary{{"http_server_port", "-80"}} << true << std::optional<int64_t>();
        QTest::newRow("the highest port is carried")
            << LegacyDictionary{{"http_server_port", "65535"}} << true << std::optional<int64_t>(65535);
    }

    void legacySettingsAreCarriedOverOnce() {
        QFETCH(LegacyDictionary, config);
        QFETCH(bool, autoStart);
        QFETCH(std::optional<int64_t>, port);
        writeLegacy(dataDir(), {{"Mail", mailURL}}, config);
        fileBuild().prepareDataDirectory();
        const SettingsStore settings(dataDir(), fileBuild().defaults);
        QCOMPARE(settings.settings().httpServerAutoStart, autoStart);
        QCOMPARE(settings.settings().httpServerPort, port);
    }

    void existingSettingsAreNotTouchedByTheMigration() {
        writeLegacy(dataDir(), {{"Mail", mailURL}}, {{"http_server_port", "8080"}});
        FileStorage::writeProtected("{\"hotkeysEnabled\": false}", inData("settings.json"));
        fileBuild().prepareDataDirectory();
        // Equal bytes mean that nothing is merged: the legacy port 8080 is not added even though
        // the existing settings name no port.
        QCOMPARE(readFile(inData("settings.json")), QByteArray("{\"hotkeysEnabled\": false}"));
    }

    void anUnreadableLegacyFileStopsTheStartUntouched() {
        QDir().mkpath(dataDir());
        FileStorage::writeProtected("garbage", inData("cv.secrets"));
        const auto error = thrown<UnreadableDataFileError>([&] { fileBuild().prepareDataDirectory(); });
        QVERIFY2(error, "prepared");
        QCOMPARE(QFileInfo(error->file()).fileName(), QStringLiteral("cv.secrets"));
        // Nothing may be written before the failure. An accounts.json left here would make the
        // next start take the migration for done, and the old accounts would never come over.
        QCOMPARE(QDir(dataDir()).entryList(QDir::Files), QStringList{"cv.secrets"});
        QCOMPARE(readFile(inData("cv.secrets")), QByteArray("garbage"));
    }

    void aMissingOrUnreadableBaselineIsRecordedAgainWithoutBlocking() {
        QDir().mkpath(dataDir());
        // With accounts.json in place the legacy secrets are not migrated any more; they only
        // serve to record the baseline.
        AccountsFile::openStore(dataDir())->importAccounts({{"Mail", mailURL}});
        writeLegacy(dataDir(), {{"Mail", mailURL}});
        fileBuild().prepareDataDirectory();
        QCOMPARE(LegacyBaseline::load(dataDir())->entries.keys(), QStringList{"Mail"});

        // A cut-off JSON text. The damaged file is moved aside under a name with ".unreadable-"
        // and a new baseline takes its place, so the start goes through and the old bytes are
        // kept.
        FileStorage::writeProtected("{", inData("legacy-baseline.json"));
        fileBuild().prepareDataDirectory();
        QVERIFY(LegacyBaseline::load(dataDir()));
        QCOMPARE(QDir(dataDir()).entryList({QStringLiteral("legacy-baseline.json.unreadable-*")}).size(), 1);

        // An unreadable legacy file only costs the baseline once accounts.json exists.
        QFile::remove(inData("legacy-baseline.json"));
        FileStorage::writeProtected("garbage", inData("cv.secrets"));
        fileBuild().prepareDataDirectory();
        QVERIFY(!QFile::exists(inData("legacy-baseline.json")));
    }

    void aKeychainBuildMigratesTheAccountsFileAndStillTakesABaseline() {
        QDir().mkpath(dataDir());
        AccountsFile::openStore(dataDir())->importAccounts({{"Mail", mailURL}, {"Bank", bankURL}});
        // Loaded before the migration so that whole accounts can be compared afterwards, not just
        // their names.
        const QList<Account> fileAccounts = AccountsFile(inData("accounts.json")).load();
        writeLegacy(dataDir(), {{"Old", mailURL}});

        keychainBuild().prepareDataDirectory();
        QCOMPARE(keychainList(), fileAccounts);
        // With both sources present accounts.json is migrated, while cv.secrets only supplies the
        // baseline: "Old" appears there and not among the accounts.
        QCOMPARE(AccountsMarker::load(dataDir())->migratedFrom, QStringLiteral("accounts.json"));
        QCOMPARE(LegacyBaseline::load(dataDir())->entries.keys(), QStringList{"Old"});
        // Legacy settings come over only together with legacy secrets, and those were not the
        // source here.
        QVERIFY(!QFile::exists(inData("settings.json")));
        QCOMPARE(keychainBuild().openAccountStore()->accounts(), fileAccounts);

        // Later starts migrate nothing: the marker says the accounts are in the keychain.
        m_items->log.clear();
        // The log was cleared just before, so the write of the first migration cannot be mistaken
        // for one made by this start.
        keychainBuild().prepareDataDirectory();
        QVERIFY(!m_items->log.contains(QStringLiteral("write accounts")));
    }

    void aKeychainBuildMigratesLegacySecretsWithTheirSettings() {
        writeLegacy(dataDir(), {{"Mail", mailURL}}, {{"http_server_port", "8080"}});
        keychainBuild().prepareDataDirectory();
        QCOMPARE(names(keychainList()), QStringList{"Mail"});
        QCOMPARE(AccountsMarker::load(dataDir())->migratedFrom, QStringLiteral("cv.secrets"));
        // The secrets go from cv.secrets straight into the keychain; an accounts.json on the way
        // would leave a second copy of them in the folder.
        QVERIFY(!QFile::exists(inData("accounts.json")));
        QCOMPARE(SettingsStore(dataDir(), keychainBuild().defaults).httpServerPort(), 8080);
    }

    void aKeychainBuildAdoptsAnItemWithoutMarker() {
        // The data folder does not even exist yet, so the item is the only sign of earlier use.
        m_items->secrets.insert("accounts", KeychainAccountStorage::encode({{QUuid::createUuid(), "Mail", mailURL}}));
        keychainBuild().prepareDataDirectory();
        const std::optional<AccountsMarker> marker = AccountsMarker::load(dataDir());
        QVERIFY(marker);
        // Nothing was migrated, so the marker written for the adopted item names no source.
        QCOMPARE(marker->migratedFrom, std::nullopt);
        QCOMPARE(names(keychainBuild().openAccountStore()->accounts()), QStringList{"Mail"});
    }

    // An item without marker is a list in use: an accounts file beside it (stale, or from elsewhere)
    // never replaces it.
    void anAccountsFileBesideAnItemWithoutMarkerIsNotMigrated() {
        const QList<Account> inUse{{QUuid::createUuid(), "Mail", mailURL}};
        m_items->secrets.insert("accounts", KeychainAccountStorage::encode(inUse));
        QDir().mkpath(dataDir());
        // The file holds Bank and the item holds Mail, so either a replacement or a merge would
        // show in the list.
        AccountsFile::openStore(dataDir())->importAccounts({{"Bank", bankURL}});
        const QByteArray file = readFile(inData("accounts.json"));

        keychainBuild().prepareDataDirectory();
        QCOMPARE(keychainList(), inUse);
        // Counting the items makes sure that the accounts of the file were not put under another
        // name either.
        QCOMPARE(m_items->secrets.size(), 1);
        QCOMPARE(AccountsMarker::load(dataDir())->migratedFrom, std::nullopt);
        QCOMPARE(readFile(inData("accounts.json")), file);
    }

    // A command run on another data folder (--data-dir) works on items of its own, never on the list
    // of the program's own folder.
    void anotherDataFolderNeverTouchesTheOwnList() {
        const QList<Account> own{{QUuid::createUuid(), "Mail", mailURL}};
        m_items->secrets.insert("accounts", KeychainAccountStorage::encode(own));
        QDir().mkpath(dataDir());
        AccountsMarker(service, std::nullopt, QDateTime::currentDateTimeUtc()).write(dataDir());
        const QString other = m_root.filePath(QStringLiteral("elsewhere/old"));
        QDir().mkpath(other);
        AccountsFile::openStore(other)->importAccounts({{"Bank", bankURL}});

        // Has the same service and the same items as the program's own build and differs only in
        // the folder, so nothing but the name of the item can keep the two lists apart.
        AppEnvironment elsewhere = keychainBuild();
        elsewhere.dataDirectory = other;
        elsewhere.prepareDataDirectory();
        QCOMPARE(names(elsewhere.openAccountStore()->accounts()), QStringList{"Bank"});
        QCOMPARE(keychainList(), own);
        // The own folder uses the plain name "accounts". Another folder gets "accounts in "
        // followed by its canonical path, so this one ends in elsewhere/old.
        QCOMPARE(names(KeychainAccountStorage::decode(
                     m_items->secrets.value(QStringLiteral("accounts in ") + QFileInfo(other).canonicalFilePath()))),
                 QStringList{"Bank"});
        QCOMPARE(names(keychainBuild().openAccountStore()->accounts()), QStringList{"Mail"});

        // The same folder named another way (a symbolic link) is still the program's own.
        const QString link = m_root.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(dataDir(), link));
        AppEnvironment linked = keychainBuild();
        // Without resolving the link, the store would look for an item named after the link and
        // miss the list that holds Mail.
        linked.dataDirectory = link;
        QCOMPARE(names(linked.openAccountStore()->accounts()), QStringList{"Mail"});
    }

    void leftoversOfKilledSavesAreRemoved() {
        QDir().mkpath(dataDir());
        // Returns false on a short write too: "secrets" is 7 bytes long.
        const auto writeFile = [](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write("secrets") == 7;
        };
        // Leftovers are named with a dot, the name of the final file, another dot and six
        // characters.
        QVERIFY(writeFile(inData(".accounts.json.Ab3xYz")));
        QVERIFY(writeFile(inData(".settings.json.q1W2e3")));
        // A save of another process still writing: its lock keeps the file.
        QVERIFY(writeFile(inData(".accounts.json.LIVE01")));
        // An flock() lock belongs to the open file description, not to the process. Preparing
        // opens the file anew and meets this lock as if another process held it, so the test needs
        // no child process.
        const int live = ::open(QFile::encodeName(inData(".accounts.json.LIVE01")).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(live >= 0 && ::flock(live, LOCK_EX) == 0);
        // Files that are not ours stay.
        QVERIFY(writeFile(inData(".notes.txt.abcdef")));
        QVERIFY(writeFile(inData("accounts.json.backup")));

        fileBuild().prepareDataDirectory();
        ::close(live);
        // Of the five files only the two unlocked leftovers are gone. Hidden is needed to list the
        // names that begin with a dot.
        QCOMPARE(QDir(dataDir()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{".accounts.json.LIVE01", ".notes.txt.abcdef", "accounts.json.backup"}));
    }

    void keychainFailuresAndUnreadableFilesReachTheCaller() {
        QDir().mkpath(dataDir());
        FileStorage::writeProtected("{", inData("accounts.json"));
        QVERIFY(thrown<UnreadableDataFileError>([&] { keychainBuild().prepareDataDirectory(); }));
        // The damaged file stays as it is, and no item is written, since an item would make later
        // starts pass over the file.
        QCOMPARE(readFile(inData("accounts.json")), QByteArray("{"));
        QVERIFY(m_items->secrets.isEmpty());

        QFile::remove(inData("accounts.json"));
        // This is the marker file, holding valid JSON of the wrong shape. Counting it as absent
        // would lose the record that the accounts had already moved, so both calls have to fail.
        FileStorage::writeProtected("[]", inData("accounts-v2.json"));
        QVERIFY(thrown<UnreadableDataFileError>([&] { keychainBuild().prepareDataDirectory(); }));
        QVERIFY(thrown<UnreadableDataFileError>([&] { keychainBuild().openAccountStore(); }));

        QFile::remove(inData("accounts-v2.json"));
        // The unreadable files are gone, so only the keychain fails now. A locked keychain must
        // not pass for one without an item, which would lead to a migration or an empty list.
        m_items->readError = KeychainError::locked();
        QCOMPARE(thrown<KeychainError>([&] { keychainBuild().prepareDataDirectory(); }), KeychainError::locked());
        QCOMPARE(thrown<KeychainError>([&] { keychainBuild().openAccountStore(); }), KeychainError::locked());
    }

    void recoveryMigratesAgainOnlyWithoutItem() {
        QDir().mkpath(dataDir());
        // The source changes as files appear: none in an empty folder, then cv.secrets, then
        // accounts.json, which goes before the older file. A file build never names one.
        QCOMPARE(keychainBuild().remigrationSource(), std::nullopt);
        writeLegacy(dataDir(), {{"Old", mailURL}});
        QCOMPARE(keychainBuild().remigrationSource(), QStringLiteral("cv.secrets"));
        AccountsFile::openStore(dataDir())->importAccounts({{"Mail", mailURL}});
        QCOMPARE(keychainBuild().remigrationSource(), QStringLiteral("accounts.json"));
        QCOMPARE(fileBuild().remigrationSource(), std::nullopt);

        // These bytes were not made by encode(). The mere presence of an item keeps both recovery
        // calls from writing the item or a marker, so a list that may still matter is not
        // overwritten.
        m_items->secrets.insert("accounts", "kept");
        keychainBuild().remigrate();
        keychainBuild().startWithNoAccounts();
        QCOMPARE(m_items->secrets.value("accounts"), QByteArray("kept"));
        QVERIFY(!QFile::exists(inData("accounts-v2.json")));

        m_items->secrets.clear();
        // With the item gone the same call does migrate, and from accounts.json, although
        // cv.secrets is still there.
        keychainBuild().remigrate();
        QCOMPARE(names(keychainList()), QStringList{"Mail"});
        QCOMPARE(AccountsMarker::load(dataDir())->migratedFrom, QStringLiteral("accounts.json"));
    }

    void recoveryFromLegacySecretsRecordsABaselineButLeavesSettings() {
        writeLegacy(dataDir(), {{"Old", mailURL}}, {{"http_server_port", "8080"}});
        // Called without preparing the folder first, so recovery has to record the baseline
        // itself.
        keychainBuild().remigrate();
        QCOMPARE(names(keychainList()), QStringList{"Old"});
        QVERIFY(LegacyBaseline::load(dataDir()));
        // The legacy port 8080 stays behind, unlike in the ordinary migration, which carries it
        // into settings.json.
        QVERIFY(!QFile::exists(inData("settings.json")));
    }

    void startingWithNoAccountsWritesAnEmptyItemAndAFreshMarker() {
        QDir().mkpath(dataDir());
        // Dated 1970 and naming a source, so that the new marker can be told from this one by both
        // fields.
        AccountsMarker(service, QStringLiteral("cv.secrets"), QDateTime::fromSecsSinceEpoch(0, Qt::UTC))
            .write(dataDir());
        // A marker without its item is an error and not an empty list; a folder without marker, by
        // contrast, opens with no accounts.
        QCOMPARE(thrown<KeychainError>([&] { keychainBuild().openAccountStore(); }), KeychainError::missing());
        keychainBuild().startWithNoAccounts();
        // The item now exists and holds an encoded empty list, which is why the store opens again
        // at the end.
        QCOMPARE(keychainList(), QList<Account>());
        const std::optional<AccountsMarker> marker = AccountsMarker::load(dataDir());
        QCOMPARE(marker->migratedFrom, std::nullopt);
        QVERIFY(marker->migratedAt.toSecsSinceEpoch() > 0);
        QCOMPARE(keychainBuild().openAccountStore()->count(), 0);
    }

    void theFileBuildHasNothingToRecover() {
        writeLegacy(dataDir(), {{"Old", mailURL}});
        AccountsFile::openStore(dataDir())->importAccounts({{"Mail", mailURL}});
        const QMap<QString, QByteArray> before = snapshot(dataDir());
        QCOMPARE(before.keys(), (QStringList{"accounts.json", "cv.secrets"}));
        // The same data makes the keychain build migrate, so each call had something to do there.
        QCOMPARE(keychainBuild().remigrationSource(), QStringLiteral("accounts.json"));

        fileBuild().startWithNoAccounts();
        fileBuild().remigrate();
        // Comparing the names first makes a failure show which file came or went; the comparison
        // of the bytes below could only say that something differs.
        QCOMPARE(snapshot(dataDir()).keys(), before.keys());
        QVERIFY(snapshot(dataDir()) == before);
    }
};

QTEST_GUILESS_MAIN(AppEnvironmentTest)
#include "AppEnvironmentTest.moc"
