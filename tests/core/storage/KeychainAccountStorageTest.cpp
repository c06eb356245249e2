#include "MemorySecretItems.h"

#include "storage/AccountsMarker.h"
#include "storage/FileStorage.h"
#include "storage/KeychainAccountStorage.h"

#include "Thrown.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

namespace {

using corvane::testing::failureOf;
using corvane::testing::thrown;

const QString service = QStringLiteral("org.corvane.test");

Account account(const char* name, const char* url) {
    // The id is random, so two calls with the same name and URL give different accounts. Tests
    // compare against twoAccounts, built once, to keep the ids equal.
    return Account{QUuid::createUuid(), QString::fromUtf8(name), QString::fromUtf8(url)};
}

const QList<Account> twoAccounts{account("Mail", "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV"),
                                 account("Bank", "otpauth://totp/Bank?secret=GEZDGNBVGY3TQOJQ")};

// JSON written with single quotes, which stand for double quotes.
QByteArray json(const char* text) {
    // Replaces every single quote, so the text itself cannot contain an apostrophe.
    return QByteArray(text).replace('\'', '"');
}

} // namespace

class KeychainAccountStorageTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_directory;
    // Shared by the storages a test creates, which lets it play the part of a keychain that
    // outlives any one of them.
    std::shared_ptr<MemorySecretItems> m_items;

    // Builds a new storage on each call, so a list that storage().load() returns after
    // storage().save() must have come from the fake keychain, not from memory inside one object.
    KeychainAccountStorage storage() { return KeychainAccountStorage(m_items, service, m_directory.path()); }
    QString markerPath() const { return m_directory.filePath(QLatin1String(AccountsMarker::fileName)); }
    std::optional<AccountsMarker> marker() const { return AccountsMarker::load(m_directory.path()); }

