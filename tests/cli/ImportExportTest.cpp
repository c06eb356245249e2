/*
 * Runs the import and export commands of the built corvane executable and checks what they print,
 * their exit status and what they leave on disk. Piped runs go through run(); password prompts
 * that need a terminal go through runOnTerminal(), which answers them step by step. Tests fill a
 * store directly, let the command work on it, and read the outcome back through the storage and
 * format classes rather than through another command. Round trips import into a second data
 * folder, since accounts already present would be skipped. The temporary home is emptied before
 * each test, while the memory cap set in initTestCase() stays for the whole run.
 */
#include "accounts/AccountStore.h"
#include "formats/EncryptedBackup.h"
#include "formats/OTPAuthList.h"
#include "storage/AccountsFile.h"

#include "CommandRuns.h"
#include "FailingFolder.h"
#include "FormatsTestSupport.h"
#include "MemoryCap.h"
#include "PropertyListSamples.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::testing;

namespace {

// The labels in these URLs differ from the names under which tests store them, such as Mail for
// alice. A name read back therefore shows whether it came from the store or from the URL.
const QString alice = QStringLiteral("otpauth://totp/Acme:alice?secret=JBFHX9CSUMMI2IFV&issuer=Acme");
const QString bob = QStringLiteral("otpauth://totp/bob?secret=GEZDGNBVGY3TQOJQ&digits=8");
const QString carol = QStringLiteral("otpauth://totp/carol?secret=MFRGGZDFMZTWQ2LK");

const QString plainWarning = QStringLiteral(
    "文件中包含所有账号的 MFA 密钥，没有加密，任何拿到文件的人都能生成验证码。请勿通过聊天工具或邮件发送，"
    "也不要放进云同步目录，用完请删除。");

// One step of a terminal conversation: wait until the output holds `expect`, then type `send`.
struct Step {
    // Compared with the raw output of the terminal, which turns each newline into "\r\n"; text
    // that spans lines must be written that way.
    QString expect;
    // Sent as it stands, so it needs its own newline. Leave it empty to wait for the text without
    // typing.
    QByteArray send;
};

// A status of -1 means that the fork failed, that an expected text did not come, or that the
// program did not exit by itself. The transcript holds everything the terminal showed, including
// any echo of typed text.
struct TerminalRun {
    int status;
    QString transcript;
};

// Replaces a file that is already there. A failed check marks the test as failed but returns only
// from this helper, so the calling test goes on.
void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Opens the store anew, so the names come from what the command left on disk. They keep the
// store's order, which several tests compare.
QStringList namesIn(const QString& directory) {
    QStringList names;
    for (const Account& account : AccountsFile::openStore(directory)->accounts())
        names.append(account.name);
    return names;
}

} // namespace

class ImportExportTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    QString dataDir() const { return m_home.filePath(QStringLiteral("data")); }
    // A second data folder, used as the target of imports so that the exported accounts do not
    // meet themselves there.
    QString otherDir() const { return m_home.filePath(QStringLiteral("other")); }
    QString file(const QString& name) const { return m_home.filePath(name); }

    // LC_ALL overrides the other locale variables. A UTF-8 locale lets the Chinese messages and
    // the non-ASCII password of the terminal test pass as they are.
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = homeEnvironment(m_home.path());
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        return environment;
    }

    // `inChild` runs in the child process before the program starts.
    Run run(const QStringList& arguments, const QByteArray& input = {}, const QString& directory = {},
            const std::function<void()>& inChild = {}) {
        // An empty `directory` stands for dataDir(). The option goes last, so the tested arguments
        // keep their positions.
        return runChild(QStringLiteral(CORVANE_EXECUTABLE),
                        arguments + QStringList{"--data-dir", directory.isEmpty() ? dataDir() : directory},
                        environment(), input, inChild);
    }

    // Runs the command on a pseudo-terminal and answers its prompts in order.
    TerminalRun runOnTerminal(const QStringList& arguments, const QList<Step>& steps) {
        // These two lists own the bytes that argv and envp point into, so they must stay alive and
        // unchanged until the fork.
        QList<QByteArray> argumentBytes{QByteArray(CORVANE_EXECUTABLE)};
        for (const QString& argument : arguments + QStringList{"--data-dir", dataDir()})
            argumentBytes.append(argument.toUtf8());
        QList<QByteArray> environmentBytes;
        for (const QString& entry : environment().toStringList())
            environmentBytes.append(entry.toUtf8());
        // Everything the child touches is prepared before fork: it only calls execve.
        std::vector<char*> argv, envp;
        for (QByteArray& a : argumentBytes)
            argv.push_back(a.data());
        // execve finds the end of both arrays by a null pointer, here and in envp.
        argv.push_back(nullptr);
        for (QByteArray& e : environmentBytes)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        int master = -1;
        // The child gets the new terminal as its standard input, output and error and as its
        // controlling terminal, so it prompts as it would for a person. The parent talks to it
        // through `master`.
        const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
        // Only a failed execve gets to _exit, which ends the copied process without running the
        // exit handlers it shares with the test. 127 is the status shells use for a command that
        // was not found.
        if (child == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (child < 0)
            return {-1, QStringLiteral("forkpty failed")};

        QByteArray output;
        // Waits up to `timeout` milliseconds and appends at most 4096 bytes. False means a
        // timeout, an error or the end of the output. A read can stop in the middle of a UTF-8
        // character, so the output stays bytes and is converted only as a whole.
        const auto readSome = [&](int timeout) {
            pollfd descriptor{master, POLLIN, 0};
            if (::poll(&descriptor, 1, timeout) <= 0)
                return false;
            char buffer[4096];
            const ssize_t count = ::read(master, buffer, sizeof buffer);
            if (count <= 0)
                return false; // EIO once the child has closed the terminal
            output.append(buffer, count);
            return true;
        };
        // Each search starts behind the previous match, since the same prompt can come several
        // times. "密码：" takes 9 bytes: found at 100, it makes the next search start at 109. Without
        // this, an old prompt would match again and the answer would be typed too early, perhaps
        // while the terminal still echoes.
        qsizetype searchFrom = 0;
        for (const Step& step : steps) {
            const QByteArray expected = step.expect.toUtf8();
            const QDeadlineTimer deadline(30000);
            // Looks before it reads, because one read may already have brought the text of several
            // steps. The 30 seconds are for each step, not for the whole conversation.
            while (output.indexOf(expected, searchFrom) < 0 && !deadline.hasExpired()) {
                if (!readSome(int(deadline.remainingTime())))
                    break;
            }
            const qsizetype found = output.indexOf(expected, searchFrom);
            // The child is still waiting for input or already gone. It is killed and waited for,
            // so that neither a process nor a zombie is left behind, and the transcript names the
            // text that was missing.
            if (found < 0) {
                ::kill(child, SIGKILL);
                ::waitpid(child, nullptr, 0);
                ::close(master);
                return {-1, QString::fromUtf8(output) + "\n[never saw: " + step.expect + "]"};
            }
            searchFrom = found + expected.size();
            // If the child can no longer be written to, the code below still collects its
            // remaining output and its status.
            if (!step.send.isEmpty() && ::write(master, step.send.constData(), size_t(step.send.size())) < 0)
                break;
        }
        // The output is read to its end before waitpid: a child that fills the terminal's buffer
        // would block in its write and never exit.
        const QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired() && readSome(int(deadline.remainingTime()))) {
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(master);
        // A program ended by a signal has no exit status and is reported as -1.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, QString::fromUtf8(output)};
    }

    // Stores the entries without the import command, so that a fault in the command cannot spoil a
    // test's starting point. An empty `directory` stands for dataDir().
    void storeAccounts(const QList<ImportEntry>& entries, const QString& directory = {}) {
        const QString target = directory.isEmpty() ? dataDir() : directory;
        QDir().mkpath(target);
        AccountsFile::openStore(target)->importAccounts(entries);
    }

private slots:
    // Sets the cap to 2 GiB for this process too. The cast comes before the shift because 2 << 30
    // is 2147483648, one more than a 32-bit int can hold.
    void initTestCase() {
        // Inherited by the program: a hostile file that is read after all fails instead of swapping.
        capAddressSpace(rlim_t(2) << 30);
    }

    void init() {
        QDir(m_home.path()).removeRecursively();
        QDir().mkpath(m_home.path());
    }

    void plainExportsNeedConfirmation_data() {
        QTest::addColumn<QString>("format");
        QTest::newRow("an otpauth list") << QStringLiteral("otpauth");
        QTest::newRow("a secrets backup") << QStringLiteral("secrets");
    }

    void plainExportsNeedConfirmation() {
        QFETCH(QString, format);
        storeAccounts({{"Mail", alice}});
        const Run refused = run({"export", format, file("out")});
        QCOMPARE(refused.status, 1);
        QCOMPARE(refused.out, QString());
        // A missing confirmation has status 1, not the 2 of wrong usage, and the message names the
        // option that lets the export go ahead.
        QCOMPARE(refused.err, "导出明文密钥？\n" + plainWarning + "\n确认要导出，请加上 --yes 再运行一次。\n");
        QVERIFY(!QFile::exists(file("out")));
        QCOMPARE(run({"export", format, file("out"), "--yes"}).status, 0);
        // The file holds secrets in plain text, so only its owner may read it.
        QCOMPARE(modeOf(file("out")), mode_t(0600));
    }

    void anOTPAuthListRoundTrip() {
        storeAccounts({{"Mail", alice}, {"Bank", bob}});
        const Run exported = run({"export", "otpauth", file("list.txt"), "--yes"});
        QCOMPARE(exported.status, 0);
        QCOMPARE(exported.out + exported.err, QString());
        // Rendering the stored accounts again gives the expected bytes, which fixes both the
        // content and the order of the list.
        QCOMPARE(contents(file("list.txt")),
                 OTPAuthList::render(AccountsFile::openStore(dataDir())->accounts()).toUtf8());

        const Run imported = run({"import", file("list.txt")}, {}, otherDir());
        QCOMPARE(imported.status, 0);
        QCOMPARE(imported.out, QStringLiteral("成功导入 2 条记录\n"));
        QCOMPARE(namesIn(otherDir()), (QStringList{"Mail", "Bank"}));
        // The import created this folder itself, so it must have made it private.
        QCOMPARE(modeOf(otherDir()), mode_t(0700));

        // All names exist by now. Skipping them is no error: the status stays 0 and the output
        // counts them.
        const Run again = run({"import", file("list.txt")}, {}, otherDir());
        QCOMPARE(again.status, 0);
        QCOMPARE(again.out, QStringLiteral("成功导入 0 条记录\n2 条因标识已存在而跳过。\n"));
    }

    void aSecretsBackupRoundTrip() {
        storeAccounts({{"b", alice}, {"A", bob}, {"a10", carol}, {"a9", alice}});
        QCOMPARE(run({"export", "secrets", file("Corvane.secrets"), "--yes"}).status, 0);
        QCOMPARE(modeOf(file("Corvane.secrets")), mode_t(0600));
        storeAccounts({{"a9", bob}}, otherDir());
        const Run imported = run({"import", file("Corvane.secrets")}, {}, otherDir());
        QCOMPARE(imported.status, 0);
        QCOMPARE(imported.out, QStringLiteral("成功导入 3 条记录\n1 条因标识已存在而跳过。\n"));
        // a9 was there first and stays in front. The others were stored as b, A, a10 and arrive as
        // A, a10, b: a secrets backup orders accounts by name and does not keep the store's order.
        QCOMPARE(namesIn(otherDir()), (QStringList{"a9", "A", "a10", "b"}));
    }

    void anEncryptedBackupThroughStandardInput() {
        storeAccounts({{"Mail", alice}, {"Bank", bob}});
        // A new password is read twice, from two lines, just as a terminal would ask for it twice.
        const Run exported = run({"export", "cvbackup", file("Corvane.cvbackup")}, "password1\npassword1\n");
        QCOMPARE(exported.status, 0);
        QCOMPARE(exported.out + exported.err, QString());
        QCOMPARE(modeOf(file("Corvane.cvbackup")), mode_t(0600));
        QCOMPARE(EncryptedBackup::open(contents(file("Corvane.cvbackup")), "password1").entries.size(), 2);

        // The extension is compared in lower case.
        QVERIFY(QFile::rename(file("Corvane.cvbackup"), file("Copy.CVBACKUP")));
        // The right password on the second line must not help: without a terminal only the first
        // line is tried, and a wrong password ends the import.
        const Run wrong = run({"import", file("Copy.CVBACKUP")}, "password2\npassword1\n", otherDir());
        QCOMPARE(wrong.status, 1);
        QCOMPARE(wrong.err, QStringLiteral("导入失败（Copy.CVBACKUP）：密码不对，或者文件已损坏。\n"));
        QCOMPARE(namesIn(otherDir()), QStringList());

        // Empty input gets its own message, so that a forgotten password is not reported as a
        // wrong one.
        const Run none = run({"import", file("Copy.CVBACKUP")}, {}, otherDir());
        QCOMPARE(none.status, 1);
        QCOMPARE(none.err, QStringLiteral("导入失败（Copy.CVBACKUP）：标准输入里没有密码。\n"));

        const Run imported = run({"import", file("Copy.CVBACKUP")}, "password1\n", otherDir());
        QCOMPARE(imported.status, 0);
        QCOMPARE(imported.out, QStringLiteral("成功导入 2 条记录\n"));
        QCOMPARE(namesIn(otherDir()), (QStringList{"Mail", "Bank"}));
    }

    void anEncryptedBackupWithDroppedEntries() {
        // Written by hand to hold one good entry, one with a blank name and one whose URL is not
        // otpauth. The last two are dropped and counted, and the backup still imports with status
        // 0.
        const QByteArray payload = "{\"version\":1,\"accounts\":[{\"name\":\"Mail\",\"url\":\"" + alice.toUtf8() +
                                   "\"},{\"name\":\" \",\"url\":\"" + bob.toUtf8() +
                                   "\"},{\"name\":\"Web\",\"url\":\"https://example.com\"}]}";
        write(file("old.cvbackup"), EncryptedBackup::seal(payload, "password1", EncryptedBackup::minimumIterations));
        const Run imported = run({"import", file("old.cvbackup")}, "password1\n");
        QCOMPARE(imported.status, 0);
        QCOMPARE(imported.out, QStringLiteral("成功导入 1 条记录\n2 条不是有效的 otpauth URL，已忽略。\n"));
    }

    void newPasswordRulesWithoutATerminal_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("message");
        // Both lines agree, so only the length can fail: seven characters, one below the minimum
        // of eight.
        QTest::newRow("seven characters are too short") << QByteArray("1234567\n1234567\n") << "密码太短。";
        QTest::newRow("the two entries differ") << QByteArray("password1\npassword2\n") << "两次输入的密码不一致。";
        QTest::newRow("the second entry is missing") << QByteArray("password1\n") << "标准输入里没有密码。";
        QTest::newRow("nothing at all") << QByteArray() << "标准输入里没有密码。";
    }

    void newPasswordRulesWithoutATerminal() {
        QFETCH(QByteArray, input);
        QFETCH(QString, message);
        storeAccounts({{"Mail", alice}});
        const Run result = run({"export", "cvbackup", file("x.cvbackup")}, input);
        QCOMPARE(result.status, 1);
        QCOMPARE(result.err, "导出失败：" + message + "\n");
        // The target is not created before the password has been accepted.
        QVERIFY(!QFile::exists(file("x.cvbackup")));
    }

    void invalidLinesAreNoted_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("output");
        QTest::newRow("lines 3 and 7") << "# A\n" + alice + "\nnot a url\n\n" + bob + "\n# C\nbroken\n" + carol + "\n"
                                       << "成功导入 3 条记录\n第 3、7 行不是有效的 otpauth URL，已忽略。\n";
        QTest::newRow("line 3 alone") << "# A\n" + alice + "\nnot a url\n"
                                      << "成功导入 1 条记录\n第 3 行不是有效的 otpauth URL，已忽略。\n";
    }

    void invalidLinesAreNoted() {
        QFETCH(QString, text);
        QFETCH(QString, output);
        write(file("links.txt"), text.toUtf8());
        const Run result = run({"import", file("links.txt")});
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out, output);
    }

    void qrCodeImages() {
        storeAccounts({{"Stored", "otpauth://totp/x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"}});
        // The trailing numbers give the size of the set, the index from 0 and an id shared by the
        // whole set. Pictures 0 and 2 of 3 are made, so the report must say that the second one is
        // missing. Each entry ends in its type: 2 is time-based, 1 is counter-based and not
        // supported.
        const QString first = migrationURL(migrationPayload(
            {{"Hello!\xde\xad\xbe\xef", "alice", "Acme", 0, 0, 2}, {"counter", "hotp", "", 0, 0, 1}}, 3, 0, 9));
        // These twenty bytes are the secret that "Stored" holds in Base32. The account is
        // therefore recognized as present although its name differs.
        const QString third = migrationURL(migrationPayload({{"12345678901234567890", "Again", "", 0, 0, 2}}, 3, 2, 9));
        const QImage one = qrImage(first), three = qrImage(third), link = qrImage(carol);
        QVERIFY2(!one.isNull(), "the qrencode tool is needed");
        write(file("one.png"), encoded(one, "PNG"));
        // Two codes in one picture, saved with lossy compression: both have to be found.
        write(file("three and a link.jpg"), encoded(composed({three, link}), "JPEG", 95));
        QImage blank(300, 200, QImage::Format_RGB32);
        blank.fill(Qt::white);
        write(file("blank.png"), encoded(blank, "PNG"));
        write(file("text.png"), "not an image");
        // A readable code that holds no account gets a different message from a picture without a
        // code.
        write(file("web.png"), encoded(qrImage(QStringLiteral("https://example.com/")), "PNG"));

        const Run result = run({"import", file("one.png"), file("three and a link.jpg"), file("blank.png"),
                                file("text.png"), file("web.png")});
        // Three pictures gave nothing: the others are imported, and the command still failed.
        QCOMPARE(result.status, 1);
        QCOMPARE(result.err, QString());
        const QStringList lines = result.out.split('\n', Qt::SkipEmptyParts);
        // alice and carol are new. "Again" is already stored and "hotp" is not supported, so
        // neither counts.
        QCOMPARE(lines.first(), QStringLiteral("成功导入 2 条记录"));
        QVERIFY(lines.contains("blank.png：图片里没有找到二维码。"));
        QVERIFY(lines.contains("text.png：图片里没有找到二维码。"));
        QVERIFY(lines.contains("web.png：这不是验证器账号的二维码或链接。"));
        QVERIFY(lines.contains("Google Authenticator 导出共 3 张二维码，还差第 2 张。"));
        QVERIFY(lines.contains("Again：已存在：Stored"));
        QVERIFY(lines.contains("hotp：不支持（按次数计数的验证码（HOTP），暂不支持）"));
        // The advice to delete the pictures comes last, and only when some picture gave an
        // account; aPictureThatGivesNoAccountFails() checks that it is absent otherwise.
        QCOMPARE(lines.last(), QStringLiteral("导入用的图片里含有密钥，用完请删除。"));
        QStringList names = namesIn(dataDir());
        // Sorted so that the check does not depend on the order in which the pictures were
        // imported. QString compares by code unit, so capitals come before "carol".
        names.sort();
        QCOMPARE(names, (QStringList{"Acme:alice", "Stored", "carol"}));
    }

    void aPictureThatGivesNoAccountFails_data() {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("message");
        QTest::newRow("no code") << QString() << "blank.png：图片里没有找到二维码。";
        // An empty message means that the wording is left open; the test then only counts the
        // lines.
        QTest::newRow("a migration code that cannot be read") << "otpauth-migration://offline?data=AAAA" << QString();
    }

    void aPictureThatGivesNoAccountFails() {
        QFETCH(QString, payload);
        QFETCH(QString, message);
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(Qt::white);
        // The file keeps the name blank.png even when it holds a code, because the expected lines
        // name it so.
        if (!payload.isEmpty())
            image = qrImage(payload);
        write(file("blank.png"), encoded(image, "PNG"));
        const Run result = run({"import", file("blank.png")});
        QCOMPARE(result.status, 1);
        const QStringList lines = result.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.first(), QStringLiteral("成功导入 0 条记录"));
        if (!message.isEmpty())
            QVERIFY(lines.contains(message));
        // The count and a single reason, nothing else.
        QCOMPARE(lines.size(), 2);
        QVERIFY(!result.out.contains(QStringLiteral("含有密钥")));
    }

    void failuresImportNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        QTest::newRow("a damaged encrypted backup") << "broken.cvbackup" << QByteArray("{\"format\":\"x\"}")
                                                    << "导入失败（broken.cvbackup）：这不是 Corvane 的加密备份文件。\n";
        // The format name is right and only the version is too high, so the user must be told to
        // upgrade, not that the file is damaged.
        QTest::newRow("a backup of a newer version")
            << "new.cvbackup" << QByteArray("{\"format\":\"Corvane encrypted backup\",\"version\":3}")
            << "导入失败（new.cvbackup）：这份备份由更新版本的 Corvane 创建，请先升级再导入。\n";
        // The byte E9 is an é in Latin-1, but in UTF-8 it would have to be followed by two
        // continuation bytes; here a newline follows.
        QTest::newRow("a text file that is not UTF-8")
            << "latin1.txt" << QByteArray("# Caf\xe9\n")
            << "导入失败（latin1.txt）：无法读取 latin1.txt：不是 UTF-8 编码的文本。\n";
        // The empty message makes the test check only the start of the error, up to the file name.
        QTest::newRow("a secrets file that is not an archive") << "old.secrets" << QByteArray("hello") << QString();
        // Six levels of 20 references each give 20^6 = 64,000,000 objects from a small file, so
        // the file's size alone would not reveal the cost.
        QTest::newRow("a secrets file whose shared references would expand into 64 million objects")
            << "bomb.secrets" << PropertyListSamples::sharedReferenceBomb(6, 20)
            << "导入失败（bomb.secrets）：无法读取 bomb.secrets：归档太大或结构太复杂，不予读取。\n";
        // A reader that calls itself for each level could run out of stack on this file, so it has
        // to be refused with an ordinary error.
        QTest::newRow("a secrets file of 200,000 nested arrays")
            << "deep.secrets" << PropertyListSamples::nestedXMLArrays(200'000)
            << "导入失败（deep.secrets）：无法读取 deep.secrets：归档太大或结构太复杂，不予读取。\n";
    }

    // A failing file after a good one: the good one's accounts are not added either.
    void failuresImportNothing() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        write(file("good.txt"), alice.toUtf8());
        write(file(name), bytes);
        // The password line is for the rows with an encrypted backup; the same input is given to
        // all rows.
        const Run result = run({"import", file("good.txt"), file(name)}, "password1\n");
        QCOMPARE(result.status, 1);
        QCOMPARE(result.out, QString());
        if (message.isEmpty())
            QVERIFY2(result.err.startsWith("导入失败（" + name + "）：无法读取 " + name + "："),
                     qPrintable(result.err));
        else
            QCOMPARE(result.err, message);
        // good.txt came first and was valid, so an empty store shows that nothing is added until
        // all files have been read.
        QCOMPARE(namesIn(dataDir()), QStringList());
    }

    void aMissingFile() {
        const Run result = run({"import", file("missing.txt")});
        QCOMPARE(result.status, 1);
        // Only the start is compared, since the rest gives the reason for the failed read.
        QVERIFY2(result.err.startsWith("导入失败（missing.txt）：无法读取 missing.txt："), qPrintable(result.err));
    }

    void exportNeverReplacesAFile() {
        storeAccounts({{"Mail", alice}});
        write(file("taken.txt"), "keep me");
        // --yes confirms the export of plain secrets, not the loss of a file that is already
        // there.
        const Run result = run({"export", "otpauth", file("taken.txt"), "--yes"});
        QCOMPARE(result.status, 1);
        QVERIFY2(result.err.startsWith("导出失败："), qPrintable(result.err));
        QCOMPARE(contents(file("taken.txt")), QByteArray("keep me"));
    }

    void aFailedExportLeavesNothingBehind_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<WriteFailure>("failure");
        // Three formats with two kinds of failure each give six rows.
        for (const char* format : {"otpauth", "secrets", "cvbackup"}) {
            QTest::addRow("%s cut short by a file size limit", format) << format << WriteFailure::fileSizeLimit;
            QTest::addRow("%s into a full file system", format) << format << WriteFailure::fullFileSystem;
        }
    }

    // A program run as another user could not read the accounts, so the read-only folder is left to the writers' tests.
    void aFailedExportLeavesNothingBehind() {
        QFETCH(QString, format);
        QFETCH(WriteFailure, failure);
        FailingFolder folder(failure);
        // Not every machine can set up every failure; the folder gives the reason, which becomes
        // the skip message.
        if (!folder.whyNot().isEmpty())
            QSKIP(qPrintable(folder.whyNot()));
        storeAccounts({{"Mail", alice}, {"Bank", bob}});
        write(folder.filePath(QStringLiteral("earlier.txt")), "the user's own file");
        // The snapshot includes the user's earlier file, so the comparison below notices a changed
        // or deleted file as well as a leftover one.
        const QMap<QString, QByteArray> before = folder.contents();
        const QString target = folder.filePath("Corvane." + format);
        // One set of arguments and input serves all formats: --yes is for the plain ones, the two
        // password lines are for the encrypted one.
        const QStringList arguments{"export", format, target, "--yes"};

        Run failed;
        {
            // The failure is armed only inside this block, so the checks and the second export
            // below run without it. `failed` is declared outside to outlive the block.
            const FailingFolder::Armed armed(folder);
            // The restriction is applied in the child, so the test process itself can still write.
            failed = run(arguments, "password1\npassword1\n", {}, [&folder] { folder.restrictThisProcess(); });
        }
        QCOMPARE(failed.status, 1);
        QVERIFY2(failed.err.startsWith(QStringLiteral("导出失败：")), qPrintable(failed.err));
        QCOMPARE_FOLDER(folder, before);

        // The same command now succeeds, which shows that the failure came from the armed folder.
        // It also shows that no partial target was left, as an export does not replace a file.
        QCOMPARE(run(arguments, "password1\npassword1\n").status, 0);
        QVERIFY(contents(target).size() > 1);
    }

    void usage_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("import without a file") << QStringList{"import"};
        QTest::newRow("export without a file") << QStringList{"export", "otpauth"};
        QTest::newRow("export in an unknown format") << QStringList{"export", "csv", "out.csv", "--yes"};
        // The confirmation flag belongs to export; import treats it as a mistake rather than
        // ignoring it.
        QTest::newRow("import with the confirmation flag") << QStringList{"import", "x.txt", "--yes"};
    }

    void usage() {
        QFETCH(QStringList, arguments);
        const Run result = run(arguments);
        QCOMPARE(result.status, 2);
        QVERIFY(!result.err.isEmpty());
    }

    void aWrongPasswordOnATerminalAsksAgain() {
        storeAccounts({{"Mail", alice}});
        write(file("b.cvbackup"), EncryptedBackup::seal(AccountsFile::openStore(dataDir())->accounts(), "s3cret-pass",
                                                        EncryptedBackup::minimumIterations));
        // The backup was made from this store. With the account still in it, the import would skip
        // Mail and report 0 instead of 1.
        QDir(dataDir()).removeRecursively();
        // After a wrong password the prompt comes again with the error in place of the
        // explanation. The piped import, in contrast, gives up after one try.
        const TerminalRun result = runOnTerminal(
            {"import", file("b.cvbackup")},
            {{"输入「b.cvbackup」的密码\r\n也就是导出这份加密备份时设置的密码。\r\n密码：", "typo-pass\n"},
             {"输入「b.cvbackup」的密码\r\n密码不对，或者文件已损坏。\r\n密码：", "s3cret-pass\n"},
             {"成功导入 1 条记录", {}}});
        QCOMPARE(result.status, 0);
        // The terminal must not echo what is typed at a password prompt, whether the password is
        // right or wrong.
        QVERIFY2(!result.transcript.contains("typo-pass") && !result.transcript.contains("s3cret-pass"),
                 qPrintable(result.transcript));
        QCOMPARE(namesIn(dataDir()), QStringList{"Mail"});
    }

    void endingTheInputOnATerminalCancelsQuietly() {
        write(file("b.cvbackup"),
              EncryptedBackup::seal(QList<Account>{}, "s3cret-pass", EncryptedBackup::minimumIterations));
        // The byte 4 is Ctrl-D, which a terminal at the start of a line turns into the end of the
        // input. The program takes it as a wish to stop: status 1, but no failure message.
        const TerminalRun result = runOnTerminal({"import", file("b.cvbackup")}, {{"密码：", "\x04"}});
        QCOMPARE(result.status, 1);
        QVERIFY2(!result.transcript.contains("导入失败"), qPrintable(result.transcript));
    }

    void aNewPasswordOnATerminal() {
        storeAccounts({{"Mail", alice}});
        // The rules are checked only after both entries: "short" is asked for a second time before
        // it is refused. The second pair differs in the case of one letter. The last password has
        // seven letters and one emoji, exactly the eight characters required, though they take 15
        // bytes in UTF-8. Steps without an answer only wait for the error text.
        const TerminalRun result =
            runOnTerminal({"export", "cvbackup", file("t.cvbackup")},
                          {{"为加密备份设置密码\r\n密码至少需要 8 个字符。\r\n忘记密码就无法恢复这份备份，Corvane "
                            "不保存密码。\r\n密码：",
                            "short\n"},
                           {"再次输入密码：", "short\n"},
                           {"为加密备份设置密码\r\n密码太短。\r\n", {}},
                           {"密码：", "longenough\n"},
                           {"再次输入密码：", "longenougH\n"},
                           {"两次输入的密码不一致。\r\n", {}},
                           {"密码：", "ünïcødé🔑\n"},
                           {"再次输入密码：", "ünïcødé🔑\n"}});
        QCOMPARE(result.status, 0);
        QVERIFY2(!result.transcript.contains("longenough"), qPrintable(result.transcript));
        QCOMPARE(modeOf(file("t.cvbackup")), mode_t(0600));
        // Opening the backup with the same text shows that the non-ASCII password got through the
        // terminal unchanged.
        QCOMPARE(EncryptedBackup::open(contents(file("t.cvbackup")), "ünïcødé🔑").entries.size(), 1);
    }
};

QTEST_GUILESS_MAIN(ImportExportTest)
#include "ImportExportTest.moc"
