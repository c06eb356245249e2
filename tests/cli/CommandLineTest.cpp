/*
 * Runs the built corvane executable as a child process and checks the exit status, standard output
 * and standard error of its account, fill, help and version commands. State passes from one
 * command to the next only through files in a temporary home, which init() empties before each
 * test. Tests that need a prepared, damaged or wrongly shared store make it directly, then let the
 * command find it. Expected statuses are 0 for success, 1 for a command that could not do its
 * work, and 2 for wrong usage or data that cannot be opened.
 */
#include "accounts/AccountStore.h"
#include "storage/AccountsFile.h"

#include "CommandRuns.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::testing;

namespace {

// Otpauth codes have six digits by default, so an eight-digit code in the tests shows that the
// digits parameter was read.
const QString rfcURL = QStringLiteral("otpauth://totp/RFC?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&digits=8");

} // namespace

class CommandLineTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Gives the path only and creates nothing. Some tests rely on that to check that a failed
    // command has not made the folder; tests that need it beforehand call mkpath themselves.
    QString dataDir() const { return m_home.filePath(QStringLiteral("data")); }

    // LANGUAGE is a list of languages separated by colons, in order of preference. The default
    // zh_CN is why most expected messages here are Chinese.
    QProcessEnvironment environment(const QString& language = QStringLiteral("zh_CN")) const {
        QProcessEnvironment environment = homeEnvironment(m_home.path());
        environment.insert(QStringLiteral("LANGUAGE"), language);
        return environment;
    }

    // Appends --data-dir after the given arguments, so that these keep their positions. Pass
    // withDataDir = false to test the default folder, or when the option itself is what the
    // arguments get wrong.
    Run run(const QStringList& arguments, bool withDataDir = true, const QString& language = QStringLiteral("zh_CN"),
            const QByteArray& input = {}) {
        QStringList all = arguments;
        if (withDataDir)
            all << QStringLiteral("--data-dir") << dataDir();
        return runChild(QStringLiteral(CORVANE_EXECUTABLE), all, environment(language), input, {}, 30000);
    }