private slots:
    // Gives every test and data row an empty folder and an empty keychain, with no injected errors
    // left over.
    void init() {
        QDir(m_directory.path()).removeRecursively();
        QDir().mkpath(m_directory.path());
        m_items = std::make_shared<MemorySecretItems>();
    }

    void aFreshKeychainLoadsEmptyAndTheFirstSaveWritesItemAndMarker() {
        // With neither item nor marker, loading gives an empty list and must not create either
        // one.
        QCOMPARE(storage().load(), QList<Account>());
        QVERIFY(m_items->secrets.isEmpty());
        QVERIFY(QDir(m_directory.path()).isEmpty());

        // The marker stores whole seconds. A save at 10:00:00.700 is recorded as 10:00:00, which
        // would lie before a start time taken in the same second, so the lower bound is moved back
        // by one second.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        storage().save(twoAccounts);
        QCOMPARE(KeychainAccountStorage::decode(m_items->secrets.value("accounts")), twoAccounts);
        QCOMPARE(m_items->labels.value("accounts"), QStringLiteral("Corvane"));
        const std::optional<AccountsMarker> written = marker();
        QVERIFY(written);
        QCOMPARE(written->service, service);
        QCOMPARE(written->migratedFrom, std::nullopt);
        QVERIFY(written->migratedAt >= before && written->migratedAt <= QDateTime::currentDateTimeUtc());
        QCOMPARE(storage().load(), twoAccounts);
    }

    void aSaveLeavesAnExistingMarkerAlone() {
        // The time and source differ from what a save would write itself, so an overwritten marker
        // would fail the comparison.
        const AccountsMarker old(service, QStringLiteral("cv.secrets"), QDateTime::fromSecsSinceEpoch(1, Qt::UTC));
        old.write(m_directory.path());
        storage().save(twoAccounts);
        QCOMPARE(marker(), old);
    }

    void aMarkerWithoutItemIsMissingData() {
        // The marker says a list was stored, so its absence is an error here. Returning an empty
        // list, as for a fresh keychain, would let the next save hide the loss.
        AccountsMarker(service, std::nullopt, QDateTime::currentDateTimeUtc()).write(m_directory.path());
        const auto error = thrown<KeychainError>([&] { storage().load(); });
        QVERIFY2(error, "loaded");
        QCOMPARE(*error, KeychainError::missing());
        QCOMPARE(error->description(), QStringLiteral("密钥环里找不到 Corvane 的账号数据。"));
    }

    void payloadsAreWrittenCompactWithSortedKeysAndEscapedSlashes() {
        // The lower-case id must come out in upper case, quotes and slashes escaped, and the
        // Chinese text as plain UTF-8. The comparison is byte for byte, so a change of key order
        // or spacing fails too.
        const Account one{QUuid::fromString(QStringLiteral("6f1c5e8a-2b1d-4c3e-9f00-0123456789ab")),
                          QStringLiteral("Mail \"A\"/邮箱"), QStringLiteral("otpauth://totp/a?secret=JBSW")};
        QCOMPARE(KeychainAccountStorage::encode({one}),
                 QByteArray("{\"accounts\":[{\"id\":\"6F1C5E8A-2B1D-4C3E-9F00-0123456789AB\","
                            "\"name\":\"Mail \\\"A\\\"\\/邮箱\","
                            "\"url\":\"otpauth:\\/\\/totp\\/a?secret=JBSW\"}],\"formatVersion\":2}"));
        QCOMPARE(KeychainAccountStorage::encode({}), QByteArray(R"({"accounts":[],"formatVersion":2})"));
    }

    void payloadsAreDecodedOnlyWhenTheirFormatIsKnown_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("message"); // empty: decodes
        const QString unreadable = QStringLiteral("密钥环里的账号数据无法识别。");
        // The accounts value has the wrong type on purpose: the version is judged first, so the
        // user is told to upgrade rather than that the data is unreadable.
        QTest::newRow("format 3 is from a newer version")
            << json("{'formatVersion':3,'accounts':'anything'}")
            << QStringLiteral("数据来自更新版本的 Corvane（数据格式 3），请升级后再打开。");
        QTest::newRow("text that is not JSON is unreadable") << QByteArray("not json") << unreadable;
        QTest::newRow("a payload without a version is unreadable") << json("{'accounts':[]}") << unreadable;
        // 2.5 must not be cut down to 2 and accepted as a known format.
        QTest::newRow("a fractional version is unreadable")
            << json("{'formatVersion':2.5,'accounts':[]}") << unreadable;
        QTest::newRow("a known version without accounts is unreadable") << json("{'formatVersion':2}") << unreadable;
        QTest::newRow("an account without a URL is unreadable")
            << json("{'formatVersion':2,'accounts':[{'id':'6F1C5E8A-2B1D-4C3E-9F00-0123456789AB','name':'x'}]}")
            << unreadable;
        QTest::newRow("an id that is not a UUID is unreadable")
            << json("{'formatVersion':2,'accounts':[{'id':'1','name':'x','url':'y'}]}") << unreadable;
        // Reading is more lenient than writing: format 1, a lower-case id, unescaped slashes and
        // an unknown key are all accepted.
        QTest::newRow("an older version is read, plain slashes too")
            << json("{'formatVersion':1,'accounts':[{'id':'6f1c5e8a-2b1d-4c3e-9f00-0123456789ab',"
                    "'name':'x','url':'otpauth://totp/x','extra':1}]}")
            << QString();
    }

    void payloadsAreDecodedOnlyWhenTheirFormatIsKnown() {
        QFETCH(QByteArray, payload);
        QFETCH(QString, message);
        QList<Account> accounts;
        // An empty message stands for no failure, so one comparison serves both kinds of row. The
        // list is looked at only when decoding succeeded.
        QCOMPARE(failureOf<KeychainError>([&] { accounts = KeychainAccountStorage::decode(payload); }), message);
        if (message.isEmpty()) {
            QCOMPARE(accounts.size(), 1);
            QCOMPARE(accounts[0].url, QStringLiteral("otpauth://totp/x"));
        }
    }

    void aNewerPayloadIsRefusedWithItsVersion() {
        m_items->secrets.insert("accounts", R"({"formatVersion":3})");
        const auto error = thrown<KeychainError>([&] { storage().load(); });
        QVERIFY2(error, "a newer payload was loaded");
        QCOMPARE(*error, KeychainError::newerFormat(3));
    }

    void migratingOverAnExistingItemKeepsTheOldBytesAside() {
        // These bytes are not a valid payload. Migration must set them aside as they are, without
        // having to decode them first.
        m_items->secrets.insert("accounts", "old bytes");
        storage().migrate(twoAccounts, QStringLiteral("accounts.json"));

        QCOMPARE(KeychainAccountStorage::decode(m_items->secrets.value("accounts")), twoAccounts);
        QStringList replaced;
        for (const QString& name : m_items->secrets.keys()) {
            if (name != QLatin1String("accounts"))
                replaced.append(name);
        }
        QCOMPARE(replaced.size(), 1);
        // The name ends in a date of eight digits and a time of six, as in
        // accounts.replaced-20250102-030405.
        QVERIFY2(
            QRegularExpression(QStringLiteral("^accounts\\.replaced-\\d{8}-\\d{6}$")).match(replaced[0]).hasMatch(),
            qPrintable(replaced[0]));
        QCOMPARE(m_items->secrets.value(replaced[0]), QByteArray("old bytes"));
        QCOMPARE(m_items->labels.value(replaced[0]), QStringLiteral("Corvane"));
        QCOMPARE(marker()->migratedFrom, QStringLiteral("accounts.json"));
        // The last access to the keychain has to be a read of the new item, because the migration
        // compares what was really stored with what it was given.
        QCOMPARE(m_items->log.last(), QStringLiteral("read accounts"));
    }

    void migrationsWithinOneSecondKeepEveryEarlierList() {
        m_items->secrets.insert("accounts", "first");
        // Three in a row finish within a second (or two): no kept list may overwrite another.
        storage().migrate({twoAccounts[0]}, QStringLiteral("accounts.json"));
        // Each run sets aside what the run before it stored: "first", then the list with only the
        // first account, then the one with only the second. The full list stays under "accounts",
        // which leaves three kept items. Names built from the second alone would collide here.
        storage().migrate({twoAccounts[1]}, QStringLiteral("accounts.json"));
        storage().migrate(twoAccounts, QStringLiteral("accounts.json"));
        QList<QByteArray> kept;
        for (auto it = m_items->secrets.cbegin(); it != m_items->secrets.cend(); ++it) {
            if (it.key() != QLatin1String("accounts"))
                kept.append(*it);
        }
        QCOMPARE(kept.size(), 3);
        QVERIFY(kept.contains("first"));
        QVERIFY(kept.contains(KeychainAccountStorage::encode({twoAccounts[0]})));
        QVERIFY(kept.contains(KeychainAccountStorage::encode({twoAccounts[1]})));
    }

    void aFailedSaveChangesNothing() {
        // The marker cannot be read: nothing is written to the keychain.
        QDir().mkpath(markerPath());
        QVERIFY(thrown<UnreadableDataFileError>([&] { storage().save(twoAccounts); }));
        QVERIFY(m_items->secrets.isEmpty());
        // Without this the second half would fail on the marker again and never reach the keychain
        // write.
        QDir(markerPath()).removeRecursively();

        // The item cannot be written: no marker is left behind that would make the list look lost.
        m_items->writeError = KeychainError::locked();
        QVERIFY(thrown<KeychainError>([&] { storage().save(twoAccounts); }));
        QVERIFY(!QFile::exists(markerPath()));
        m_items->writeError.reset();
        // An empty list, not a missing-data error: this holds only because the failed save left no
        // marker.
        QCOMPARE(storage().load(), QList<Account>());
    }

    void anotherDataFolderHasItemsOfItsOwn() {
        m_items->secrets.insert("accounts", KeychainAccountStorage::encode({twoAccounts[0]}));
        // Both storages use the same marker folder and keychain; only the last argument differs.
        // The first load of the other one must come before its save, since a marker in the shared
        // folder would turn its missing item into an error.
        KeychainAccountStorage other(m_items, service, m_directory.path(), QStringLiteral("/data/other"));
        QCOMPARE(other.load(), QList<Account>());
        other.save({twoAccounts[1]});
        QCOMPARE(storage().load(), QList<Account>{twoAccounts[0]});
        QCOMPARE(other.load(), QList<Account>{twoAccounts[1]});
        QCOMPARE(KeychainAccountStorage::decode(m_items->secrets.value("accounts in /data/other")),
                 QList<Account>{twoAccounts[1]});
    }

    void aStoreThatKeepsOtherBytesFailsTheMigrationWithoutMarker_data() {
        QTest::addColumn<int>("fault");
        QTest::newRow("a URL changed on the way") << 0;
        QTest::newRow("the order of two accounts swapped") << 1;
        QTest::newRow("bytes that do not decode") << 2;
    }

    void aStoreThatKeepsOtherBytesFailsTheMigrationWithoutMarker() {
        QFETCH(int, fault);
        // The hook decides which bytes the fake keeps for a write, so the write itself reports
        // success and only reading back can reveal the change. The faults are one space added to a
        // URL, a swapped order, and bytes that do not parse.
        m_items->stored = [fault](const QByteArray& bytes) {
            QList<Account> accounts = KeychainAccountStorage::decode(bytes);
            switch (fault) {
            case 0:
                accounts[1].url += QLatin1Char(' ');
                break;
            case 1:
                accounts.swapItemsAt(0, 1);
                break;
            default:
                return QByteArray("{");
            }
            return KeychainAccountStorage::encode(accounts);
        };
        const auto error = thrown<KeychainError>([&] { storage().migrate(twoAccounts, QStringLiteral("cv.secrets")); });
        QVERIFY2(error, "migrated");
        // All three faults must give this same error, including the last, where decoding fails
        // instead of the comparison.
        QCOMPARE(*error, KeychainError::notVerified());
        QCOMPARE(error->description(),
                 QStringLiteral("写入密钥环的账号和原来的不一致，迁移没有完成，原来的数据文件没有改动。"));
        QVERIFY(!QFile::exists(markerPath()));
    }

    void theMigrationReplacesAnEarlierMarker() {
        // Unlike a save, which leaves an existing marker alone, a migration must replace it so
        // that service and source describe the new item.
        AccountsMarker(QStringLiteral("old"), std::nullopt, QDateTime::fromSecsSinceEpoch(1, Qt::UTC))
            .write(m_directory.path());
        storage().migrate(twoAccounts, QStringLiteral("cv.secrets"));
        QCOMPARE(marker()->service, service);
        QCOMPARE(marker()->migratedFrom, QStringLiteral("cv.secrets"));
    }

    void adoptingTakesOverAnItemWithoutMarker() {
        // Nothing to adopt is an ordinary answer, not an error, and it must not leave a marker
        // that claims there is data.
        QCOMPARE(storage().adoptExistingItem(), false);
        QVERIFY(!QFile::exists(markerPath()));

        m_items->secrets.insert("accounts", R"({"formatVersion":4})");
        // The item is decoded before the marker is written, so a format that cannot be read leaves
        // the folder unmarked.
        QVERIFY(thrown<KeychainError>([&] { storage().adoptExistingItem(); }));
        QVERIFY(!QFile::exists(markerPath()));

        m_items->secrets.insert("accounts", KeychainAccountStorage::encode(twoAccounts));
        QCOMPARE(storage().adoptExistingItem(), true);
        QCOMPARE(marker()->migratedFrom, std::nullopt);
        // The item is taken over in place: no copy is set aside, as a migration would do.
        QCOMPARE(m_items->secrets.size(), 1);
    }

    void keychainFailuresReachTheCallerAndTheStoreKeepsItsList() {
        storage().save(twoAccounts);
        AccountStore store(std::make_unique<KeychainAccountStorage>(m_items, service, m_directory.path()));
        QCOMPARE(store.accounts(), twoAccounts);

        m_items->writeError = KeychainError::locked();
        // The store must not drop the account from its own list when the keychain refuses the
        // write; otherwise memory and keychain would disagree.
        QVERIFY(thrown<KeychainError>([&] { store.remove(twoAccounts[0].id); }));
        QCOMPARE(store.accounts(), twoAccounts);

        // The write error is still set, so from here on both reading and writing fail.
        m_items->readError = KeychainError::denied();
        QVERIFY(thrown<KeychainError>([&] { storage().load(); }));
        QVERIFY(thrown<KeychainError>([&] { storage().migrate(twoAccounts, QStringLiteral("accounts.json")); }));
    }

    void messagesOfTheOtherCases_data() {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("message");
        // A code without a message of its own is shown as a number, so that the user has something
        // to report.
        QTest::newRow("a status outside the table shows its number")
            << KeychainError::failed(-25299).description() << QStringLiteral("密钥环操作失败（错误 -25299）。");
        QTest::newRow("refused access") << KeychainError::denied().description()
                                        << QStringLiteral("没有获得读取密钥环的授权。");
        QTest::newRow("a locked keychain")
            << KeychainError::locked().description() << QStringLiteral("密钥环已锁定，请先解锁。");
    }

    void messagesOfTheOtherCases() {
        QFETCH(QString, description);
        QFETCH(QString, message);
        QCOMPARE(description, message);
    }
};

QTEST_GUILESS_MAIN(KeychainAccountStorageTest)
#include "KeychainAccountStorageTest.moc"
