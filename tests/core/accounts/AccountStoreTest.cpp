/*
 * Checks the account list kept by AccountStore: how it is changed, when it is saved, who hears of
 * a change and which codes come out of it. Tests build a Fixture, whose store works on a storage
 * held in memory, and compare what the store returns with what reached that storage. The save
 * counter and the switch that fails the next save show that a refused or failed change leaves the
 * list as it was. The store owns the storage, so the fixture's raw pointer is valid only while the
 * store lives.
 */
#include "accounts/AccountStore.h"

#include "Thrown.h"

#include <QTest>

using namespace corvane;

namespace {

using corvane::testing::thrown;

// Passes the store's URL check, so a refusal in a test that uses it comes from another rule.
const QString goodURL = QStringLiteral("otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV");

// Separate from the store's own error types, so that catching it shows the storage's exception
// came through the store unchanged.
class SaveFailed : public Error {
public:
    QString description() const override { return QStringLiteral("disk full"); }
};

// Keeps the list in memory, counts saves and can be told to fail the next one.
class MemoryStorage : public AccountStorage {
public:
    QList<Account> stored;
    int saves = 0;
    bool failNextSave = false;

    QList<Account> load() override { return stored; }
    void save(const QList<Account>& accounts) override {
        // The flag clears itself before the throw, so setting it fails one save and later ones
        // work again. A failed save is not counted and leaves stored alone.
        if (failNextSave) {
            failNextSave = false;
            throw SaveFailed();
        }
        ++saves;
        stored = accounts;
    }
};

// Fills the storage before the store is built and wraps it in the pointer that takes ownership,
// all in one expression, so Fixture can call it from its initializer list. Seeding writes to
// stored directly, so saves still starts at 0.
std::unique_ptr<AccountStorage> seeded(MemoryStorage* storage, const QList<Account>& initial) {
    storage->stored = initial;
    return std::unique_ptr<AccountStorage>(storage);
}

// The store owns the storage; the fixture keeps a pointer to look inside it.
struct Fixture {
    // Must stay declared before store: members are initialized in the order of declaration, and
    // the initializer of store already uses this pointer.
    MemoryStorage* storage;
    AccountStore store;

    explicit Fixture(const QList<Account>& initial = {})
        : storage(new MemoryStorage), store(seeded(storage, initial)) {}
};

// Names are the starting positions 0 to 4, so the joined names show an order directly: 23014 means
// that the first two accounts now stand before the last. The URL is the same for all five, and
// only name and id tell them apart.
QList<Account> fiveAccounts() {
    QList<Account> accounts;
    for (int i = 0; i < 5; ++i)
        accounts.append(Account{QUuid::createUuid(), QString::number(i), goodURL});
    return accounts;
}

QStringList names(const QList<Account>& accounts) {
    QStringList result;
    for (const Account& account : accounts)
        result.append(account.name);
    return result;
}

} // namespace

class AccountStoreTest : public QObject {
    Q_OBJECT

private slots:
    void addTrimsAndComparesNamesExactly() {
        Fixture f;
        const Account mail =
            f.store.add(QStringLiteral("  Mail \n"), QStringLiteral("\t") + goodURL + QStringLiteral(" "));
        QCOMPARE(mail.name, QStringLiteral("Mail"));
        QCOMPARE(mail.url, goodURL);
        QCOMPARE(f.storage->stored, QList<Account>{mail});

        const auto error = thrown<AccountStoreError>([&] { f.store.add(QStringLiteral("Mail"), goodURL); });
        QVERIFY2(error, "a duplicate name was accepted");
        QCOMPARE(*error, AccountStoreError::duplicateName(QStringLiteral("Mail")));
        QCOMPARE(error->description(), QStringLiteral("已存在名为「Mail」的记录，请换一个标识。"));
        // Only an exact match is a duplicate: mail differs from Mail in case and becomes a second
        // account.
        f.store.add(QStringLiteral("mail"), goodURL);
        QCOMPARE(names(f.store.accounts()), (QStringList{QStringLiteral("Mail"), QStringLiteral("mail")}));
    }

