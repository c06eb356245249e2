/*
 * Checks an import session that turns scanned or pasted text into candidate accounts. A session
 * starts from the stored accounts, and add takes one payload, an otpauth link or an
 * otpauth-migration code, and answers with the number of new candidates or the reason there are
 * none. Each candidate has a name, a status and a selection that can be changed by id; entries
 * gives what would be imported, and nameIssue reports a name that stands in the way. The session
 * remembers what it has read, so the order of calls within a test matters.
 */
#include "formats/AuthenticatorImport.h"
#include "accounts/AccountStore.h"

#include "FormatsTestSupport.h"

#include <QTest>

using namespace corvane;
using namespace corvane::testing;

namespace {

using Result = ImportAddResult;
using Status = ImportCandidate::Status;
using Entries = QList<ImportEntry>;

// Ten bytes are 80 bits, which is exactly 16 Base32 characters without padding. Migration codes
// carry the raw bytes and links carry the text, so the two forms must stay in step or the
// duplicate tests would compare different secrets.
const QByteArray secretA("Hello!\xde\xad\xbe\xef", 10); // JBSWY3DPEHPK3PXP
const QByteArray secretB("12345678901234567890");       // GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ

// Gives no algorithm, digits or period, so it depends on the defaults: SHA1, 6 digits, 30 seconds.
const QString linkA = QStringLiteral("otpauth://totp/Acme:alice?secret=JBFHX9CSUMMI2IFV&issuer=Acme");
const QString linkB = QStringLiteral("otpauth://totp/Mail?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");

// Takes the URL as it is, even when it is no link at all, so a test can put an unreadable account
// among the stored ones.
Account stored(const QString& name, const QString& url) {
    return {QUuid::createUuid(), name, url};
}

// Keeps the order of the candidates, so comparing the list also checks the order in which they
// were added.
QStringList names(const AuthenticatorImport& session) {
    QStringList result;
    for (const ImportCandidate& candidate : session.candidates())
        result.append(candidate.name);
    return result;
}

} // namespace

// Qt Test runs the private slots as tests and feeds addResults from the rows of addResults_data.
// Each test that adds a payload builds its own session, so nothing read in one test is known in
// another.
class AuthenticatorImportTest : public QObject {
    Q_OBJECT

private slots:
    void aLinkBecomesANewCandidate() {
        AuthenticatorImport session({});
        // The space and line feed around the link are dropped: the candidate's URL and the entry
        // below hold linkA exactly.
        QCOMPARE(session.add(" " + linkA + "\n"), Result::added(1));
        const ImportCandidate expected{0,     "Acme:alice",         "Acme", "SHA1 · 6 位 · 30 秒",
                                       linkA, Status::newAccount(), true};
        QCOMPARE(session.candidates(), QList<ImportCandidate>{expected});
        QCOMPARE(session.entries(), (Entries{{"Acme:alice", linkA}}));
        QVERIFY(!session.nameIssue());
    }

    void readingTheSameCodeTwiceChangesNothing() {
        AuthenticatorImport session({});
        // The first of three codes in batch 9. Because the batch is incomplete it is listed, so
        // the test can also see that the second reading leaves the progress alone.
        const QString code = migrationURL(migrationPayload({{secretA, "alice", "Acme", 0, 0, 2}}, 3, 0, 9));
        QCOMPARE(session.add(code), Result::added(1));
        const auto candidates = session.candidates();
        const auto batches = session.batches();
        QCOMPARE(session.add(code + "\n"), Result::alreadyRead());
        QCOMPARE(session.candidates(), candidates);
        QCOMPARE(session.batches(), batches);
    }

    void theSameSecretAndParametersMakeOneCandidate() {
        AuthenticatorImport session({});
        QCOMPARE(session.add(linkA), Result::added(1));
        // Another name and issuer, the same secret written differently: the same account.
        QCOMPARE(session.add("otpauth://totp/Other?secret=jbsw y3dp ehpk 3pxp&issuer=Else"), Result::alreadyRead());
        // The secret arrives as raw bytes here. Algorithm 1 and digits 1 mean SHA1 and 6 digits,
        // the same as linkA's defaults, so nothing is new; digits 2 in the next call means 8
        // digits and makes a second candidate.
        QCOMPARE(session.add(migrationURL(migrationPayload({{secretA, "x", "y", 1, 1, 2}}))), Result::alreadyRead());
        // A different digit count is a different account.
        QCOMPARE(session.add(migrationURL(migrationPayload({{secretA, "x", "y", 1, 2, 2}}))), Result::added(1));
        QCOMPARE(session.candidates().size(), 2);
    }

