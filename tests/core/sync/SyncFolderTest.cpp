/*
 * Checks what sync merges between two simulated computers leave in their account lists, in the
 * shared folder and in the files beside the accounts. init() gives each test a new SyncWorld with
 * a folder already set up and two computers. A typical test changes a store, calls m_world->sync()
 * and then inspects the report, the accounts or the bytes on disk. The order of the syncs matters:
 * a change reaches the other computer after its owner has synced and the other one syncs next.
 * Some tests go straight to SyncFolder, SyncEngine or SyncKeyStore for passwords, backups and the
 * stored key.
 */
#include "formats/EncryptedBackup.h"
#include "storage/FileStorage.h"
#include "sync/SyncKeyStore.h"
#include "sync/SyncState.h"

#include "FileModes.h"
#include "MemorySecretItems.h"
#include "SyncTestSupport.h"
#include "Thrown.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <functional>
#include <sys/stat.h>

using namespace corvane;
using namespace corvane::testing;

// Lets the enum travel as a QTest data column, which goes through QVariant. The macro has to stay
// at global scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(SyncError::Kind)

namespace {

// A file that cannot be opened gives the same empty result as an empty file, so a match between
// two results does not show that the file exists.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncating matters when the new bytes are shorter, as in the "cut short" row, because the old
// tail would otherwise remain. A failed check here marks the test as failed but returns from put()
// alone; the caller carries on.
void put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Text that does not parse gives an empty object rather than an error.
QJsonObject json(const QByteArray& bytes) {
    return QJsonDocument::fromJson(bytes).object();
}

QByteArray bytes(const QJsonObject& object) {
    return QJsonDocument(object).toJson();
}

} // namespace

class SyncFolderTest : public QObject {
    Q_OBJECT

    std::unique_ptr<SyncWorld> m_world;
    Computer m_a, m_b;

    // The id is read from the saved state, so the tests ask for it after that computer has synced.
    QString deviceOf(const Computer& computer) const { return SyncState::load(computer.directory).device(); }
    QString fileOf(const Computer& computer) const {
        return m_world->folder().filePath(SyncFolder::deviceFileName(deviceOf(computer)));
    }

private slots:
    // QTest calls this before every test function and every data row, so a file broken by one row
    // is never seen by the next.
    void init() {
        m_world = std::make_unique<SyncWorld>();
        m_world->setUp();
        m_a = m_world->computer(QStringLiteral("a"));
        m_b = m_world->computer(QStringLiteral("b"));
    }

    // Each row pairs a function that spoils the other computer's file with the reason the report
    // should give. The functions run later, inside the test, and get the test object because some
    // rows need the world's key.
    void unusableFileIsSkippedNeverTakenAsDeletions_data() {
        using Change = std::function<void(const QString& file, SyncFolderTest& test)>;
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("reason"); // empty: nothing to report

        // A file that is gone has nothing to report, unlike one that is there but cannot be used.
        QTest::newRow("vanished") << Change([](const QString& file, SyncFolderTest&) { QFile::remove(file); })
                                  << QString();
        QTest::newRow("damaged") << Change([](const QString& file, SyncFolderTest&) {
            QJsonObject top = json(contents(file));
            // The bit is flipped in the decoded bytes and then encoded again, so the file stays
            // valid JSON and valid Base64 and the damage shows up at decryption.
            QByteArray sealed = QByteArray::fromBase64(top.value("ciphertext").toString().toLatin1());
            sealed[sealed.size() / 2] = char(sealed[sealed.size() / 2] ^ 0x01);
            top.insert("ciphertext", QString::fromLatin1(sealed.toBase64()));
            put(file, bytes(top));
        }) << SyncError(SyncError::Kind::wrongKeyOrDamaged).description();
        QTest::newRow("cut short") << Change([](const QString& file, SyncFolderTest&) {
            const QByteArray all = contents(file);
            put(file, all.left(all.size() / 2));
        }) << SyncError(SyncError::Kind::notASyncFile).description();
        QTest::newRow("empty") << Change([](const QString& file, SyncFolderTest&) { put(file, {}); })
                               << SyncError(SyncError::Kind::notASyncFile).description();
        QTest::newRow("other password") << Change([](const QString& file, SyncFolderTest&) {
            // The device id is taken back from the file name, so the sealed id matches and the key
            // is the one thing wrong. The expected kind is the same as for damage, since a failed
            // decryption cannot tell the two apart.
            const QString device = QFileInfo(file).completeBaseName();
            const QByteArray otherKey(SyncFolder::keyLength, 'k');
            put(file, SyncFolder::seal(device, {}, otherKey));
        }) << SyncError(SyncError::Kind::wrongKeyOrDamaged).description();
        QTest::newRow("newer format") << Change([](const QString& file, SyncFolderTest&) {
            QJsonObject top = json(contents(file));
            // Everything but the version stays as it was, and the user should hear about a newer
            // format rather than about damage.
            top.insert("version", 2);
            put(file, bytes(top));
        }) << SyncError(SyncError::Kind::newerFormat).description();
        // Another computer's file under this one's name: the sealed device id does not match.
        QTest::newRow("foreign") << Change([](const QString& file, SyncFolderTest& test) {
            const QString device = QStringLiteral("99999999-9999-9999-9999-999999999999");
            put(file, SyncFolder::seal(device, {}, test.m_world->key));
        }) << SyncError(SyncError::Kind::foreignFile).description();
        QTest::newRow("device renamed inside") << Change([](const QString& file, SyncFolderTest& test) {
            const QString device = QFileInfo(file).completeBaseName();
            QJsonObject top =
                json(SyncFolder::seal(QStringLiteral("99999999-9999-9999-9999-999999999999"), {}, test.m_world->key));
            // The outer field now agrees with the file name, so a check of the name alone would
            // pass. It must still fail to open, which shows that the device id is bound to the
            // sealed content and cannot be edited from outside.
            top.insert("device", device);
            put(file, bytes(top));
        }) << SyncError(SyncError::Kind::wrongKeyOrDamaged).description();
    }