private slots:
    // Qt Test calls this before each test function and each data row, so no row sees accounts
    // stored by an earlier one. The directory itself must be made again, since removeRecursively()
    // deletes it too.
    void init() {
        QDir(m_home.path()).removeRecursively();
        QDir().mkpath(m_home.path());
    }

    void addThenListAndCode() {
        QCOMPARE(run({"add", "RFC", rfcURL}).status, 0);
        QCOMPARE(run({"add", "Two\nLines", "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV"}).status, 0);
        // A broken URL can only arrive from elsewhere (an import); list it as such.
        AccountsFile::openStore(dataDir())->importAccounts({{"Broken", "otpauth://totp/x?secret=1"}});

        const Run list = run({"list"});
        QCOMPARE(list.status, 0);
        const QStringList lines = list.out.split(QLatin1Char('\n'));
        // Three accounts give four parts: the text after the last newline counts as an empty one.
        QCOMPARE(lines.size(), 4);
        // The last field must lie between 1 and 30, as the seconds left in a 30-second period do:
        // the alternatives cover 1 to 9, 10 to 29, and 30. Neither 0 nor 31 matches.
        QVERIFY2(QRegularExpression(QStringLiteral("^RFC\t\\d{8}\t([1-9]|[12]\\d|30)$")).match(lines[0]).hasMatch(),
                 qPrintable(lines[0]));
        // The newline in the stored name is printed as a space. Printed as it is, it would spread
        // one account over two lines and break the format of one account per line.
        QVERIFY2(lines[1].startsWith(QStringLiteral("Two Lines\t")), qPrintable(lines[1]));
        // An account without a usable secret still gets its line with both tabs, so the columns
        // stay in place; the seconds are left empty.
        QCOMPARE(lines[2], QStringLiteral("Broken\t<无效密钥>\t"));
        QCOMPARE(lines[3], QString());

        const Run code = run({"code", "RFC"});
        QCOMPARE(code.status, 0);
        // Nothing but the digits and a newline is printed, so the output can be piped on as it is.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{8}\n$")).match(code.out).hasMatch(), qPrintable(code.out));
        QCOMPARE(code.err, QString());
    }

    void codeFailures() {
        QDir().mkpath(dataDir());
        // The digit 1 is not in the Base32 alphabet (A to Z and 2 to 7), so the account exists but
        // no code can be made from it.
        AccountsFile::openStore(dataDir())->importAccounts({{"Broken", "otpauth://totp/x?secret=1"}});
        const Run missing = run({"code", "Nobody"});
        QCOMPARE(missing.status, 1);
        QCOMPARE(missing.out, QString());
        QCOMPARE(missing.err, QStringLiteral("没有名为「Nobody」的记录。\n"));
        const Run broken = run({"code", "Broken"});
        QCOMPARE(broken.status, 1);
        QCOMPARE(broken.err, QStringLiteral("secret 不是合法的 Base32 字符串。\n"));
    }

    void messagesFollowTheFirstLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("message");
        QTest::newRow("simplified Chinese")
            << QStringLiteral("zh_CN") << QStringLiteral("没有名为「Nobody」的记录。\n");
        // There is one Chinese translation, so zh_TW gets the simplified text rather than going on
        // to the English that follows it in the list.
        QTest::newRow("traditional Chinese first")
            << QStringLiteral("zh_TW:en") << QStringLiteral("没有名为「Nobody」的记录。\n");
        QTest::newRow("English") << QStringLiteral("en_US") << QStringLiteral("There is no account named “Nobody”.\n");
        // Only the first language counts: German has no translation, and the result is English
        // even though zh_CN comes next.
        QTest::newRow("German falls back to English")
            << QStringLiteral("de_DE:zh_CN") << QStringLiteral("There is no account named “Nobody”.\n");
    }

    void messagesFollowTheFirstLanguage() {
        QFETCH(QString, language);
        QFETCH(QString, message);
        QCOMPARE(run({"code", "Nobody"}, true, language).err, message);
    }

    void addFailuresChangeNothing() {
        const Run badURL = run({"add", "X", "otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV"});
        QCOMPARE(badURL.status, 1);
        QCOMPARE(badURL.err, QStringLiteral("暂不支持 hotp 类型，仅支持 totp。\n"));
        // The URL is checked before the data folder is made, so a rejected one leaves no trace on
        // disk.
        QVERIFY(!QFile::exists(dataDir()));

        QCOMPARE(run({"add", "X", rfcURL}).status, 0);
        // Names are trimmed before they are compared: " X " becomes "X" and collides with the
        // account just added. The message shows the trimmed name.
        const Run duplicate = run({"add", " X ", rfcURL});
        QCOMPARE(duplicate.status, 1);
        QCOMPARE(duplicate.err, QStringLiteral("已存在名为「X」的记录，请换一个标识。\n"));
        QCOMPARE(AccountsFile::openStore(dataDir())->count(), 1);
    }

    // A missing URL argument and "-" both mean standard input. The three inputs end in a newline,
    // in nothing and in CR LF; comparing the stored URL with rfcURL shows that no line ending is
    // kept.
    void addReadsTheURLFromStandardInput() {
        QCOMPARE(run({"add", "A"}, true, QStringLiteral("zh_CN"), rfcURL.toUtf8() + "\n").status, 0);
        QCOMPARE(run({"add", "B", "-"}, true, QStringLiteral("zh_CN"), rfcURL.toUtf8()).status, 0);
        QCOMPARE(run({"add", "C"}, true, QStringLiteral("zh_CN"), rfcURL.toUtf8() + "\r\n").status, 0);
        const QList<Account> accounts = AccountsFile::openStore(dataDir())->accounts();
        QCOMPARE(accounts.size(), 3);
        for (const Account& account : accounts)
            QCOMPARE(account.url, rfcURL);

        // Starts again without a folder, so that the last check can show that neither failed add
        // created one.
        QDir(dataDir()).removeRecursively();
        const Run nothing = run({"add", "D"});
        QCOMPARE(nothing.status, 1);
        QCOMPARE(nothing.err, QStringLiteral("标准输入里没有 URL。\n"));
        const Run broken =
            run({"add", "D"}, true, QStringLiteral("zh_CN"), "otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV\n");
        QCOMPARE(broken.status, 1);
        QCOMPARE(broken.err, QStringLiteral("暂不支持 hotp 类型，仅支持 totp。\n"));
        QVERIFY(!QFile::exists(dataDir()));
    }

    void aRunningCommandWritesNoCoreFileAndStaysOpenToItsUser() {
        // The command runs as an ordinary user, so that the owner of its /proc entries can be told from root.
        if (::geteuid() != 0)
            QSKIP("needs root to run the command as another user");
        QTemporaryDir home;
        // A temporary directory is open to its owner only, so the other user could not even enter
        // it before the change of owner.
        QVERIFY(::chown(QFile::encodeName(home.path()).constData(), 65534, 65534) == 0);
        // `this->` is needed because the new variable already hides the method of the same name in
        // its own initializer. The paths set below replace those under m_home, which the other
        // user cannot enter.
        QProcessEnvironment environment = this->environment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("xdg-data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("xdg-config")));
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        QProcess process;
        process.setProcessEnvironment(environment);
        // A core limit above 0 to begin with, so that 0 shows the program has set it.
        process.start(QStringLiteral("prlimit"), {"--core=4096", "setpriv", "--reuid=65534", "--regid=65534",
                                                  "--clear-groups", QStringLiteral(CORVANE_EXECUTABLE), "add", "A",
                                                  "--data-dir", home.filePath(QStringLiteral("data"))});
        QVERIFY(process.waitForStarted());
        // prlimit and setpriv each replace themselves with the program they are given, so the
        // process id stays the same and in the end belongs to the command.
        const QString proc = QStringLiteral("/proc/%1/").arg(process.processId());

        // Waiting for the URL: the limit is set first thing at start.
        const auto limits = [&] {
            QFile file(proc + QStringLiteral("limits"));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        // waitForStarted() only tells that prlimit has started, so the limits are read again until
        // they change. Both the soft and the hard limit must be 0; with a hard limit of 0 an
        // ordinary user cannot raise the soft one again. A failed read gives an empty array and
        // simply leads to another try.
        QVERIFY(QTest::qWaitFor([&] {
            return QRegularExpression(QStringLiteral("Max core file size +0 +0 "))
                .match(QString::fromLatin1(limits()))
                .hasMatch();
        }));
        // The process stays dumpable: its /proc entries belong to its user, as the desktop portals need (they refuse a
        // process whose /proc/PID/root they cannot open), and no other user may read its memory.
        struct stat info {};
        // For a process that is not dumpable, the kernel would show root as the owner here.
        QCOMPARE(::stat(QFile::encodeName(proc + QStringLiteral("mem")).constData(), &info), 0);
        QCOMPARE(info.st_uid, uid_t(65534));
        QCOMPARE(info.st_mode & (S_IRWXG | S_IRWXO), mode_t(0));

        // The command has been blocked on standard input until now, which kept its /proc entries
        // there to inspect. Sending the URL earlier could let it finish before the checks.
        process.write(rfcURL.toUtf8() + "\n");
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
    }

    void anUnreadableFileStopsEveryCommandUntouched() {
        QDir().mkpath(dataDir());
        const QString path = QDir(dataDir()).filePath(QStringLiteral("accounts.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{not json");
        file.close();
        // The add has a valid URL: if the damaged file were taken for an empty store, this command
        // would overwrite it.
        for (const QStringList& arguments : {QStringList{"list"}, {"code", "x"}, {"add", "x", rfcURL}}) {
            const Run result = run(arguments);
            QCOMPARE(result.status, 2);
            QVERIFY2(result.err.startsWith(QStringLiteral("无法读取 accounts.json：")), qPrintable(result.err));
        }
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("{not json"));
    }

    void theDefaultDataDirectoryIsCreatedPrivate() {
        // Opening the data prepares the folder, as the program's start does; it holds no file yet.
        QCOMPARE(run({"list"}, false).status, 0);
        const QString folder = m_home.filePath(QStringLiteral("xdg-data/Corvane"));
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(QDir(folder).isEmpty());
        QCOMPARE(run({"add", "A", rfcURL}, false).status, 0);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        // The folder was made by the program, so its mode is the program's doing.
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
        QCOMPARE(run({"code", "A"}, false).status, 0);

        // Made again under Debian's umask 002, or restored with cp -r: made private again, not refused.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0775), 0);
        // Reading a code is enough to bring the mode back; no account has to be written.
        QCOMPARE(run({"code", "A"}, false).status, 0);
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        // The wider mask 07777 also covers the setuid, setgid and sticky bits, so none of them may
        // be left set.
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
    }

    void aSharedDataFolderIsRefusedNotChanged() {
        if (::geteuid() != 0)
            QSKIP("giving a folder to a shared group needs root");
        QDir().mkpath(dataDir());
        // nogroup is the primary group of other accounts too (nobody, sync).
        QCOMPARE(::chown(QFile::encodeName(dataDir()).constData(), ::geteuid(), 65534), 0);
        // The setgid bit and group write access together make a folder that its group shares on
        // purpose. Taking these rights away could lock out others, so the command must stop with
        // status 2 instead.
        QCOMPARE(::chmod(QFile::encodeName(dataDir()).constData(), 02775), 0);
        for (const QStringList& arguments : {QStringList{"list"}, {"code", "x"}}) {
            const Run result = run(arguments);
            QCOMPARE(result.status, 2);
            QVERIFY2(result.err.startsWith(QStringLiteral("其他用户也能修改数据文件夹 %1 里的文件").arg(dataDir())),
                     qPrintable(result.err));
        }
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(dataDir()).constData(), &info), 0);
        // A refusal leaves the mode as it was, setgid bit included, and puts no file into the
        // folder.
        QCOMPARE(info.st_mode & 07777, mode_t(02775));
        QVERIFY(QDir(dataDir()).isEmpty());

        // A folder only its owner can write is used as it is.
        QCOMPARE(::chmod(QFile::encodeName(dataDir()).constData(), 02755), 0);
        // With 02755 the group can read but not write, so the folder is accepted and keeps its
        // mode.
        QCOMPARE(run({"list"}).status, 0);
        QCOMPARE(::stat(QFile::encodeName(dataDir()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(02755));
    }

    void usage_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::newRow("only an option") << QStringList{"--data-dir"} << 2;
        QTest::newRow("an unknown command") << QStringList{"frobnicate"} << 2;
        QTest::newRow("an unknown option") << QStringList{"list", "--verbose"} << 2;
        QTest::newRow("code without a name") << QStringList{"code"} << 2;
        QTest::newRow("add with one argument too many") << QStringList{"add", "a", "b", "c"} << 2;
        QTest::newRow("a data directory option without a value") << QStringList{"list", "--data-dir"} << 2;
        QTest::newRow("fill without a number") << QStringList{"fill"} << 2;
        QTest::newRow("fill with two numbers") << QStringList{"fill", "1", "2"} << 2;
        // The one row that succeeds; its usage text is expected on standard output.
        QTest::newRow("help") << QStringList{"--help"} << 0;
    }

    void fillFailures_data() {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("message");
        QTest::newRow("a number past the tenth account") << "11"
                                                         << "「11」不是 1 到 10 之间的编号";
        QTest::newRow("the digit zero") << "0"
                                        << "「0」不是 1 到 10 之间的编号";
        QTest::newRow("not a number") << "one"
                                      << "「one」不是 1 到 10 之间的编号";
        // A plain integer conversion would take "+1" as 1, so this row requires that only digits
        // are accepted.
        QTest::newRow("a number with a sign") << "+1"
                                              << "「+1」不是 1 到 10 之间的编号";
        // fillFailures() stores a single account: 2 lies in the range from 1 to 10, but nothing is
        // at that position.
        QTest::newRow("no account at that position") << "2"
                                                     << "没有第 2 条记录";
        // Number 1 is in range and has an account, so this row gets past both checks and fails
        // only at the typing.
        QTest::newRow("a desktop that lets no program type") << "1"
                                                             << "这个桌面不让 Corvane 替你输入，验证码没有填入。";
    }

    // Exit status 1 with the reason; the offscreen test session has no desktop to type into.
    void fillFailures() {
        QFETCH(QString, number);
        QFETCH(QString, message);
        QCOMPARE(run({"add", "Alice", "otpauth://totp/alice?secret=JBFHX9CSUMMI2IFV"}).status, 0);
        const Run result = run({"fill", number});
        QCOMPARE(result.status, 1);
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
        // The code is not printed as a substitute when it cannot be typed.
        QVERIFY(result.out.isEmpty());
    }

    void usage() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        // Without the extra --data-dir, since rows that end in this option must leave it without a
        // value.
        const Run result = run(arguments, false);
        QCOMPARE(result.status, status);
        // Usage that was asked for goes to standard output, usage shown for a mistake to standard
        // error.
        QVERIFY((status == 0 ? result.out : result.err).contains(QStringLiteral("corvane list")));
    }

    void version() {
        const Run result = run({"--version"}, false);
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out, QStringLiteral("corvane " CORVANE_VERSION "\n"));
    }
};

// The GUI-less main creates a QCoreApplication, so the test itself needs no display.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "CommandLineTest.moc"
