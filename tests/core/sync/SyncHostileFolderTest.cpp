/*
 * Puts awkward or hostile content into the sync folder and checks that a computer neither hangs on
 * it nor writes anything that cannot be read back. plant() writes sealed records as a made-up
 * device with the folder's real key, so they get through decryption and have to be judged by their
 * values. The computer under test then syncs, and a further computer syncs after it to confirm
 * that the result is readable elsewhere. The later tests cover deletions that arrive from another
 * computer, with their backups and approval, and a folder that has lost its settings.
 */
#include "formats/EncryptedBackup.h"
#include "sync/SyncState.h"

#include "CommandRuns.h"
#include "FifoTrap.h"
#include "SyncTestSupport.h"
#include "Thrown.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

#include <functional>

using namespace corvane;
using namespace corvane::testing;

// The sync folder is written by other people's computers: what one of them puts there must neither hang
// this one nor make it write what it (or anyone) cannot read back.
class SyncHostileFolderTest : public QObject {
    Q_OBJECT

    std::unique_ptr<SyncWorld> m_world;
    // The first computer is the one under test. The second is a reader: it syncs afterwards to
    // show whether the first one's file is usable.
    Computer m_a, m_c;
    const QString m_hostile = QStringLiteral("4444aaaa-4444-4444-8444-444444444444");

    QString deviceOf(const Computer& computer) const { return SyncState::load(computer.directory).device(); }

    // A computer that holds the key writes these records as its file.
    void plant(const QList<SyncRecord>& records) { m_world->folder().write(m_hostile, records, m_world->key); }

    // Each call makes a new id, so the planted record can never be taken for an edit of an
    // existing account.
    SyncRecord live(const QString& name, SyncStamp stamp, const QString& position) const {
        return SyncRecord{QUuid::createUuid(), std::move(stamp), position, false, name, urlFor(name)};
    }

    // What a computer wrote for itself reads back, here and on another computer.
    void everythingWrittenReadsBack(const Computer& computer) {
        const SyncState state = SyncState::load(computer.directory);
        QVERIFY_THROWS_NO_EXCEPTION(m_world->folder().read(state.device(), m_world->key));
        const SyncReport other = m_world->sync(m_c);
        // The planted file may rightly be skipped here too, so just the lines that start with this
        // computer's device id count as failures.
        for (const QString& line : other.skipped)
            QVERIFY2(!line.startsWith(state.device()), qPrintable(line));
        QVERIFY_THROWS_NO_EXCEPTION(SyncState::load(m_c.directory));
    }

private slots:
    void init() {
        m_world = std::make_unique<SyncWorld>();
        m_world->setUp();
        m_a = m_world->computer(QStringLiteral("a"));
        m_c = m_world->computer(QStringLiteral("c"));
    }