    // The danger tested here is reading an unusable file as an empty list and then removing what
    // that computer had contributed.
    void unusableFileIsSkippedNeverTakenAsDeletions() {
        QFETCH(std::function<void(const QString&, SyncFolderTest&)>, change);
        QFETCH(QString, reason);

        m_a.store->add("a", urlFor("a"));
        // Four syncs are needed to bring both lists together: the first publishes a, the second
        // gives it to the other computer, the third publishes b, and the last brings b back here.
        // In "a b=1", the "=1" marks the secret chosen by urlFor("b", 1).
        m_world->sync(m_a);
        m_world->sync(m_b);
        m_b.store->add("b", urlFor("b", 1));
        m_world->sync(m_b);
        m_world->sync(m_a);
        const QList<Account> merged = m_a.store->accounts();
        QCOMPARE(describe(merged), QStringLiteral("a b=1"));

        const QString file = fileOf(m_b);
        change(file, *this);
        const SyncReport report = m_world->sync(m_a);
        // The whole accounts are compared, not just their description, so a changed id or URL
        // would show up as well.
        QCOMPARE(m_a.store->accounts(), merged);
        QCOMPARE(report.localChanges, 0);
        if (reason.isEmpty()) {
            QVERIFY(report.skipped.isEmpty());
            // The count includes this computer itself, so 1 means that the other one was left out.
            // It returns to 2 once its file can be read again.
            QCOMPARE(report.computers, 1);
        } else {
            // A skipped line is the file name, a full-width colon and the reason. The hostile
            // folder tests rely on the line starting with the file name.
            QCOMPARE(report.skipped, QStringList{QFileInfo(file).fileName() + "：" + reason});
            QCOMPARE(report.computers, 1);
            // The same lines are kept in the saved state, so the status can still show them after
            // the merge has ended.
            QCOMPARE(SyncState::load(m_a.directory).status().skipped, report.skipped);
        }

        // The other computer writes again: merging resumes.
        m_world->sync(m_b);
        // The other computer made no new change before its sync, so a usable file here means that
        // it noticed its own file was missing or altered and wrote it again.
        const SyncReport resumed = m_world->sync(m_a);
        QVERIFY(resumed.skipped.isEmpty());
        QCOMPARE(resumed.computers, 2);
        QCOMPARE(m_a.store->accounts(), merged);
    }