    void aStoredAccountIsRecognisedBySecret() {
        // Two stored accounts match linkA, since period=30 only spells out the default, and the
        // first in the list gives the name that is reported. The account whose URL cannot be read
        // does not disturb the search.
        AuthenticatorImport session({stored("My Acme", "otpauth://totp/whatever?secret=JBFHX9CSUMMI2IFV&period=30"),
                                     stored("Second copy", linkA), stored("Broken", "not a url")});
        QCOMPARE(session.add(linkA), Result::added(1));
        const ImportCandidate& candidate = session.candidates().first();
        QCOMPARE(candidate.name, QStringLiteral("Acme:alice"));
        QCOMPARE(candidate.status, Status::exists("My Acme"));
        // An account that is already stored starts unselected, so by default it is not imported
        // again. The user may still select it, and then it appears in the entries.
        QVERIFY(!candidate.isSelected);
        QCOMPARE(session.entries(), Entries{});
        session.setSelected(true, candidate.id);
        QCOMPARE(session.entries(), (Entries{{"Acme:alice", linkA}}));
    }

    void takenNamesGetNumberedVariants() {
        // Both stored names count as taken, even the one whose URL is junk. Numbering therefore
        // starts at the first free number: "Mail" and "Mail (2)" exist, so the first candidate
        // becomes "Mail (3)".
        AuthenticatorImport session({stored("Mail", "otpauth://totp/x?secret=AAAAAAAA"), stored("Mail (2)", "junk")});
        QCOMPARE(session.add(linkB), Result::added(1));
        QCOMPARE(session.add("otpauth://totp/Mail?secret=MFRGGZDF"), Result::added(1));
        // The label decodes to " Mail " and is trimmed before names are compared, so it clashes
        // like the others. Its secret differs from the previous one in the last character, which
        // keeps it a separate account.
        QCOMPARE(session.add(" otpauth://totp/%20Mail%20?secret=MFRGGZDG"), Result::added(1));
        QCOMPARE(names(session), (QStringList{"Mail (3)", "Mail (4)", "Mail (5)"}));
        for (const ImportCandidate& candidate : session.candidates()) {
            // The status keeps the name the link asked for, not the numbered one, and a renamed
            // candidate stays selected.
            QCOMPARE(candidate.status, Status::renamed("Mail"));
            QVERIFY(candidate.isSelected);
        }
        QVERIFY(!session.nameIssue());
    }

    void aNameClashWithAnotherCandidateIsRenamedToo() {
        AuthenticatorImport session({stored("Mail", "otpauth://totp/x?secret=AAAAAAAA")});
        QCOMPARE(session.add(linkB), Result::added(1));
        QCOMPARE(session.add("otpauth://totp/Mail?secret=MFRGGZDF"), Result::added(1));
        QCOMPARE(names(session), (QStringList{"Mail (2)", "Mail (3)"}));
        // Even an unselected candidate's name is taken.
        AuthenticatorImport other({stored("Old", linkB)});
        QCOMPARE(other.add(linkB), Result::added(1));
        QCOMPARE(other.add("otpauth://totp/Mail?secret=MFRGGZDF"), Result::added(1));
        QCOMPARE(names(other), (QStringList{"Mail", "Mail (2)"}));
    }

    void unnamedLinks() {
        AuthenticatorImport session({});
        QCOMPARE(session.add("otpauth://totp/?secret=JBFHX9CSUMMI2IFV"), Result::added(1));
        QCOMPARE(session.add("otpauth://totp/%20?secret=MFRGGZDF"), Result::added(1));
        // The second label is only an encoded space, which counts as no name. Both links get the
        // same placeholder, and the usual numbering tells them apart.
        QCOMPARE(names(session), (QStringList{"未命名", "未命名 (2)"}));
        AuthenticatorImport issuerOnly({});
        QCOMPARE(issuerOnly.add("otpauth://totp/?secret=JBFHX9CSUMMI2IFV&issuer=Acme"), Result::added(1));
        QCOMPARE(names(issuerOnly), QStringList{"Acme"});
    }