    void aFifoIsRefusedNotWaitedFor_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("folder settings") << QString::fromLatin1(SyncFolder::folderFileName);
        QTest::newRow("another computer's file") << SyncFolder::deviceFileName(m_hostile);
        // The device id is not known until the computer has synced, so the row carries a
        // placeholder that the test replaces with the real file name.
        QTest::newRow("this computer's own file") << QStringLiteral("own");
    }

    void aFifoIsRefusedNotWaitedFor() {
        QFETCH(QString, file);
        m_a.store->add("a", urlFor("a"));
        m_world->sync(m_a);
        const QString name = file == QLatin1String("own") ? SyncFolder::deviceFileName(deviceOf(m_a)) : file;
        const QString path = m_world->folder().filePath(name);
        // The ordinary file has to go first, so that the FIFO can take its name. Opening a FIFO
        // for reading normally blocks until some process opens it for writing, and a merge could
        // wait there forever.
        QFile::remove(path);
        const FifoTrap trap(path);
        QVERIFY(trap.made());

        QElapsedTimer timer;
        timer.start();
        // Either outcome is accepted, an error or a merge that goes on without the file. If there
        // is an error, it must say that this is not a regular file.
        if (const auto error = thrown<SyncError>([&] { m_world->sync(m_a); })) {
            QCOMPARE(error->kind(), SyncError::Kind::damagedFolderFile);
            QVERIFY2(error->description().contains(QStringLiteral("不是普通文件")), qPrintable(error->description()));
        }
        QVERIFY2(!trap.sprung(), "the merge waited for a writer of the FIFO");
        // The time limit catches a merge that was held up in some way the trap does not notice.
        QVERIFY(timer.elapsed() < 4000);
        QCOMPARE(describe(m_a.store->accounts()), QStringLiteral("a"));
    }

    // Stamps another computer made that would run this computer's clock to the end of what its reader takes.
    void implausibleStampsAreRefusedNamingTheComputer_data() {
        QTest::addColumn<qint64>("time"); // ahead of now, milliseconds
        QTest::addColumn<qint64>("counter");
        QTest::addColumn<QString>("reason"); // empty: accepted
        // One day is 86,400,000 milliseconds, so day / 24 in the last row is 3,600,000, one hour.
        const qint64 day = 24LL * 3600 * 1000;
        // The reasons are fragments of the message: the first speaks of the clock, the other of
        // the counter.
        QTest::newRow("the end of time") << qint64(9e15) << qint64(9e15) << QStringLiteral("时钟");
        QTest::newRow("two days ahead") << 2 * day << 0LL << QStringLiteral("时钟");
        QTest::newRow("a counter near the limit") << 0LL << qint64(9e15) << QStringLiteral("计数");
        QTest::newRow("an hour ahead is a clock off, not an attack") << day / 24 << 3LL << QString();
    }

    void implausibleStampsAreRefusedNamingTheComputer() {
        QFETCH(qint64, time);
        QFETCH(qint64, counter);
        QFETCH(QString, reason);
        m_a.store->add("a", urlFor("a"));
        m_world->sync(m_a);
        // Values from 9e15 up are used as absolute times; smaller ones are added to the world's
        // clock. The "two days ahead" row therefore becomes now + 172,800,000.
        const qint64 stampTime = time >= qint64(9e15) ? time : m_world->now + time;
        // Position "z" sorts after the key of the account already there, which is why an accepted
        // record shows up as "a planted".
        plant({live("planted", {stampTime, counter, m_hostile}, "z")});

        const SyncReport report = m_world->sync(m_a);
        if (reason.isEmpty()) {
            QVERIFY(report.skipped.isEmpty());
            QCOMPARE(describe(m_a.store->accounts()), QStringLiteral("a planted"));
        } else {
            QCOMPARE(report.skipped.size(), 1);
            // The line must name the computer the file came from, so that the user knows whose
            // clock to look at.
            QVERIFY2(report.skipped.first().contains(m_hostile), qPrintable(report.skipped.first()));
            QVERIFY2(report.skipped.first().contains(reason), qPrintable(report.skipped.first()));
            QCOMPARE(describe(m_a.store->accounts()), QStringLiteral("a"));
        }
        // Later changes here still get stamps the state file and the other computers read.
        m_world->now += 1000;
        // Had the refused stamp moved this computer's clock forward, the stamp for this new
        // account would be just as implausible and other readers would refuse it.
        m_a.store->add("b", urlFor("b"));
        m_world->sync(m_a);
        everythingWrittenReadsBack(m_a);
    }

    void aLongPositionKeyIsRespacedRatherThanWrittenLonger() {
        // No valid key is larger than a run of z's except a longer one that starts with it.
        // Appending after this account therefore needs new, shorter positions, and the order of
        // the list must survive that.
        const QString longest(1024, QLatin1Char('z'));
        plant({live("last", {m_world->now, 0, m_hostile}, longest)});
        m_world->sync(m_a);
        QCOMPARE(describe(m_a.store->accounts()), QStringLiteral("last"));
        m_a.store->add("appended", urlFor("appended"));
        m_world->now += 1000;
        m_world->sync(m_a);
        m_world->now += 1000;
        QCOMPARE(describe(m_a.store->accounts()), QStringLiteral("last appended"));
        m_world->sync(m_a);
        everythingWrittenReadsBack(m_a);
        // The reader computer got its list from the sync inside everythingWrittenReadsBack(), so
        // this line has to come after that call.
        QCOMPARE(describe(m_c.store->accounts()), QStringLiteral("last appended"));
    }

    // Random files from a computer with the key, hostile values among them, against random changes here:
    // whatever this computer writes, its own reader and the other computers read back.
    void whateverIsWrittenReadsBack() {
        // Setting CORVANE_SEED repeats a failed run, since the failure message names the seed and
        // the round.
        const quint32 seed = qEnvironmentVariableIsSet("CORVANE_SEED")
                                 ? quint32(qEnvironmentVariableIntValue("CORVANE_SEED"))
                                 : 20250601;
        QRandomGenerator random(seed);
        // Gives 0 to n - 1, so pick(4) == 0 holds about one time in four.
        const auto pick = [&](int n) { return int(random.bounded(n)); };
        // The 62 characters are in ascending character order, which is also the order in which
        // position keys compare.
        const QString digits = QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        const auto position = [&] {
            // About a quarter of the keys are 1000 to 1024 characters long, the rest 1 to 6. Long
            // keys leave little room for inserting next to them.
            const int length = pick(4) == 0 ? 1000 + pick(25) : 1 + pick(6);
            QString key;
            for (int i = 0; i < length; ++i)
                key += pick(3) == 0 ? QLatin1Char('z') : digits[pick(62)];
            // A key may not end in 0; PositionKey::isValid() refuses "a0", for example. The last
            // character is changed so that the planted keys stay well formed and the test reaches
            // the merge itself.
            if (key.endsWith(QLatin1Char('0')))
                key.back() = QLatin1Char('1');
            return key;
        };
        const auto stamp = [&]() -> SyncStamp {
            // Half of the stamps, cases 3 to 5, are ordinary ones up to about 100 seconds old. The
            // others lie at the end of time, up to four days ahead, or near the counter's limit.
            switch (pick(6)) {
            case 0:
                return {qint64(9e15) - pick(3), qint64(pick(2) ? 9e15 : 0), m_hostile};
            case 1:
                return {m_world->now + qint64(pick(5)) * 24 * 3600 * 1000, pick(10), m_hostile};
            case 2:
                return {m_world->now, qint64(9e15) - pick(3), m_hostile};
            default:
                return {m_world->now - pick(100000), pick(10), m_hostile};
            }
        };
        // Six ids are reused in all the rounds, so planted records keep editing, deleting and
        // reviving the same accounts instead of just adding new ones.
        QList<QUuid> ids;
        for (int i = 0; i < 6; ++i)
            ids.append(QUuid::createUuid());

        for (int round = 0; round < 60; ++round) {
            const QString where = QStringLiteral("seed %1, round %2").arg(seed).arg(round);
            QList<SyncRecord> planted;
            for (int i = 0, n = pick(5); i < n; ++i) {
                SyncRecord record{ids[pick(ids.size())], stamp(), position(), pick(4) == 0, {}, {}};
                if (!record.deleted) {
                    // With eight names and three secrets, clashes between names are frequent, and
                    // the merge has to number or join the accounts.
                    record.name = QStringLiteral("n%1").arg(pick(8));
                    record.url = urlFor(record.name, pick(3));
                }
                planted.append(record);
            }
            plant(planted);
            for (int i = 0, n = pick(3); i < n; ++i) {
                // The list is read again for each change, because the change before it may have
                // altered the size and the ids. An empty list leaves adding as the only choice.
                const QList<Account> list = m_a.store->accounts();
                if (list.isEmpty() || pick(2) == 0)
                    m_a.store->add(QStringLiteral("local%1-%2").arg(round).arg(i), urlFor("local"));
                else if (pick(2) == 0)
                    m_a.store->move({pick(list.size())}, pick(list.size() + 1));
                else
                    m_a.store->remove(list[pick(list.size())].id);
            }
            m_world->now += 1 + pick(5000);
            // Three things must work: the merge itself, loading the state it saved, and reading
            // back its own file in the folder. An Error from any of them fails the test with the
            // seed and round.
            try {
                m_world->sync(m_a);
                SyncState::load(m_a.directory);
                m_world->folder().read(deviceOf(m_a), m_world->key);
            } catch (const Error& error) {
                QFAIL(qPrintable(where + QStringLiteral(": ") + error.description()));
            }
            const SyncReport other = m_world->sync(m_c);
            for (const QString& line : other.skipped)
                QVERIFY2(!line.startsWith(deviceOf(m_a)), qPrintable(where + QStringLiteral(": ") + line));
        }
    }

    // Another computer's deletions lose data here: the list before them is kept, and most of the list at
    // once waits for approval.
    void removalsKeepTheListBeforeAndMostOfTheListWaits() {
        Computer b = m_world->computer(QStringLiteral("b"));
        for (const char* name : {"a", "b", "c", "d", "e"})
            m_a.store->add(name, urlFor(name));
        // This has to come before the first sync, since afterwards it is no longer a first merge
        // and no backup would be made.
        const std::optional<QString> first =
            SyncEngine::backUpBeforeFirstMerge(m_a.directory, m_a.store->accounts(), syncPassword);
        QVERIFY(first);
        m_world->sync(m_a);
        m_world->sync(b);
        const auto backups = [this] {
            return QDir(m_a.directory).entryList({"before-sync-removal-*.cvbackup"}, QDir::Files, QDir::Name);
        };

        // One of five accounts is removed, which is applied without being held back. The backup
        // still holds five entries, so it was made from the list before the removal.
        b.store->remove(b.idOf("a"));
        m_world->sync(b);
        m_world->now += 1000;
        const SyncReport one = m_world->sync(m_a);
        QCOMPARE(one.removal.accounts.size(), 1);
        QCOMPARE(one.removal.byComputer, (QMap<QString, int>{{deviceOf(b), 1}}));
        QCOMPARE(one.removal.lines(), QStringList{QStringLiteral("1 条记录被电脑 %1 删除。").arg(deviceOf(b))});
        QVERIFY(one.backup);
        QCOMPARE(backups().size(), 1);
        QCOMPARE(EncryptedBackup::open(contents(*one.backup), syncPassword).entries.size(), 5);
        QCOMPARE(modeOf(*one.backup), mode_t(0600));

        // Three of the four accounts left are removed at once, which is most of the list.
        for (const char* name : {"b", "c", "d"})
            b.store->remove(b.idOf(name));
        m_world->sync(b);
        m_world->now += 1000;
        const QString ownFile = m_world->folder().filePath(SyncFolder::deviceFileName(deviceOf(m_a)));
        const QByteArray ownBefore = contents(ownFile);
        // The engine is built directly so that the test can pass its own approval function. It is
        // given the world's clock, so its time matches the other syncs.
        SyncEngine engine(*m_a.store, m_a.directory, m_world->folder(), m_world->key, [this] { return m_world->now; });
        int asked = 0;
        const SyncReport held = engine.mergeOnce([&](const SyncRemoval& removal) {
            ++asked;
            // Approval is refused for exactly three accounts. With any other number the function
            // agrees, and the checks for a held merge would then fail.
            return removal.accounts.size() != 3;
        });
        QCOMPARE(asked, 1);
        QVERIFY(held.held);
        QVERIFY(held.removal.isMostOfTheList());
        QCOMPARE(describe(m_a.store->accounts()), QStringLiteral("b c d e"));
        // A held merge must publish nothing either. If it wrote its own file, other computers
        // could see a result that the user has not approved.
        QCOMPARE(contents(ownFile), ownBefore);
        QCOMPARE(backups().size(), 1);
        // The same removal is still pending and now gets approval, so it is applied and a second
        // backup is made.
        const SyncReport applied = engine.mergeOnce([](const SyncRemoval&) { return true; });
        QVERIFY(!applied.held);
        QCOMPARE(describe(m_a.store->accounts()), QStringLiteral("e"));
        QCOMPARE(backups().size(), 2);

        // The removal backups rotate; the first merge's backup is not one of them.
        for (int round = 0; round < SyncEngine::keptRemovalBackups; ++round) {
            b.store->add(QStringLiteral("x%1").arg(round), urlFor("x"));
            m_world->sync(b);
            m_world->sync(m_a);
            b.store->remove(b.idOf(QStringLiteral("x%1").arg(round)));
            m_world->sync(b);
            m_world->now += 1000;
            QVERIFY(m_world->sync(m_a).backup);
        }
        QCOMPARE(backups().size(), SyncEngine::keptRemovalBackups);
        QVERIFY(!backups().contains(QFileInfo(*one.backup).fileName()));
        QVERIFY(QFile::exists(*first));
    }

    // folder.json is missing while other computers' files are there: setting the folder up again would
    // leave their files under a key no one has.
    void aFolderWithOtherComputersFilesIsNotSetUpAgain() {
        m_a.store->add("a", urlFor("a"));
        m_world->sync(m_a);
        const QString settings = m_world->folder().filePath(SyncFolder::folderFileName);
        QVERIFY(QFile::remove(settings));
        // Even the original password is refused. The key depends on the salt that was lost with
        // the settings, so a folder set up anew would get a different key.
        QVERIFY(thrown<SyncError>([&] { m_world->folder().create(syncPassword, fastIterations); }));
        QVERIFY(!QFile::exists(settings));
    }
};

QTEST_GUILESS_MAIN(SyncHostileFolderTest)
#include "SyncHostileFolderTest.moc"