    void folderRevealsNoSecretNameOrIssuer() {
        const QString secret = QStringLiteral("KRUGKIDROVUWG2ZAMJZG653OEBTG66BA");
        const QString name = QStringLiteral("Zebrafish Payroll 甲乙");
        const QString issuer = QStringLiteral("Quokkabank");
        // Both places marked %1 receive the issuer, so it stands in the label as well as in the
        // parameter, and either one could leak it.
        const QString url = QStringLiteral("otpauth://totp/%1:payroll?secret=%2&issuer=%1").arg(issuer, secret);
        m_a.store->add(name, url);
        m_b.store->add(QStringLiteral("Second"), urlFor("second", 2));
        m_world->sync(m_a);
        m_world->sync(m_b);
        // The rename makes the folder carry an edited record too, not just records as they were
        // first added.
        m_b.store->rename(m_b.idOf(name), QStringLiteral("Renamed Zebrafish"));
        m_world->sync(m_b);
        m_world->sync(m_a);
        QCOMPARE(m_a.store->count(), 2);

        QStringList files;
        QByteArray everything;
        // Hidden and system entries are listed as well, so that a leftover temporary file with a
        // leading dot would be counted.
        QDirIterator it(m_world->folderPath(), QDir::Files | QDir::Hidden | QDir::System);
        while (it.hasNext()) {
            const QString path = it.next();
            files.append(it.fileName());
            everything += contents(path);
        }
        files.sort();
        QCOMPARE(files.size(), 3); // folder.json and one file per computer, no temporary leftovers
        QVERIFY(files.contains(SyncFolder::folderFileName));
        for (const QString& needle :
             {secret, secret.toLower(), name, QStringLiteral("Zebrafish"), issuer, QStringLiteral("payroll"),
              QStringLiteral("Second"), secrets[2], QStringLiteral("otpauth")}) {
            QVERIFY2(!everything.contains(needle.toUtf8()), qPrintable(needle));
            // The second check ignores case, to catch a name or secret that was written in a
            // normalized form.
            QVERIFY2(!everything.toLower().contains(needle.toLower().toUtf8()), qPrintable(needle));
        }
        // The state beside the accounts holds no names or secrets either, and only the user reads it.
        const QString statePath = QDir(m_a.directory).filePath(SyncState::fileName);
        QCOMPARE(modeOf(statePath), mode_t(0600));
        const QByteArray state = contents(statePath);
        for (const QString& needle : {secret, QStringLiteral("Zebrafish"), issuer})
            QVERIFY2(!state.contains(needle.toUtf8()), qPrintable(needle));
    }

    // A merge that cannot start must fail before it writes anything: no account, state file or
    // device file may change.
    void keyOrFolderProblemLeavesTheAccountsAlone() {
        m_a.store->add("a", urlFor("a"));
        const QList<Account> before = m_a.store->accounts();

        // The key has the right length but the wrong value, so it gets past a length check and has
        // to be refused by comparison with the folder's settings.
        const QByteArray otherKey(SyncFolder::keyLength, 'k');
        SyncEngine wrongKey(*m_a.store, m_a.directory, m_world->folder(), otherKey);
        const auto wrong = thrown<SyncError>([&] { wrongKey.mergeOnce(); });
        QVERIFY(wrong);
        QCOMPARE(wrong->kind(), SyncError::Kind::wrongPassword);

        // A folder that is not there must be an error. Treated as an empty folder, an unmounted
        // drive would look like one that no computer has synced to yet.
        SyncEngine missing(*m_a.store, m_a.directory, SyncFolder(m_world->root.filePath("unmounted")), m_world->key);
        const auto gone = thrown<SyncError>([&] { missing.mergeOnce(); });
        QVERIFY(gone);
        QCOMPARE(gone->kind(), SyncError::Kind::folderMissing);

        QCOMPARE(m_a.store->accounts(), before);
        QVERIFY(!QFile::exists(QDir(m_a.directory).filePath(SyncState::fileName)));
        QCOMPARE(m_world->folder().devices(), QStringList());

        // A state file of a newer program is neither read nor replaced.
        const QString statePath = QDir(m_a.directory).filePath(SyncState::fileName);
        put(statePath, R"({"format": 2})");
        QVERIFY(thrown<UnreadableDataFileError>([&] { m_world->sync(m_a); }));
        QCOMPARE(contents(statePath), QByteArray(R"({"format": 2})"));
        QCOMPARE(m_world->folder().devices(), QStringList());
    }