    // Text that is no otpauth payload gives notAnAccount, while a recognised scheme with bad
    // contents gives invalid and a message. The scheme in capitals still counts as recognised.
    void addResults_data() {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<Result>("result");
        QTest::newRow("blank text is not an account") << QString(" \n\t") << Result::notAnAccount();
        QTest::newRow("prose is not an account") << QString("hello") << Result::notAnAccount();
        QTest::newRow("a web link is not an account") << QString("https://example.com") << Result::notAnAccount();
        QTest::newRow("an HOTP link is invalid with the parser's message")
            << QString("OTPAUTH://hotp/x?secret=JBFHX9CSUMMI2IFV")
            << Result::invalid(QStringLiteral("暂不支持 hotp 类型，仅支持 totp。"));
        QTest::newRow("a damaged migration code is invalid with its message")
            << QString("otpauth-migration://offline?data=!!!")
            << Result::invalid(QStringLiteral("迁移二维码里的数据已损坏，无法读取。"));
        // Empty data is a valid code with no accounts in it, unlike the damaged data in the row
        // before.
        QTest::newRow("an empty export code adds nothing")
            << QString("otpauth-migration://offline?data=") << Result::added(0);
    }

    void addResults() {
        QFETCH(QString, payload);
        QFETCH(Result, result);
        AuthenticatorImport session({});
        QCOMPARE(session.add(payload), result);
    }

    // A payload that failed must not be remembered as read; otherwise the second call would answer
    // alreadyRead and hide the reason. The digit 1 is not in the Base32 alphabet, so the secret is
    // invalid.
    void anInvalidPayloadCanBeReadAgain() {
        AuthenticatorImport session({});
        QCOMPARE(session.add("otpauth://totp/x?secret=1").kind, Result::Kind::invalid);
        QCOMPARE(session.add("otpauth://totp/x?secret=1").kind, Result::Kind::invalid);
    }

    void unsupportedAccountsOfAMigrationCode() {
        AuthenticatorImport session({});
        // The last number of each account is its type, 1 for HOTP and 2 for TOTP. The second
        // account's 2, 2 before it mean SHA256 and 8 digits, as its expected summary shows.
        const QString code = migrationURL(migrationPayload(
            {{secretA, "counter", "Bank", 0, 0, 1}, {secretB, "fine", "", 2, 2, 2}, {{}, "empty", "", 0, 0, 2}}));
        // Unsupported accounts count as added, because they are listed with their problem even
        // though they can never be imported.
        QCOMPARE(session.add(code), Result::added(3));
        const QList<ImportCandidate> expected{
            {0, "Bank:counter", "Bank", "按次数计数的验证码（HOTP），暂不支持", std::nullopt,
             Status::unsupported(MigratedAccount::Problem::hotp()), false},
            {1, "fine", "", "SHA256 · 8 位 · 30 秒",
             "otpauth://totp/fine?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&algorithm=SHA256&digits=8&period=30",
             Status::newAccount(), true},
            {2, "empty", "", "没有密钥", std::nullopt, Status::unsupported(MigratedAccount::Problem::emptySecret()),
             false},
        };
        QCOMPARE(session.candidates(), expected);
        // Selecting an unsupported candidate has no effect, since it has no URL to import.
        // Renaming it works, but it still stays out of the entries.
        session.setSelected(true, 0);
        session.setName("renamed", 0);
        QVERIFY(!session.candidates()[0].isSelected);
        QCOMPARE(session.candidates()[0].name, QStringLiteral("renamed"));
        QCOMPARE(session.entries(), (Entries{{"fine", *expected[1].url}}));

        // The same unsupported account in another code is not listed twice.
        const QString again = migrationURL(migrationPayload({{secretA, "counter", "Bank", 0, 0, 1}}, 1, 0, 5));
        // The candidate was renamed above and this code belongs to batch 5, yet the account is
        // recognised, so neither the shown name nor the batch is part of its identity.
        QCOMPARE(session.add(again), Result::alreadyRead());
        QCOMPARE(session.candidates().size(), 3);
    }