    void addChecksTheURLBeforeTheName() {
        Fixture f;
        // Both arguments are bad here, a blank name and a wrong scheme, and the URL's error is the
        // one thrown. The blank name is reported only once the URL is good.
        QVERIFY(
            thrown<OTPAuthURLError>([&] { f.store.add(QStringLiteral("  "), QStringLiteral("https://example.com")); }));
        const auto error = thrown<AccountStoreError>([&] { f.store.add(QStringLiteral(" \n "), goodURL); });
        QVERIFY2(error, "an empty name was accepted");
        QCOMPARE(*error, AccountStoreError::emptyName());
        QCOMPARE(error->description(), QStringLiteral("标识不能为空。"));
        QCOMPARE(f.storage->saves, 0);
    }

    void failedSaveLeavesTheListAsItWas() {
        Fixture f;
        f.store.add(QStringLiteral("A"), goodURL);
        const QList<Account> before = f.store.accounts();
        f.storage->failNextSave = true;
        // The save fails after the new name and URL have passed their checks. A store that changed
        // its own list first and did not undo it would show B in the next comparison.
        QVERIFY(thrown<SaveFailed>([&] { f.store.add(QStringLiteral("B"), goodURL); }));
        QCOMPARE(f.store.accounts(), before);
        // The first failure cleared the flag, so it has to be set again for the rename.
        f.storage->failNextSave = true;
        QVERIFY(thrown<SaveFailed>([&] { f.store.rename(before[0].id, QStringLiteral("C")); }));
        QCOMPARE(f.store.accounts(), before);
    }

    void renameFindsTheAccountBeforeCheckingTheName() {
        Fixture f(fiveAccounts());
        // An unknown id and an empty name break two rules at once; notFound shows that the account
        // is looked up first.
        const auto error = thrown<AccountStoreError>([&] { f.store.rename(QUuid::createUuid(), QString()); });
        QVERIFY2(error, "renaming an unknown account succeeded");
        QCOMPARE(*error, AccountStoreError::notFound());
        QCOMPARE(error->description(), QStringLiteral("记录不存在，可能已被删除。"));
        const Account second = f.store.accounts()[1];
        // The name trims to 1, which this account already has. An account does not clash with
        // itself, and the rename is saved even though nothing changes.
        f.store.rename(second.id, QStringLiteral(" 1 "));
        QCOMPARE(f.storage->saves, 1);
        // The name 2 belongs to the next account, so this is a real duplicate.
        QVERIFY(thrown<AccountStoreError>([&] { f.store.rename(second.id, QStringLiteral("2")); }));
        f.store.rename(second.id, QStringLiteral("Bank"));
        QCOMPARE(f.store.accounts()[1].name, QStringLiteral("Bank"));
        QCOMPARE(f.store.accounts()[1].url, second.url);
    }

    void updateURLKeepsTheNameAndRefusesBadURLs() {
        Fixture f(fiveAccounts());
        const Account first = f.store.accounts()[0];
        const QString other = QStringLiteral("otpauth://totp/Other?secret=GEZDGNBVGY3TQOJQ&digits=8");
        // The leading space is trimmed as in add, and the id and name stay as they were.
        f.store.updateURL(first.id, QStringLiteral(" ") + other);
        QCOMPARE(f.store.accounts()[0], (Account{first.id, first.name, other}));
        QVERIFY(
            thrown<OTPAuthURLError>([&] { f.store.updateURL(first.id, QStringLiteral("otpauth://hotp/x?secret=A")); }));
        QVERIFY(thrown<AccountStoreError>([&] { f.store.updateURL(QUuid::createUuid(), goodURL); }));
        // Of the three updates only the first was saved; the hotp URL and the unknown id were
        // refused before the storage was asked.
        QCOMPARE(f.storage->saves, 1);
    }

    void removeOfAnUnknownIdIsNotFoundAndSavesNothing() {
        Fixture f(fiveAccounts());
        const QList<Account> before = f.store.accounts();
        const auto error = thrown<AccountStoreError>([&] { f.store.remove(QUuid::createUuid()); });
        QVERIFY2(error, "removing an unknown account succeeded");
        QCOMPARE(*error, AccountStoreError::notFound());
        QCOMPARE(f.storage->saves, 0);
        QCOMPARE(f.store.accounts(), before);
        f.store.remove(before[2].id);
        QCOMPARE(names(f.store.accounts()), (QStringList{"0", "1", "3", "4"}));
        QCOMPARE(f.storage->stored, f.store.accounts());
        // The id was valid a moment ago, but after the removal it is refused like one that never
        // existed, and the count stays at one save.
        QVERIFY(thrown<AccountStoreError>([&] { f.store.remove(before[2].id); }));
        QCOMPARE(f.storage->saves, 1);
    }

