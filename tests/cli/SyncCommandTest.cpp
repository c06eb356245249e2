/*
 * Drives the sync, add, remove and rename commands as child processes and checks that two data
 * directories converge through one shared folder. Data travels in a fixed way: a change is made in
 * one directory, a sync there writes it to the folder, and a sync in the other directory picks it
 * up, so the order of the sync calls is part of each test. Results are read from exit codes, from
 * messages on the two output streams, and straight from the account files through names(). The
 * first sync of a directory names the folder and gets the password on standard input; later ones
 * run without either.
 */
#include "accounts/AccountStore.h"
#include "formats/EncryptedBackup.h"
#include "storage/AccountsFile.h"

#include "CommandRuns.h"
#include "FifoTrap.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

namespace {

// Both computers must use this same password; the tests for a short and a wrong one pass their own
// literals.
const QString password = QStringLiteral("correct horse battery");
// The label, issuer and secret of these three URLs reappear in the list of forbidden strings at
// the end of twoComputersKeepTheSameAccounts(). A change here has to be made there too, or that
// check looks for text that was never stored.
const QString alice = QStringLiteral("otpauth://totp/Acme:alice?secret=JBFHX9CSUMMI2IFV&issuer=Acme");
const QString bob = QStringLiteral("otpauth://totp/Globex:bob?secret=GEZDGNBVGY3TQOJQ&issuer=Globex");
const QString carol = QStringLiteral("otpauth://totp/Initech:carol?secret=MFRGGZDFMZTWQ2LK&issuer=Initech");

using corvane::testing::Run;

// Input for a command that reads one line from standard input, such as an otpauth URL or the
// password.
QByteArray line(const QString& text) {
    return text.toUtf8() + '\n';
}

} // namespace

// Two data directories stand for two computers that share one replicated folder.
class SyncCommandTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Data directories of the two computers and the folder between them, set anew by init() for
    // each test.
    QString m_a, m_b, m_folder;

    // Runs the executable against one data directory and returns its status and both outputs. The
    // default empty input matters: a command that needs a password then finds none.
    Run run(const QStringList& arguments, const QString& dataDirectory, const QByteArray& input = {},
            int timeout = 60000) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("xdg-data")));
        return corvane::testing::runChild(QStringLiteral(CORVANE_EXECUTABLE),
                                          arguments + QStringList{"--data-dir", dataDirectory}, environment, input, {},
                                          timeout);
    }

    // Merges with the stored key; standard input gives no password.
    Run sync(const QString& dataDirectory) { return run({"sync"}, dataDirectory); }

    // Opens the store anew on each call, so the result is what the last command left on disk. The
    // order is the store's own, and the comparisons depend on it.
    QStringList names(const QString& dataDirectory) {
        QStringList result;
        for (const Account& account : AccountsFile::openStore(dataDirectory)->accounts())
            result.append(account.name);
        return result;
    }

