/*
 * Checks the merge rules: two computers that change the same list must end with the same list,
 * whatever the order of their files and despite clocks that disagree. Most cases are short scripts
 * in a data table, which perform() carries out word by word on one computer's store while the
 * world's clock moves on. The test then syncs both sides until they settle and compares them. Two
 * further tests work without the folder: one calls SyncMerge::merge() with hand-made records, the
 * other inserts hundreds of position keys and checks that they stay in order.
 */
#include "sync/SyncMerge.h"
#include "sync/PositionKey.h"
#include "sync/SyncState.h"

#include "SyncTestSupport.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

using namespace corvane;
using namespace corvane::testing;

class SyncMergeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<SyncWorld> m_world;
    Computer m_a, m_b;

    // "A" chooses the first computer and any other word the second, so a mistyped letter is not
    // reported.
    Computer& computer(const QString& who) { return who == QLatin1String("A") ? m_a : m_b; }

    // "A add x [secret]", "A del x", "A ren x y", "A url x secret", "A move x index", "A sync".
    void perform(const QString& step) {
        // Words are separated by single spaces, so the names in a script cannot contain spaces
        // themselves.
        const QStringList word = step.split(QLatin1Char(' '));
        Computer& on = computer(word[0]);
        const QString& verb = word[1];
        if (verb == QLatin1String("sync"))
            m_world->sync(on);
        else if (verb == QLatin1String("add"))
            on.store->add(word[2], urlFor(word[2], word.size() > 3 ? word[3].toInt() : 0));
        else if (verb == QLatin1String("del"))
            on.store->remove(on.idOf(word[2]));
        else if (verb == QLatin1String("ren"))
            on.store->rename(on.idOf(word[2]), word[3]);
        else if (verb == QLatin1String("url"))
            on.store->updateURL(on.idOf(word[2]), urlFor(word[2], word[3].toInt()));
        else if (verb == QLatin1String("move"))
            on.store->move({on.indexOf(word[2])}, word[3].toInt());
        else
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        // Ten seconds pass after each step, so a later step normally gets a later stamp, unless a
        // row sets the clocks apart.
        m_world->now += 10'000;
    }

