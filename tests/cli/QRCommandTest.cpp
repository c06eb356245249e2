/*
 * Runs the program's qr command in a throwaway home and decodes the codes it produces, so the
 * tests judge what a scanner would read. Accounts are first stored in the data folder, then the
 * command is started on it, either with captured output or on a terminal. PNG files are read by
 * the zbarimg tool; terminal output is rebuilt into images and read by QRCodeScanner. Transfer
 * links from both ways go through a real import, whose names and parameters are compared with the
 * stored accounts.
 */
#include "accounts/AccountStore.h"
#include "accounts/OTPAuthURL.h"
#include "formats/AuthenticatorImport.h"
#include "formats/QRCodeScanner.h"
#include "formats/QRCodeWriter.h"
#include "storage/AccountsFile.h"

#include "CommandRuns.h"
#include "FormatsTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace corvane;
using namespace corvane::testing;

namespace {

const QString alice = QStringLiteral("otpauth://totp/Acme:alice?secret=JBFHX9CSUMMI2IFV&issuer=Acme");
const QString bob = QStringLiteral("otpauth://totp/bob?secret=GEZDGNBVGY3TQOJQ&digits=8&algorithm=SHA256");
// The 60 second period is what the transfer codes cannot carry. The tests use this account
// wherever one has to be left out or refused.
const QString slow = QStringLiteral("otpauth://totp/slow?secret=MFRGGZDFMZTWQ2LK&period=60");

// The codes drawn in half blocks on a terminal, read back into images.
QList<QImage> terminalCodes(const QString& output) {
    // Black on bright white: drawn blocks are therefore dark modules and spaces are light ones.
    // Only lines beginning with this sequence belong to a code.
    const QString start = QStringLiteral("\x1b[30;107m");
    QList<QImage> images;
    QList<QString> rows;
    // Ends the code collected so far. Several plain lines in a row call it with nothing collected,
    // which must not add an empty image.
    const auto flush = [&] {
        if (rows.isEmpty())
            return;
        // The width gives the size, because a line of text holds two rows of modules. A code of 25
        // modules takes 13 lines, and the lower half of the last one lies outside the code, which
        // the bounds checks below skip.
        const int size = int(rows.first().size());
        QList<bool> modules(qsizetype(size) * size, false);
        for (int row = 0; row < rows.size(); ++row) {
            for (int x = 0; x < size && x < rows[row].size(); ++x) {
                const char16_t c = rows[row][x].unicode();
                if ((c == 0x2588 || c == 0x2580) && 2 * row < size)
                    modules[qsizetype(2 * row) * size + x] = true;
                if ((c == 0x2588 || c == 0x2584) && 2 * row + 1 < size)
                    modules[qsizetype(2 * row + 1) * size + x] = true;
            }
        }
        images.append(QRCodeWriter::image(QRMatrix(size, modules), 4));
        rows.clear();
    };
    for (QString line : output.split(QLatin1Char('\n'))) {
        // A terminal turns each line break into a carriage return and a line feed.
        line.remove(QLatin1Char('\r'));
        if (!line.startsWith(start)) {
            flush();
            continue;
        }
        rows.append(line.remove(start).remove(QStringLiteral("\x1b[0m")));
    }
    // A code that ends the output has no plain line after it to close it.
    flush();
    return images;
}

// The names and parameters an import of the transfer links would add.
QList<std::pair<QString, TOTP>> imported(const QStringList& links) {
    // All links go into one session, because a transfer may be spread over several codes.
    AuthenticatorImport session({});
    for (const QString& link : links)
        session.add(link);
    QList<std::pair<QString, TOTP>> result;
    for (const auto& [name, url] : session.entries())
        result.append({name, OTPAuthURL::parse(url).totp});
    return result;
}

} // namespace

class QRCommandTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    QString dataDir() const { return m_home.filePath(QStringLiteral("data")); }
    QString file(const QString& name) const { return m_home.filePath(name); }

    QProcessEnvironment environment() const {
        QProcessEnvironment environment = homeEnvironment(m_home.path());
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        return environment;
    }

    // Standard output is captured here and so is no terminal, which is why the tests that expect
    // success pass --yes.
    Run run(const QStringList& arguments) {
        return runChild(QStringLiteral(CORVANE_EXECUTABLE),
                        QStringList{"qr"} + arguments + QStringList{"--data-dir", dataDir()}, environment());
    }

    // The command with standard output on a terminal, through util-linux's script.
    Run runOnTerminal(const QStringList& arguments) {
        QStringList words{QStringLiteral(CORVANE_EXECUTABLE), "qr"};
        words += arguments;
        words << "--data-dir" << dataDir();
        QString command;
        // The command passes through a shell, so each word is put in single quotes. A quote within
        // a word closes them, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
        for (const QString& word : words)
            command += QLatin1Char('\'') + QString(word).replace("'", "'\\''") + QLatin1String("' ");
        // With --return, script ends with the status of the command instead of its own. Its
        // recording goes to /dev/null.
        return runChild(QStringLiteral("script"), {"--quiet", "--return", "--command", command, "/dev/null"},
                        environment());
    }

    void storeAccounts(const QList<ImportEntry>& pairs) {
        QDir().mkpath(dataDir());
        AccountsFile::openStore(dataDir())->importAccounts(pairs);
    }

    QStringList zbar(const QString& path) {
        const std::optional<QStringList> texts = zbarTexts(path);
        if (!texts)
            qFatal("the zbarimg tool (zbar-tools) is needed to read %s", qPrintable(path));
        return *texts;
    }