    // The destination is a gap counted in the list before the move, from 0 above the first row to
    // 5 below the last. Rows taken from above the gap shift it: without rows 0 and 1 the list is
    // 234, gap 4 becomes 4 - 2 = 2, and the result is 23014.
    void move_data() {
        QTest::addColumn<QList<qsizetype>>("from");
        QTest::addColumn<qsizetype>("to");
        QTest::addColumn<QString>("order");
        QTest::newRow("the first two rows dropped before the last row")
            << QList<qsizetype>{0, 1} << qsizetype(4) << "23014";
        QTest::newRow("the fourth row dropped at the top") << QList<qsizetype>{3} << qsizetype(0) << "30124";
        QTest::newRow("the first row dropped at the end") << QList<qsizetype>{0} << qsizetype(5) << "12340";
        // Only row 0 lies above the gap. Taking out 0 and 4 leaves 123, gap 2 becomes 1, and both
        // rows go in after 1, which gives 10423.
        QTest::newRow("rows on both sides of the destination") << QList<qsizetype>{0, 4} << qsizetype(2) << "10423";
        // Row 2 lies between gaps 2 and 3, so dropping it at either one leaves the order
        // unchanged.
        QTest::newRow("a row dropped onto itself") << QList<qsizetype>{2} << qsizetype(2) << "01234";
        QTest::newRow("a row dropped right below itself") << QList<qsizetype>{2} << qsizetype(3) << "01234";
        // There is no row 9, so only row 1 moves, and destination 99 acts like the end of the
        // list.
        QTest::newRow("positions outside the list are ignored") << QList<qsizetype>{1, 9} << qsizetype(99) << "02341";
    }

    void move() {
        QFETCH(QList<qsizetype>, from);
        QFETCH(qsizetype, to);
        QFETCH(QString, order);
        Fixture f(fiveAccounts());
        // The set sorts the positions and drops repeated ones, so the order in which rows were
        // picked cannot reach the store.
        f.store.move(std::set<qsizetype>(from.cbegin(), from.cend()), to);
        QCOMPARE(names(f.store.accounts()).join(QString()), order);
        QCOMPARE(f.storage->stored, f.store.accounts());
    }

    // Here the destination is an account and not a gap: before is the index of the account to land
    // in front of, and -1 stands for the end of the list.
    void moveAccounts_data() {
        QTest::addColumn<QList<int>>("moved");
        QTest::addColumn<int>("before");
        QTest::addColumn<QString>("order");
        QTest::newRow("the first two before the last") << QList<int>{0, 1} << 4 << "23014";
        QTest::newRow("the fourth to the top") << QList<int>{3} << 0 << "30124";
        QTest::newRow("the first to the end") << QList<int>{0} << -1 << "12340";
        // The ids are given as 4, 0 but land as 0, 4 in front of account 2.
        QTest::newRow("ids given out of order keep their list order") << QList<int>{4, 0} << 2 << "10423";
        QTest::newRow("one before itself stays") << QList<int>{2} << 2 << "01234";
    }

    void moveAccounts() {
        QFETCH(QList<int>, moved);
        QFETCH(int, before);
        QFETCH(QString, order);
        Fixture f(fiveAccounts());
        const QList<Account> accounts = f.store.accounts();
        QList<QUuid> ids;
        for (int index : moved)
            ids.append(accounts[index].id);
        // A negative index becomes an empty optional, which asks for the end of the list.
        f.store.moveAccounts(ids, before < 0 ? std::nullopt : std::optional<QUuid>(accounts[before].id));
        QCOMPARE(names(f.store.accounts()).join(QString()), order);
        QCOMPARE(f.storage->stored, f.store.accounts());
    }

