/*
 * Checks the plain text list format, in which a "# name" line names the otpauth URL that follows
 * it. Accounts go through OTPAuthList::render into text, and parse turns text into named entries
 * plus the numbers of the lines it could not use. A table of small texts pins down how names are
 * chosen, trimmed and forgotten and how lines are counted. The last tests go through real files
 * with read, which accepts UTF-8 only and throws UnreadableDataFileError otherwise.
 */
#include "formats/OTPAuthList.h"
#include "accounts/AccountStore.h"
#include "storage/FileStorage.h"

#include "Thrown.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

namespace {

using corvane::testing::thrown;

using Entries = QList<ImportEntry>;

// The four URLs cover the sources of a name when no comment gives one: alice has label and issuer,
// bob only a label, issuerOnly only an issuer, and anonymous has neither and gets a number.
const QString alice = QStringLiteral("otpauth://totp/Acme:alice?secret=JBFHX9CSUMMI2IFV&issuer=Acme");
const QString bob = QStringLiteral("otpauth://totp/bob?secret=GEZDGNBVGY3TQOJQ&digits=8");
const QString issuerOnly = QStringLiteral("otpauth://totp/?secret=JBFHX9CSUMMI2IFV&issuer=Only");
const QString anonymous = QStringLiteral("otpauth://totp/?secret=JBFHX9CSUMMI2IFV");

Account account(const QString& name, const QString& url) {
    return {QUuid::createUuid(), name, url};
}

} // namespace

class OTPAuthListTest : public QObject {
    Q_OBJECT

private slots:
    void renderWritesNamedBlocks() {
        // A blank line separates blocks, and the text ends in a single line break. An empty list
        // still gives that one line break.
        QCOMPARE(OTPAuthList::render({account("Mail", alice), account("Bank", bob)}),
                 QStringLiteral("# Mail\n") + alice + QStringLiteral("\n\n# Bank\n") + bob + QStringLiteral("\n"));
        QCOMPARE(OTPAuthList::render({}), QStringLiteral("\n"));
    }

    void renderedTextReadsBack() {
        // "#hash" is written as "# #hash"; reading removes only the first hash and the space after
        // it. The anonymous URL shows that a comment's name wins over the numbered one.
        const QList<Account> accounts{account("Mail", alice), account("  spaced  name", bob),
                                      account("#hash", anonymous), account("Two\nLines", issuerOnly),
                                      account("Zürich 🔑", alice)};
        const OTPAuthList::Parsed parsed = OTPAuthList::parse(OTPAuthList::render(accounts));
        // If the line break in "Two\nLines" were written as it is, "Lines" would stand on a line
        // of its own and be reported here.
        QCOMPARE(parsed.invalidLines, QList<int>());
        // Names are trimmed on reading; a line break inside a name comes back as a space.
        QCOMPARE(parsed.entries, (Entries{{"Mail", alice},
                                          {"spaced  name", bob},
                                          {"#hash", anonymous},
                                          {"Two Lines", issuerOnly},
                                          {"Zürich 🔑", alice}}));
    }

    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<QList<int>>("invalidLines");