private slots:
    void init() {
        // The temporary home is not emptied between tests; a millisecond timestamp in the names
        // gives each test its own directories instead.
        const QString round = QString::number(QDateTime::currentMSecsSinceEpoch());
        m_a = m_home.filePath(QStringLiteral("a-") + round);
        m_b = m_home.filePath(QStringLiteral("b-") + round);
        m_folder = m_home.filePath(QStringLiteral("folder-") + round);
        // The folder alone is created here, because sync refuses one that does not exist. The data
        // directories are left to the commands.
        QVERIFY(QDir().mkpath(m_folder));
    }

    void twoComputersKeepTheSameAccounts() {
        QCOMPARE(run({"add", "Alice"}, m_a, line(alice)).status, 0);
        QCOMPARE(run({"add", "Bob"}, m_a, line(bob)).status, 0);
        // This sync sets the folder up: it has no other computer's file to read yet, hence "2
        // records, 1 computer" in the message below.
        const Run first = run({"sync", "--folder", m_folder}, m_a, line(password));
        QCOMPARE(first.status, 0);
        QVERIFY2(first.out.contains(QStringLiteral("已同步：2 条记录，1 台电脑。")), qPrintable(first.out));
        // The list as it was before the first merge is kept, sealed under the sync password.
        QVERIFY2(first.out.contains(QStringLiteral("合并前的记录已加密备份到 ")), qPrintable(first.out));
        QCOMPARE(QDir(m_a).entryList({"before-sync-*.cvbackup"}, QDir::Files).size(), 1);
        // Computer b has not run any command so far, so the backup belongs to a alone.
        QVERIFY(QDir(m_b).entryList({"before-sync-*.cvbackup"}, QDir::Files).isEmpty());

        // The second computer joins with the same password; later merges use the kept key.
        const Run join = run({"sync", "--folder", m_folder}, m_b, line(password));
        QCOMPARE(join.status, 0);
        // Computer b had no accounts of its own, so its list is exactly what a had written to the
        // folder.
        QCOMPARE(names(m_b), (QStringList{"Alice", "Bob"}));

        // An add on one appears on the other; a delete there disappears here.
        QCOMPARE(run({"add", "Carol"}, m_a, line(carol)).status, 0);
        QCOMPARE(sync(m_a).status, 0);
        // Has to come after the sync of a, which is what puts Carol into the folder.
        const Run second = sync(m_b);
        QVERIFY2(second.status == 0, qPrintable(second.err));
        QCOMPARE(names(m_b), (QStringList{"Alice", "Bob", "Carol"}));
        QCOMPARE(run({"remove", "Bob"}, m_b).status, 0);
        // The deletion reaches the folder with this sync and a with the next one; in the opposite
        // order a would still list Bob.
        QCOMPARE(sync(m_b).status, 0);
        QCOMPARE(sync(m_a).status, 0);
        QCOMPARE(names(m_a), (QStringList{"Alice", "Carol"}));

        // Renames made on both before they see each other: the same list everywhere.
        QCOMPARE(run({"rename", "Alice", "Alice at home"}, m_a).status, 0);
        QCOMPARE(run({"rename", "Alice", "Alice at work"}, m_b).status, 0);
        // Reuses the name of the account deleted above, so a deleted "Bob" must not get in the way
        // of a live one.
        QCOMPARE(run({"rename", "Carol", "Bob"}, m_b).status, 0);
        // Three syncs are needed. The first publishes "Alice at home", the second brings that to b
        // and publishes b's renames, and the third brings those back to a.
        for (const QString& directory : {m_a, m_b, m_a})
            QCOMPARE(sync(directory).status, 0);
        // Compares the accounts whole, so a difference in any compared field would show, not just
        // one in the names.
        QCOMPARE(AccountsFile::openStore(m_a)->accounts(), AccountsFile::openStore(m_b)->accounts());
        // Of the two names for Alice the one given second stays, on both sides.
        QCOMPARE(names(m_a), (QStringList{"Alice at work", "Bob"}));

        const Run status = run({"sync", "--status"}, m_a);
        QCOMPARE(status.status, 0);
        QVERIFY2(status.out.contains(QStringLiteral("同步文件夹：") + m_folder), qPrintable(status.out));
        // "Computers read at the last sync: 2", so a counts itself along with b.
        QVERIFY2(status.out.contains(QStringLiteral("上次同步读到的电脑：2 台")), qPrintable(status.out));

        // Nothing in the folder gives away a secret, a name or an issuer.
        QByteArray everything;
        // Hidden files are included, so a leftover under a dotted name would be searched as well.
        // Subdirectories are not entered.
        QDirIterator files(m_folder, QDir::Files | QDir::Hidden);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            everything += file.readAll();
        }
        // The three secrets, the account names, the labels and issuers of the URLs, and the URL
        // scheme, each searched for as plain text.
        for (const char* needle : {"JBFHX9CSUMMI2IFV", "GEZDGNBVGY3TQOJQ", "MFRGGZDFMZTWQ2LK", "Alice", "alice", "Bob",
                                   "Carol", "Acme", "Globex", "Initech", "otpauth"})
            QVERIFY2(!everything.contains(needle), needle);
    }

    void passwordAndFolderProblems() {
        QCOMPARE(run({"add", "Alice"}, m_a, line(alice)).status, 0);
        // No folder has been chosen for this directory yet, so a bare sync has nowhere to go.
        const Run noFolder = sync(m_a);
        QCOMPARE(noFolder.status, 1);
        QVERIFY2(noFolder.err.contains(QStringLiteral("还没有选择同步文件夹")), qPrintable(noFolder.err));

        // This path is never created. It stands for a drive that is not mounted, where the right
        // answer is an error and not a new, empty folder.
        const Run missing = run({"sync", "--folder", m_home.filePath("unmounted")}, m_a, line(password));
        QCOMPARE(missing.status, 1);
        QVERIFY2(missing.err.contains(QStringLiteral("不存在")), qPrintable(missing.err));

        const Run tooShort = run({"sync", "--folder", m_folder}, m_a, line("short"));
        QCOMPARE(tooShort.status, 1);
        QVERIFY2(tooShort.err.contains(QStringLiteral("至少需要")), qPrintable(tooShort.err));
        // The password is refused before anything is written, so the folder can still be set up
        // with a good one below.
        QVERIFY(!QFile::exists(QDir(m_folder).filePath("folder.json")));

        // Sets the folder up properly; the two attempts by b that follow are measured against this
        // password.
        QCOMPARE(run({"sync", "--folder", m_folder}, m_a, line(password)).status, 0);
        const Run wrong = run({"sync", "--folder", m_folder}, m_b, line("not the password"));
        QCOMPARE(wrong.status, 1);
        QVERIFY2(wrong.err.contains(QStringLiteral("同步密码不对")), qPrintable(wrong.err));
        // No input is given and b has no stored key either, as its earlier attempt failed.
        const Run none = run({"sync", "--folder", m_folder}, m_b);
        QCOMPARE(none.status, 1);
        QVERIFY2(none.err.contains(QStringLiteral("标准输入里没有同步密码")), qPrintable(none.err));
        // Either outcome is fine after the refused attempts: no account file at all, or one with
        // an empty list.
        QVERIFY(!QFile::exists(QDir(m_b).filePath("accounts.json")) || names(m_b).isEmpty());
        // The one file is that of a, so neither refused attempt left a file for b in the folder.
        QCOMPARE(QDir(m_folder).entryList({"*.cvsync"}, QDir::Files).size(), 1);

        // Another computer's file that cannot be opened is reported and changes nothing here.
        QFile foreign(QDir(m_folder).filePath("99999999-9999-9999-9999-999999999999.cvsync"));
        QVERIFY(foreign.open(QIODevice::WriteOnly));
        foreign.write("{}");
        foreign.close();
        const Run skipped = sync(m_a);
        // One unreadable file does not fail the sync: it is named on the error stream and the
        // status stays 0.
        QCOMPARE(skipped.status, 0);
        QVERIFY2(skipped.err.contains(QStringLiteral("已跳过 99999999-9999-9999-9999-999999999999.cvsync")),
                 qPrintable(skipped.err));
        QCOMPARE(names(m_a), QStringList{"Alice"});
    }

    // A FIFO for folder.json: refused at once, never waited on.
    void aFifoInTheFolderIsRefused() {
        // The time limits are staggered: sync must be done within 10 seconds, the child gets 15
        // and the trap 30. A sync that blocked on the FIFO would therefore miss the 10 second
        // check.
        corvane::testing::FifoTrap trap(QDir(m_folder).filePath("folder.json"), std::chrono::seconds(30));
        // Without the FIFO in place the rest would test an ordinary empty folder.
        QVERIFY(trap.made());
        QElapsedTimer timer;
        timer.start();
        const Run fifo = run({"sync", "--folder", m_folder}, m_a, line(password), 15000);
        QCOMPARE(fifo.status, 1);
        QVERIFY2(fifo.err.contains(QStringLiteral("不是普通文件")), qPrintable(fifo.err));
        QVERIFY(timer.elapsed() < 10000);
    }

    // Another computer's deletions: the list before them is kept; most of the list at once waits for --yes.
    void removalsByAnotherComputerKeepABackupAndMostOfTheListWaitsForYes() {
        QCOMPARE(run({"add", "Alice"}, m_a, line(alice)).status, 0);
        QCOMPARE(run({"add", "Bob"}, m_a, line(bob)).status, 0);
        QCOMPARE(run({"add", "Carol"}, m_a, line(carol)).status, 0);
        QCOMPARE(run({"sync", "--folder", m_folder}, m_a, line(password)).status, 0);
        QCOMPARE(run({"sync", "--folder", m_folder}, m_b, line(password)).status, 0);
        // Counts the files on each call, so the same lambda serves before and after a sync.
        const auto backups = [this] { return QDir(m_a).entryList({"before-sync-*.cvbackup"}, QDir::Files).size(); };
        QCOMPARE(backups(), 1);

        QCOMPARE(run({"remove", "Carol"}, m_b).status, 0);
        QCOMPARE(sync(m_b).status, 0);
        // One deletion out of three records goes through without a question, but it does add a
        // second backup.
        const Run one = sync(m_a);
        QCOMPARE(one.status, 0);
        QVERIFY2(one.out.contains(QStringLiteral("1 条记录被电脑 ")), qPrintable(one.out));
        QCOMPARE(backups(), 2);
        QCOMPARE(names(m_a), (QStringList{"Alice", "Bob"}));

        // (A list left empty would be taken for lost data rather than deletions.)
        QCOMPARE(run({"add", "Dave"}, m_b, line(carol)).status, 0);
        // Together with the next line this deletes both records that a still has: 2 of 2, against
        // 1 of 3 before. Dave, added just above, keeps b's list from being empty.
        QCOMPARE(run({"remove", "Alice"}, m_b).status, 0);
        QCOMPARE(run({"remove", "Bob"}, m_b).status, 0);
        QCOMPARE(sync(m_b).status, 0);
        const Run refused = sync(m_a);
        QCOMPARE(refused.status, 1);
        QVERIFY2(refused.err.contains(QStringLiteral("--yes")), qPrintable(refused.err));
        // Refusal is all or nothing: Dave has not arrived on a either, and no backup was made.
        QCOMPARE(names(m_a), (QStringList{"Alice", "Bob"}));
        QCOMPARE(backups(), 2);

        // Taken before the confirmed sync so that the new backup can be found by subtracting the
        // earlier names.
        const QStringList earlier = QDir(m_a).entryList({"before-sync-*.cvbackup"}, QDir::Files);
        const Run confirmed = run({"sync", "--yes"}, m_a);
        QCOMPARE(confirmed.status, 0);
        QVERIFY2(confirmed.out.contains(QStringLiteral("2 条记录被电脑 ")), qPrintable(confirmed.out));
        QCOMPARE(names(m_a), QStringList{"Dave"});
        // The new backup holds the list before, and opens with the sync password.
        QStringList added = QDir(m_a).entryList({"before-sync-*.cvbackup"}, QDir::Files);
        for (const QString& name : earlier)
            added.removeOne(name);
        QCOMPARE(added.size(), 1);
        QFile backup(QDir(m_a).filePath(added.first()));
        QVERIFY(backup.open(QIODevice::ReadOnly));
        QVERIFY2(confirmed.out.contains(backup.fileName()), qPrintable(confirmed.out));
        // Two entries are Alice and Bob, the list as it was before the merge; a backup made
        // afterwards would hold Dave alone.
        QCOMPARE(EncryptedBackup::open(backup.readAll(), password).entries.size(), 2);
    }

    // folder.json is gone while other computers' files are there: no new folder.json over them.
    void aFolderWithOtherComputersFilesIsNotSetUpAgain() {
        QCOMPARE(run({"add", "Alice"}, m_a, line(alice)).status, 0);
        QCOMPARE(run({"sync", "--folder", m_folder}, m_a, line(password)).status, 0);
        // The file of a stays behind, sealed for a password that folder.json can no longer vouch
        // for.
        QVERIFY(QFile::remove(QDir(m_folder).filePath("folder.json")));
        // Even the right password is refused here, since b cannot tell a lost folder.json from a
        // folder that was never set up.
        const Run again = run({"sync", "--folder", m_folder}, m_b, line(password));
        QCOMPARE(again.status, 1);
        QVERIFY2(again.err.contains(QStringLiteral("不要新建")), qPrintable(again.err));
        QVERIFY(!QFile::exists(QDir(m_folder).filePath("folder.json")));
    }

    void removeAndRenameFailures() {
        QCOMPARE(run({"add", "Alice"}, m_a, line(alice)).status, 0);
        QCOMPARE(run({"add", "Bob"}, m_a, line(bob)).status, 0);
        const Run unknown = run({"remove", "Nobody"}, m_a);
        QCOMPARE(unknown.status, 1);
        QVERIFY2(unknown.err.contains(QStringLiteral("没有名为「Nobody」的记录")), qPrintable(unknown.err));
        const Run taken = run({"rename", "Alice", "Bob"}, m_a);
        QCOMPARE(taken.status, 1);
        QVERIFY2(taken.err.contains(QStringLiteral("已存在名为「Bob」的记录")), qPrintable(taken.err));
        // A name of spaces alone is refused with the same status as a name already taken.
        QCOMPARE(run({"rename", "Alice", "  "}, m_a).status, 1);
        QCOMPARE(run({"rename", "Nobody", "Carol"}, m_a).status, 1);
        // None of the four failed commands has changed the list.
        QCOMPARE(names(m_a), (QStringList{"Alice", "Bob"}));
        // Spaces around a new name are cut off: " Alice Two " is stored as "Alice Two".
        QCOMPARE(run({"rename", "Alice", " Alice Two "}, m_a).status, 0);
        QCOMPARE(run({"remove", "Bob"}, m_a).status, 0);
        QCOMPARE(names(m_a), QStringList{"Alice Two"});
    }
};

QTEST_GUILESS_MAIN(SyncCommandTest)
#include "SyncCommandTest.moc"