private slots:
    void init() {
        QDir(m_home.path()).removeRecursively();
        QDir().mkpath(m_home.path());
    }

    void transferCodesToFiles() {
        QList<ImportEntry> pairs{{"Acme:alice", alice}, {"slow", slow}, {"bob", bob}};
        // Makes 14 accounts together with the three above, of which 13 can be carried: too many
        // for one code, so two numbered files are expected.
        for (int i = 0; i < 11; ++i)
            pairs.append({QStringLiteral("账号 %1").arg(i),
                          "otpauth://totp/x?secret=" + Base32::encode(QByteArray::number(i) + "-secret-key")});
        storeAccounts(pairs);

        const Run result = run({"--png", file("codes.png"), "--yes"});
        QCOMPARE(result.status, 0);
        QVERIFY2(result.err.contains("slow"), qPrintable(result.err));
        QVERIFY(!QFile::exists(file("codes.png")));
        QStringList links;
        for (const QString name : {"codes-1.png", "codes-2.png"}) {
            QCOMPARE(modeOf(file(name)), mode_t(0600));
            links += zbar(file(name));
        }
        QVERIFY(!QFile::exists(file("codes-3.png")));
        const auto accounts = imported(links);
        QCOMPARE(accounts.size(), pairs.size() - 1);
        // Moves on only for accounts that can be carried, so leaving out slow doesn't shift the
        // comparison. The order has to match as well.
        int next = 0;
        for (const auto& [name, url] : pairs) {
            if (name == "slow")
                continue;
            QCOMPARE(accounts[next].first, name);
            QCOMPARE(accounts[next].second, OTPAuthURL::parse(url).totp);
            ++next;
        }
    }

    void namedAccountsToFiles() {
        storeAccounts({{"Acme:alice", alice}, {"bob", bob}, {"slow", slow}});
        // A single named account is written as its own otpauth link, so even slow can be exported,
        // and the file name gets no number.
        QCOMPARE(run({"slow", "--png", file("one.png"), "--yes"}).status, 0);
        QCOMPARE(zbar(file("one.png")), QStringList{slow});
        QCOMPARE(modeOf(file("one.png")), mode_t(0600));

        // The files follow the order of the arguments, not that of the store, and the missing .png
        // is added after the number.
        QCOMPARE(run({"bob", "Acme:alice", "--png", file("two"), "--yes"}).status, 0);
        QCOMPARE(zbar(file("two-1.png")), QStringList{bob});
        QCOMPARE(zbar(file("two-2.png")), QStringList{alice});
    }

    void toATerminal() {
        storeAccounts({{"Acme:alice", alice}, {"bob", bob}});
        const Run named = runOnTerminal({"Acme:alice"});
        QCOMPARE(named.status, 0);
        QVERIFY(named.out.contains("Acme:alice"));
        const QList<QImage> one = terminalCodes(named.out);
        QCOMPARE(one.size(), 1);
        QCOMPARE(QRCodeScanner::payloads(one[0]), QStringList{alice});

        const Run all = runOnTerminal({});
        QCOMPARE(all.status, 0);
        QVERIFY(all.out.contains("1 / 1"));
        const QList<QImage> codes = terminalCodes(all.out);
        QCOMPARE(codes.size(), 1);
        const auto accounts = imported(QRCodeScanner::payloads(codes[0]));
        QCOMPARE(accounts.size(), 2);
        QCOMPARE(accounts[1].first, "bob");
        QCOMPARE(accounts[1].second, OTPAuthURL::parse(bob).totp);
    }

    void refusals_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        // The rows only build paths here; the accounts are stored in the test itself, after init
        // has emptied the home.
        QTest::newRow("not a terminal, no --yes") << QStringList{} << "--yes";
        QTest::newRow("not a terminal, no --yes, to a file") << QStringList{"--png", file("x.png")} << "--yes";
        QTest::newRow("an unknown name") << QStringList{"bob", "nobody", "--yes"} << "nobody";
        QTest::newRow("an unknown name, to a file")
            << QStringList{"nobody", "--png", file("x.png"), "--yes"} << "nobody";
        QTest::newRow("only accounts the transfer codes cannot carry")
            << QStringList{"--png", file("x.png"), "--yes"} << "slow";
    }

    void refusals() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        // Depends on the exact text of the row's name. If only one of the two were changed, bob
        // would be stored and the command would have something to export.
        if (QTest::currentDataTag() == QLatin1String("only accounts the transfer codes cannot carry"))
            storeAccounts({{"slow", slow}});
        else
            storeAccounts({{"bob", bob}});
        const Run result = run(arguments);
        QCOMPARE(result.status, 1);
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
        QCOMPARE(result.out, QString());
        QCOMPARE(QDir(m_home.path()).entryList({"*.png"}, QDir::Files), QStringList());
    }

    void neverReplacesAFile() {
        storeAccounts({{"bob", bob}, {"Acme:alice", alice}});
        // The second of the two targets is taken, not the first. A command that simply wrote one
        // file after the other would leave two-1.png behind before noticing.
        QFile existing(file("two-2.png"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("mine");
        existing.close();
        const Run result = run({"bob", "Acme:alice", "--png", file("two.png"), "--yes"});
        QCOMPARE(result.status, 1);
        QVERIFY(result.err.contains("two-2.png"));
        QVERIFY(!QFile::exists(file("two-1.png")));
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("mine"));
    }
};

QTEST_GUILESS_MAIN(QRCommandTest)
#include "QRCommandTest.moc"