    void folderSettings_data() {
        QTest::addColumn<QByteArray>("folderFile");
        QTest::addColumn<SyncError::Kind>("expected");
        // An empty column means that the test leaves the settings file out altogether.
        QTest::newRow("missing") << QByteArray() << SyncError::Kind::notSetUp;
        QTest::newRow("not JSON") << QByteArray("{") << SyncError::Kind::damagedFolderFile;
        QTest::newRow("newer") << QByteArray(R"({"format": "Corvane sync folder", "version": 2})")
                               << SyncError::Kind::newerFormat;
        // The count is read from a file that others can write. Accepting a very low one would make
        // the password much cheaper to guess, so it is reported as damage.
        QTest::newRow("too few iterations")
            << QByteArray(R"({"format": "Corvane sync folder", "version": 1, "cipher": "AES-256-GCM",
                "check": "AAAA", "kdf": {"name": "PBKDF2-HMAC-SHA256", "iterations": 1000,
                "salt": "AAAAAAAAAAAAAAAAAAAAAA=="}})")
            << SyncError::Kind::damagedFolderFile;
    }

    void folderSettings() {
        QFETCH(QByteArray, folderFile);
        QFETCH(SyncError::Kind, expected);
        const QString path = m_world->folder().filePath(SyncFolder::folderFileName);
        // SyncWorld has already set the folder up, so its settings file has to go before the row's
        // own is put in place.
        QFile::remove(path);
        if (!folderFile.isEmpty())
            put(path, folderFile);
        const auto error = thrown<SyncError>([&] { m_world->folder().unlock(syncPassword); });
        QVERIFY(error);
        QCOMPARE(error->kind(), expected);
    }

    void passwordChecks() {
        const SyncFolder folder = m_world->folder();
        QCOMPARE(folder.unlock(syncPassword), m_world->key);
        QCOMPARE(thrown<SyncError>([&] { folder.unlock("wrong password"); })->kind(), SyncError::Kind::wrongPassword);
        QCOMPARE(thrown<SyncError>([&] { folder.unlock("short"); })->kind(), SyncError::Kind::passwordTooShort);
        // A second computer "creating" the folder meanwhile gets the settings that are there.
        const QByteArray settings = contents(folder.filePath(SyncFolder::folderFileName));
        // On a folder that is already set up, create() acts like unlock(): the right password
        // returns the existing key and another one is refused. Replacing the settings would leave
        // files that are already sealed under a key that can no longer be derived.
        QCOMPARE(folder.create(syncPassword, fastIterations), m_world->key);
        QCOMPARE(thrown<SyncError>([&] { folder.create("another password", fastIterations); })->kind(),
                 SyncError::Kind::wrongPassword);
        QCOMPARE(contents(folder.filePath(SyncFolder::folderFileName)), settings);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{SyncFolder::folderFileName});
    }

    void anUnchangedFileIsLeftAlone() {
        m_a.store->add("a", urlFor("a"));
        QVERIFY(m_world->sync(m_a).wroteFile);
        const QByteArray written = contents(fileOf(m_a));
        // One minute passes, in milliseconds. Time alone is no reason to write the file again; the
        // rename below is.
        m_world->now += 60'000;
        QVERIFY(!m_world->sync(m_a).wroteFile);
        QCOMPARE(contents(fileOf(m_a)), written);
        m_a.store->rename(m_a.idOf("a"), "b");
        QVERIFY(m_world->sync(m_a).wroteFile);
    }

    void aFirstMergeIntoAListKeepsABackupFirst() {
        // An empty list has nothing to lose, so no backup is made.
        QCOMPARE(SyncEngine::backUpBeforeFirstMerge(m_a.directory, {}, syncPassword), std::nullopt);
        m_a.store->add("a", urlFor("a"));
        const std::optional<QString> backup =
            SyncEngine::backUpBeforeFirstMerge(m_a.directory, m_a.store->accounts(), syncPassword);
        QVERIFY(backup);
        // The backup stays in the computer's own directory, not in the shared folder.
        QCOMPARE(QFileInfo(*backup).absolutePath(), QFileInfo(m_a.directory).absoluteFilePath());
        QCOMPARE(modeOf(*backup), mode_t(0600));
        const EncryptedBackup::Opened opened = EncryptedBackup::open(contents(*backup), syncPassword);
        QCOMPARE(opened.entries, (QList<ImportEntry>{{"a", urlFor("a")}}));
        m_world->sync(m_a);
        QVERIFY(!SyncEngine::isFirstMerge(m_a.directory));
        // The merge in between has ended the first-merge state, so the same call now makes
        // nothing.
        QCOMPARE(SyncEngine::backUpBeforeFirstMerge(m_a.directory, m_a.store->accounts(), syncPassword), std::nullopt);
    }

    void keyIsKeptPerFolderInTheSecretStore() {
        auto items = std::make_shared<MemorySecretItems>();
        const SyncKeyStore store(items, m_a.directory);
        // The salt identifies the folder whose key is stored, so a key saved for one folder is not
        // offered for another.
        const QByteArray salt = m_world->folder().parameters().salt;
        QCOMPARE(store.read(salt), std::nullopt);
        store.write(salt, m_world->key);
        QCOMPARE(store.read(salt), m_world->key);
        QCOMPARE(store.read(QByteArray(16, 's')), std::nullopt); // a key of another folder
        // Both stores share the same items, yet each directory has its own entry. Two
        // installations on one machine therefore do not read each other's key.
        QCOMPARE(SyncKeyStore(items, m_b.directory).read(salt), std::nullopt);
        store.forget();
        QCOMPARE(store.read(salt), std::nullopt);
    }
};

// The Q_OBJECT class is declared in a .cpp file, so the moc file has to be included after it, or
// the test would not link.
QTEST_GUILESS_MAIN(SyncFolderTest)
#include "SyncFolderTest.moc"