    void aMoveOfAnAccountThatIsGoneIsRefusedAndChangesNothing() {
        Fixture f(fiveAccounts());
        const QList<Account> accounts = f.store.accounts();
        const int saves = f.storage->saves;
        // One unknown id refuses the whole move, so account 1 stays in place too. This differs
        // from move, which skips positions outside the list.
        QVERIFY(thrown<AccountStoreError>([&] {
            f.store.moveAccounts({accounts[1].id, QUuid::createUuid()}, accounts[4].id);
        }));
        // An unknown destination is refused as well; it does not fall back to the end of the list.
        QVERIFY(thrown<AccountStoreError>([&] { f.store.moveAccounts({accounts[1].id}, QUuid::createUuid()); }));
        QCOMPARE(f.store.accounts(), accounts);
        QCOMPARE(f.storage->saves, saves);
    }

    void listenersHearEverySavedChange() {
        Fixture f(fiveAccounts());
        int heard = 0;
        const int token = f.store.addChangeListener([&] { ++heard; });
        f.store.remove(f.store.accounts()[0].id);
        f.store.moveAccounts({f.store.accounts()[0].id}, std::nullopt);
        QCOMPARE(heard, 2);
        // A refused change is not heard.
        QVERIFY(thrown<AccountStoreError>([&] { f.store.rename(QUuid::createUuid(), QStringLiteral("x")); }));
        QCOMPARE(heard, 2);
        // The token from the registration ends it. The removal that follows still changes the
        // list, but the count stays at 2.
        f.store.removeChangeListener(token);
        f.store.remove(f.store.accounts()[0].id);
        QCOMPARE(heard, 2);
    }

    void importSkipsTakenNamesAndSavesOnlyWhenSomethingWasAdded() {
        Fixture f({Account{QUuid::createUuid(), QStringLiteral("B"), goodURL}});
        // B is taken by the seeded account and the second A by the first pair of this same import,
        // so only u1 comes in. The result counts accounts added, not pairs given.
        const int added = f.store.importAccounts({{"A", "u1"}, {"B", "u2"}, {"A", "u3"}});
        QCOMPARE(added, 1);
        QCOMPARE(names(f.store.accounts()), (QStringList{"B", "A"}));
        QCOMPARE(f.store.accounts()[1].url, QStringLiteral("u1"));
        QCOMPARE(f.storage->saves, 1);

        QCOMPARE(f.store.importAccounts({{"A", "u4"}, {"B", "u5"}}), 0);
        QCOMPARE(f.storage->saves, 1);
        // Imported pairs are taken as given: no trimming, no URL check.
        QCOMPARE(f.store.importAccounts({{" C ", "not a url"}}), 1);
        QCOMPARE(f.store.accounts()[2].name, QStringLiteral(" C "));
    }

    void replaceAllSavesTheListAsGiven() {
        Fixture f(fiveAccounts());
        // The empty name and the text that is no otpauth URL would both be refused by add;
        // replaceAll checks neither.
        const QList<Account> replacement{Account{QUuid::createUuid(), QString(), QStringLiteral("x")}};
        f.store.replaceAll(replacement);
        QCOMPARE(f.store.accounts(), replacement);
        QCOMPARE(f.storage->stored, replacement);
    }

    void aListenerHearsOfEveryChangeTheStoreTook() {
        Fixture f(fiveAccounts());
        int told = 0;
        const int token = f.store.addChangeListener([&] { ++told; });
        const Account added = f.store.add("new", goodURL);
        f.store.rename(added.id, "renamed");
        // The URL is the one the account already has, yet the update still counts as a change and
        // is told.
        f.store.updateURL(added.id, goodURL);
        f.store.move({0}, 3);
        f.store.remove(added.id);
        f.store.importAccounts({{"imported", goodURL}});
        f.store.replaceAll({});
        QCOMPARE(told, 7);
        // Refused and failed changes are no changes.
        QVERIFY(thrown<AccountStoreError>([&] { f.store.rename(added.id, "x"); }));
        f.storage->failNextSave = true;
        QVERIFY(thrown<SaveFailed>([&] { f.store.add("other", goodURL); }));
        QCOMPARE(f.store.importAccounts({}), 0);
        QCOMPARE(told, 7);
        f.store.removeChangeListener(token);
        f.store.add("unheard", goodURL);
        QCOMPARE(told, 7);
    }