        QTest::newRow("a URL without a comment takes its label, else its issuer")
            << alice + "\n" + issuerOnly << Entries{{"Acme:alice", alice}, {"Only", issuerOnly}} << QList<int>{};
        // Without the reset the entry would be called "Mail". With it the name falls back to the
        // label, as if no comment had been there.
        QTest::newRow("a comment holding only a hash clears the pending name")
            << "# Mail\n#\n" + alice << Entries{{"Acme:alice", alice}} << QList<int>{};
        QTest::newRow("the second of two comments names the entry")
            << "# First\n# Second\n" + alice << Entries{{"Second", alice}} << QList<int>{};
        QTest::newRow("an invalid line after a comment takes the comment's name with it")
            << "# Mail\nnot a url\n" + alice << Entries{{"Acme:alice", alice}} << QList<int>{2};
        QTest::newRow("a comment beginning with two hashes keeps the second one")
            << "##tag\n" + alice << Entries{{"#tag", alice}} << QList<int>{};
        QTest::newRow("a comment is trimmed of spaces and tabs after its hash")
            << "#  \tMail box \t\n" + alice << Entries{{"Mail box", alice}} << QList<int>{};
        // The number is the entry's position in the list, counting named entries too: two come
        // before it, so it is 3.
        QTest::newRow("the third entry without label or issuer is named unnamed 3")
            << alice + "\n" + bob + "\n" + anonymous
            << Entries{{"Acme:alice", alice}, {"bob", bob}, {"未命名 3", anonymous}} << QList<int>{};
        QTest::newRow("the unnamed number counts entries, not lines")
            << "garbage\n\n" + anonymous << Entries{{"未命名 1", anonymous}} << QList<int>{1};
        // The URL is kept as typed; the space in the label is not turned into %20.
        QTest::newRow("spaces around a URL are dropped and spaces inside are kept")
            << " \t otpauth://totp/My Label?secret=JBFHX9CSUMMI2IFV \t"
            << Entries{{"My Label", "otpauth://totp/My Label?secret=JBFHX9CSUMMI2IFV"}} << QList<int>{};
        QTest::newRow("a text without a line break holds one entry") << bob << Entries{{"bob", bob}} << QList<int>{};
        QTest::newRow("a comment that no URL follows is ignored") << alice + "\n# Orphan\n"
                                                                  << Entries{{"Acme:alice", alice}} << QList<int>{};
        // The lines are "# A", alice, the http link, a blank, bob and the HOTP URL, so 3 and 6 are
        // bad. Blank lines count but are not reported. Bob keeps his label because alice has
        // already used up the name "A".
        QTest::newRow("invalid lines are numbered from one in ascending order")
            << "# A\n" + alice + "\nhttp://example.com\n\n" + bob + "\notpauth://hotp/x?secret=JBFHX9CSUMMI2IFV"
            << Entries{{"A", alice}, {"bob", bob}} << QList<int>{3, 6};
        QTest::newRow("CR LF ends one line, so numbers match the editor's")
            << "# A\r\n" + alice + "\r\nbroken\r\n" + bob << Entries{{"A", alice}, {"bob", bob}} << QList<int>{3};
        QTest::newRow("a lone CR and the Unicode separators end lines too")
            << "# A\r" + alice + QChar(0x2028) + "# B" + QChar(0x2029) + bob + QChar(0x85) + "x"
            << Entries{{"A", alice}, {"B", bob}} << QList<int>{5};
        QTest::newRow("an empty text holds nothing") << QString() << Entries{} << QList<int>{};
    }

    void parse() {
        QFETCH(QString, text);
        QFETCH(Entries, entries);
        QFETCH(QList<int>, invalidLines);
        const OTPAuthList::Parsed parsed = OTPAuthList::parse(text);
        QCOMPARE(parsed.entries, entries);
        QCOMPARE(parsed.invalidLines, invalidLines);
    }

    void readsAUTF8File() {
        QTemporaryDir directory;
        const QString path = directory.filePath(QStringLiteral("list.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("\xEF\xBB\xBF# Z\xC3\xBCrich\n" + alice.toUtf8() + "\nbogus\n");
        // Closing flushes the buffered bytes, which must be on disk before read opens the same
        // path.
        file.close();
        const OTPAuthList::Parsed parsed = OTPAuthList::read(path);
        QCOMPARE(parsed.entries, (Entries{{QStringLiteral("Zürich"), alice}}));
        QCOMPARE(parsed.invalidLines, QList<int>{3});
    }

    void refusesFilesThatAreNotUTF8Text_data() {
        // Together with the folder column this gives three cases: a file with these bytes, no
        // file, and a folder at the path.
        QTest::addColumn<std::optional<QByteArray>>("bytes"); // nothing: no file
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("description");
        const QString notUTF8 = QStringLiteral("无法读取 list.txt：不是 UTF-8 编码的文本。");
        // 0xE9 is a whole character in Latin-1. In UTF-8 it opens a three-byte sequence, which the
        // line break after it cannot continue.
        QTest::newRow("a Latin-1 text") << std::optional<QByteArray>("# caf\xE9\n") << false << notUTF8;
        // 0xC3 opens a two-byte sequence and the file ends there. A decoder that merely waits for
        // more input would see no error, so the end needs its own check.
        QTest::newRow("a text whose last character is cut off")
            << std::optional<QByteArray>("# Z\xC3") << false << notUTF8;
        // Only the start of the message is given, since the cause that follows the colon is not
        // fixed here.
        QTest::newRow("no file at all") << std::optional<QByteArray>() << false << "无法读取 list.txt：";
        QTest::newRow("a folder") << std::optional<QByteArray>() << true << "无法读取 list.txt：";
    }
    void refusesFilesThatAreNotUTF8Text() {
        QFETCH(std::optional<QByteArray>, bytes);
        QFETCH(bool, folder);
        QFETCH(QString, description);
        QTemporaryDir directory;
        const QString path = directory.filePath(QStringLiteral("list.txt"));
        if (folder)
            QVERIFY(QDir().mkpath(path));
        // The file object goes out of scope before the read below, which closes the file and
        // writes out its buffer.
        if (bytes) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(*bytes);
        }
        const auto error = thrown<UnreadableDataFileError>([&] { OTPAuthList::read(path); });
        QVERIFY2(error, "read a file it should refuse");
        // Comparing the beginning suits both kinds of row, the full message and the bare prefix.
        QVERIFY2(error->description().startsWith(description), qPrintable(error->description()));
    }
};

QTEST_GUILESS_MAIN(OTPAuthListTest)
#include "OTPAuthListTest.moc"