private slots:
    void init() {
        m_world = std::make_unique<SyncWorld>();
        m_world->setUp();
        m_a = m_world->computer(QStringLiteral("a"));
        m_b = m_world->computer(QStringLiteral("b"));
    }

    void twoComputersConverge_data() {
        QTest::addColumn<QString>("initial");
        QTest::addColumn<qint64>("skewA"); // minutes
        QTest::addColumn<qint64>("skewB");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("expected");
        // When false, the words of the result are compared without regard to their order.
        QTest::addColumn<bool>("ordered"); // concurrent inserts at one place may come in either order

        QTest::newRow("concurrent adds keep both")
            << "a b" << 0LL << 0LL << QStringList{"A add x", "B add y"} << "a b x y" << false;
        QTest::newRow("add on one reaches the other")
            << "" << 0LL << 0LL << QStringList{"A add x", "A sync"} << "x" << true;
        QTest::newRow("delete on one reaches the other")
            << "a b c" << 0LL << 0LL << QStringList{"B del b", "B sync"} << "a c" << true;
        // The second computer has not seen the deletion when it renames a. Its change is the later
        // one, so the account comes back under its new name and in its old place.
        QTest::newRow("edit after a delete keeps the edit")
            << "a b" << 0LL << 0LL << QStringList{"A del a", "A sync", "B ren a z", "B sync"} << "z b" << true;
        QTest::newRow("delete after an edit deletes")
            << "a b" << 0LL << 0LL << QStringList{"A ren a z", "A sync", "B del a", "B sync"} << "b" << true;
        // The later record wins as a whole; fields are not combined. The second computer never saw
        // the name z, so the result is "a=1" and not "z=1".
        QTest::newRow("rename against a later re-point keeps the re-point")
            << "a b" << 0LL << 0LL << QStringList{"A ren a z", "A sync", "B url a 1", "B sync"} << "a=1 b" << true;
        QTest::newRow("re-point against a later rename keeps the rename")
            << "a b" << 0LL << 0LL << QStringList{"B url a 1", "B sync", "A ren a z", "A sync"} << "z b" << true;
        QTest::newRow("renames on both before they meet: the later one")
            << "a b" << 0LL << 0LL << QStringList{"A ren a y", "B ren a z", "A sync", "B sync"} << "z b" << true;
        QTest::newRow("reorder against an add")
            << "a b c" << 0LL << 0LL << QStringList{"A move c 0", "B add x"} << "c a b x" << true;
        // The target index counts places in the list before the move, so moving a to 4 in a list
        // of four puts it at the end. One side has "b c d a", the other "d a b c", and together
        // they give "d b c a".
        QTest::newRow("reorders of different accounts")
            << "a b c d" << 0LL << 0LL << QStringList{"A move a 4", "B move d 0"} << "d b c a" << true;
        // One computer has "b a c" and the other "a c b x". The result keeps both moves: b comes
        // first, c follows a directly, and x stays last.
        QTest::newRow("add between accounts moved elsewhere")
            << "a b c" << 0LL << 0LL << QStringList{"A move b 0", "A sync", "B move c 1", "B add x", "B sync"}
            << "b a c x" << true;
        QTest::newRow("same name added on both, other secrets: numbered variant")
            << "a" << 0LL << 0LL << QStringList{"A add x 1", "A sync", "B add x 2", "B sync"} << "a x=1 x (2)=2"
            << false;
        // Both the name and the secret match, so the two additions are the same account and no
        // numbered copy is made.
        QTest::newRow("same name added on both, same secret: kept once")
            << "a" << 0LL << 0LL << QStringList{"A add x 1", "B add x 1"} << "a x=1" << true;
        QTest::newRow("rename into a name taken on the other")
            << "a b" << 0LL << 0LL << QStringList{"A ren a c", "A sync", "B add c 2", "B sync"} << "c b c (2)=2"
            << true;
        // A change made after seeing another computer's change wins, even when that one's clock runs ahead.
        QTest::newRow("clock five minutes ahead on the first")
            << "a b" << 5LL << 0LL << QStringList{"A ren a y", "A sync", "B sync", "B ren y z", "B sync"} << "z b"
            << true;
        // The second computer has seen the new secret before it renames, so its record carries
        // both changes and the result is "z=1", unlike in the rows where the edits cross.
        QTest::newRow("clock five minutes behind on the second")
            << "a b" << 0LL << -5LL << QStringList{"A url a 1", "A sync", "B sync", "B ren a z", "B sync"} << "z=1 b"
            << true;
        QTest::newRow("delete after seeing a rename, on a clock three minutes behind")
            << "a b" << 0LL << -3LL << QStringList{"A ren a y", "A sync", "B sync", "B del y", "B sync"} << "b" << true;
    }

    void twoComputersConverge() {
        QFETCH(QString, initial);
        QFETCH(qint64, skewA);
        QFETCH(qint64, skewB);
        QFETCH(QStringList, steps);
        QFETCH(QString, expected);
        QFETCH(bool, ordered);

        // Skipping empty parts matters for the row with an empty list, which would otherwise start
        // with an account that has no name.
        for (const QString& name : initial.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            m_a.store->add(name, urlFor(name));
        m_world->sync(m_a);
        m_world->sync(m_b);
        QCOMPARE(describe(m_b.store->accounts()), initial);

        // Minutes become milliseconds, so 5 gives 300,000 and -3 gives -180,000. The offsets are
        // set after the first two syncs, so the common starting list is stamped by clocks that
        // agree.
        m_a.offset = skewA * 60'000;
        m_b.offset = skewB * 60'000;
        for (const QString& step : steps) {
            try {
                perform(step);
            } catch (const Error& error) {
                QFAIL(qPrintable(step + QStringLiteral(": ") + error.description()));
            }
            // A failed check inside perform() returns from that method only. Without this test the
            // remaining steps would run on a state the script did not intend.
            if (QTest::currentTestFailed())
                return;
        }
        // Two rounds are needed: the first computer syncs before the second has published its last
        // changes, and a name numbered during a merge also has to travel back.
        for (Computer* each : {&m_a, &m_b, &m_a, &m_b}) {
            m_world->sync(*each);
            m_world->now += 10'000;
        }

        const QList<Account> onA = m_a.store->accounts();
        QCOMPARE(m_b.store->accounts(), onA);
        if (ordered) {
            QCOMPARE(describe(onA), expected);
        } else {
            // A name such as "x (2)=2" is split in two, which does no harm because both sides are
            // split the same way.
            QStringList got = describe(onA).split(QLatin1Char(' '));
            QStringList want = expected.split(QLatin1Char(' '));
            got.sort();
            want.sort();
            QCOMPARE(got, want);
        }
        // Settled: another round changes nothing anywhere.
        for (Computer* each : {&m_a, &m_b}) {
            const SyncReport report = m_world->sync(*each);
            QCOMPARE(report.localChanges, 0);
            QVERIFY(!report.listChanged);
        }
    }

    void emptiedListComesBackRatherThanDeletingEverywhere() {
        for (const char* name : {"a", "b", "c"})
            m_a.store->add(name, urlFor(name));
        m_world->sync(m_a);
        m_world->sync(m_b);

        // The list lost, as when its storage was started afresh.
        m_a.store->replaceAll({});
        // All three accounts are missing at once, which is taken as a lost list and not as three
        // deletions, so they return from the folder.
        const SyncReport report = m_world->sync(m_a);
        QVERIFY(report.emptiedList);
        QCOMPARE(describe(m_a.store->accounts()), QStringLiteral("a b c"));
        m_world->sync(m_b);
        QCOMPARE(describe(m_b.store->accounts()), QStringLiteral("a b c"));

        // Deleting the one account left is a deletion.
        m_b.store->remove(m_b.idOf("a"));
        m_b.store->remove(m_b.idOf("b"));
        m_world->sync(m_b);
        m_a.store->remove(m_a.idOf("c"));
        m_world->sync(m_a);
        m_world->sync(m_b);
        QCOMPARE(m_a.store->count(), 0);
        QCOMPARE(m_b.store->count(), 0);
    }

    void mergeIsTheSameWhateverTheOrderOfTheFiles() {
        const QString d1 = QStringLiteral("11111111-1111-1111-1111-111111111111");
        const QString d2 = QStringLiteral("22222222-2222-2222-2222-222222222222");
        const QUuid x = QUuid::createUuid(), y = QUuid::createUuid();
        // Each computer has the later record for one id. For x, stamp 7 beats 5, so the name is m;
        // for y, the deletion at 9 beats the edit at 3, so y stays out of the accounts.
        const QList<SyncRecord> one{{x, {5, 0, d1}, "V", false, "n", urlFor("n")}, {y, {9, 0, d1}, "W", true, {}, {}}};
        const QList<SyncRecord> two{{x, {7, 0, d2}, "X", false, "m", urlFor("m")},
                                    {y, {3, 0, d2}, "A", false, "k", urlFor("k")}};
        int stamped = 0;
        // Counts how often the merge asks for a new stamp. Nothing clashes here, so it must not
        // ask: new stamps in a plain merge would make the computers answer each other's files
        // without end.
        const auto next = [&] {
            ++stamped;
            return SyncStamp{};
        };
        const SyncMerge::Result forward = SyncMerge::merge({one, two}, next);
        QCOMPARE(SyncMerge::merge({two, one}, next), forward);
        QCOMPARE(forward.accounts, (QList<Account>{{x, "m", urlFor("m")}}));
        // The deleted account keeps its record, so that a computer which still has an older copy
        // learns of the deletion.
        QCOMPARE(forward.records.size(), 2);
        QCOMPARE(stamped, 0);
    }

    void positionKeysKeepAnyOrderOfInsertions() {
        QStringList keys;
        QRandomGenerator random(17);
        for (int i = 0; i < 600; ++i) {
            // Mostly at the ends and in one crowded spot, where keys grow.
            const qsizetype at = i % 3 == 0 ? keys.size() : i % 3 == 1 ? 0 : std::min<qsizetype>(keys.size(), 1);
            const qsizetype place = i % 7 == 0 ? random.bounded(int(keys.size()) + 1) : at;
            // An empty string stands for no lower neighbour and nullopt for no upper one.
            const QString before = place > 0 ? keys[place - 1] : QString();
            const std::optional<QString> after = place < keys.size() ? std::optional(keys[place]) : std::nullopt;
            const QString key = PositionKey::between(before, after, i % 2 == 0);
            QVERIFY2(PositionKey::isValid(key), qPrintable(key));
            QVERIFY(key > before);
            if (after)
                QVERIFY2(key < *after, qPrintable(before + " < " + key + " < " + *after));
            keys.insert(place, key);
        }
        QVERIFY(std::is_sorted(keys.cbegin(), keys.cend()));
        // A key below "01" has to begin with "00", and it may not end in 0, so a third character
        // is needed. V is number 31 of the 62, counted from zero, the middle of the range.
        QCOMPARE(PositionKey::between(QString(), QStringLiteral("01"), false), QStringLiteral("00V"));
        // Refused are the empty key, one that ends in 0, and ones with a character outside the 62
        // digits and letters.
        for (const char* invalid : {"", "a0", "a-b", "ä"})
            QVERIFY2(!PositionKey::isValid(QString::fromUtf8(invalid)), invalid);
    }
};

QTEST_GUILESS_MAIN(SyncMergeTest)
#include "SyncMergeTest.moc"