    void codesReportBrokenURLsNextToWorkingOnes() {
        // The digit 1 is outside the Base32 alphabet, so the second URL cannot give a code. It
        // gets into the list because seeding goes through the storage and skips the check that add
        // makes.
        Fixture f(
            {Account{QUuid::createUuid(), "good", "otpauth://totp/x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&digits=8"},
             Account{QUuid::createUuid(), "broken", "otpauth://totp/x?secret=1"}});
        const QList<AccountCode> codes = f.store.codes(59);
        QCOMPARE(codes.size(), 2);
        QCOMPARE(codes[0].displayCode(), QStringLiteral("94287082"));
        // With a 30-second period, 59 is the last second of its step: 59 % 30 = 29, and 30 - 29
        // leaves 1.
        QCOMPARE(codes[0].secondsRemaining, int64_t(1));
        QCOMPARE(codes[0].validUntil, Instant(90));
        // The broken account keeps its place in the result. It carries the parser's error, shows a
        // marker where the digits would be, and has no times.
        QVERIFY(!codes[1].succeeded());
        QCOMPARE(std::get<OTPAuthURLError>(codes[1].result), OTPAuthURLError::invalidSecret());
        QCOMPARE(codes[1].displayCode(), QStringLiteral("<无效密钥>"));
        QVERIFY(!codes[1].secondsRemaining);
        QVERIFY(!codes[1].validUntil);
    }

    // Parsed URLs are remembered, yet every change of a URL and every instant gives its own code.
    void codesFollowTheURLAndTheInstant() {
        const QString sixDigits = QStringLiteral("otpauth://totp/x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
        const QString eightDigits = sixDigits + QStringLiteral("&digits=8");
        Fixture f({Account{QUuid::createUuid(), "a", sixDigits}});
        const QUuid id = f.store.accounts()[0].id;
        // The shorter code is the end of the longer one: 94287082 cut to six digits is 287082. The
        // next code starts with a zero, which must not be lost.
        QCOMPARE(f.store.code(QStringLiteral("a"), 59)->displayCode(), QStringLiteral("287082"));
        QCOMPARE(f.store.code(QStringLiteral("a"), 1111111109)->displayCode(), QStringLiteral("081804"));
        // The name and instant are the same as before, only the URL differs. An answer remembered
        // under the account's name would still be 287082.
        f.store.updateURL(id, eightDigits);
        QCOMPARE(f.store.code(QStringLiteral("a"), 59)->displayCode(), QStringLiteral("94287082"));
        QCOMPARE(f.store.codes(59)[0].displayCode(), QStringLiteral("94287082"));
        f.store.updateURL(id, sixDigits);
        QCOMPARE(f.store.codes(59)[0].displayCode(), QStringLiteral("287082"));
        // Many URLs in turn: the remembered ones are let go, the answers stay right.
        for (int digits = 6; digits <= 8; ++digits) {
            // Three lengths times 40 issuers make 120 different URLs for the same account.
            for (int i = 0; i < 40; ++i) {
                f.store.updateURL(id, sixDigits + QStringLiteral("&digits=%1&issuer=%2").arg(digits).arg(i));
                // The issuer does not enter the code, so the expected text depends on the length
                // alone: 287082, 4287082 or 94287082.
                QCOMPARE(f.store.code(QStringLiteral("a"), 59)->displayCode(),
                         QStringLiteral("94287082").right(digits));
            }
        }
    }

    void codeByNameMatchesExactly() {
        Fixture f(fiveAccounts());
        QVERIFY(f.store.code(QStringLiteral("3"), 0).has_value());
        QCOMPARE(f.store.code(QStringLiteral("3"), 0)->account.name, QStringLiteral("3"));
        // The lookup does not trim, although add does. A name that is not found gives an empty
        // optional and no exception.
        QVERIFY(!f.store.code(QStringLiteral(" 3"), 0).has_value());
        QVERIFY(!f.store.code(QStringLiteral("7"), 0).has_value());
    }
};

QTEST_GUILESS_MAIN(AccountStoreTest)
#include "AccountStoreTest.moc"