    void batchProgress() {
        AuthenticatorImport session({});
        QCOMPARE(session.add(migrationURL(migrationPayload({{secretA, "a", "", 0, 0, 2}}, 3, 0, 42))),
                 Result::added(1));
        QCOMPARE(session.add(migrationURL(migrationPayload({{secretB, "b", "", 0, 0, 2}}, 3, 2, 42))),
                 Result::added(1));
        // A batch of one code has nothing left to wait for, so it does not appear among the
        // batches.
        QCOMPARE(session.add(migrationURL(migrationPayload({{"zzzzz", "c", "", 0, 0, 2}}, 1, 0, 7))), Result::added(1));
        // Masking gives 4294967293, the unsigned 32-bit form of -3, and the session must read it
        // back as a signed id. The code holds no accounts but still counts as read.
        QCOMPARE(session.add(migrationURL(migrationPayload({}, 2, 1, -3 & 0xffffffffu))), Result::added(0));
        const QList<BatchProgress> batches = session.batches();
        QCOMPARE(batches.size(), 2);
        QCOMPARE(batches[0].id, -3);
        // Indexes in the codes start at 0 while missing numbers start at 1. Index 1 of 2 was read
        // here, so code 1 is missing; in batch 42 indexes 0 and 2 were read, so code 2 is.
        QCOMPARE(batches[0].missing(), QList<int>{1});
        QCOMPARE(batches[1].id, 42);
        QCOMPARE(batches[1].size, 3);
        QCOMPARE(batches[1].read, (std::set<int>{0, 2}));
        QCOMPARE(batches[1].missing(), QList<int>{2});
        QCOMPARE(batches[1].missingRanges(), QStringLiteral("2"));
    }

    void missingCodesAreReportedAsRuns() {
        AuthenticatorImport session({});
        // As numbers from 1 these are 1, 3, 10, 11 and 12, which leaves 2, 4 to 9 and 13 to 100,
        // or 1 + 6 + 88 = 95 codes.
        for (int index : {0, 2, 9, 10, 11})
            QVERIFY(session.add(migrationURL(migrationPayload({}, 100, uint64_t(index), 8))).kind ==
                    Result::Kind::added);
        // Only the runs are listed, not the 95 numbers one by one.
        QCOMPARE(session.batches().first().missingRanges(), QStringLiteral("2、4–9、13–100"));
    }

    void nameIssues() {
        AuthenticatorImport session({stored("Taken", "otpauth://totp/x?secret=AAAAAAAA")});
        // The last letter of each secret names its link, giving nA to nD with ids 0 to 3.
        for (const char* secret : {"MFRGGZDA", "MFRGGZDB", "MFRGGZDC", "MFRGGZDD"})
            QCOMPARE(session.add(QStringLiteral("otpauth://totp/n%1?secret=%2").arg(secret[7]).arg(secret)),
                     Result::added(1));
        QVERIFY(!session.nameIssue());

        session.setName("  Same ", 1);
        session.setName("Same", 3);
        // Names are trimmed before they are compared, so ids 1 and 3 clash. The issue names the
        // later one by its position from 1, which is 4 for id 3.
        QCOMPARE(session.nameIssue(), std::optional(ImportNameIssue::duplicate(4, "Same")));
        // Only selected candidates can cause an issue, so unselecting one of the pair settles it.
        session.setSelected(false, 3);
        QVERIFY(!session.nameIssue());
        QCOMPARE(session.entries().first(), (ImportEntry{"nA", "otpauth://totp/nA?secret=MFRGGZDA"}));
        QCOMPARE(session.entries()[1].name, QStringLiteral("Same"));

        session.setName(" \n ", 2);
        QCOMPARE(session.nameIssue(), std::optional(ImportNameIssue::empty(3)));
        session.setName("Taken", 2);
        QCOMPARE(session.nameIssue(), std::optional(ImportNameIssue::duplicate(3, "Taken")));
        session.setName("Free", 2);
        // No candidate has id 99; the call is ignored.
        session.setName("whatever", 99);
        QVERIFY(!session.nameIssue());
    }

    void addText() {
        AuthenticatorImport session({});
        // Splits at CR LF, LF and the Unicode line separator U+2028. Blank lines give no result,
        // so six lines yield four results, in line order.
        const QList<Result> results =
            session.addText("  " + linkA + "\r\n \t \n\nnot an account" + QChar(0x2028) + linkB + "\n" + linkA);
        QCOMPARE(results,
                 (QList<Result>{Result::added(1), Result::notAnAccount(), Result::added(1), Result::alreadyRead()}));
        QCOMPARE(session.addText(linkA + "\n\n" + linkB).size(), 2);
    }
};

// Needs only a QCoreApplication, so the tests run without a display. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(AuthenticatorImportTest)
#include "AuthenticatorImportTest.moc"
