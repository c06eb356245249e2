/*
 * Checks how a Google Authenticator export link becomes a MigrationBatch, and how each account in
 * it becomes a label, an otpauth URL or a stated problem. Most tests build protobuf bytes with
 * migrationPayload and the pb helpers, wrap them with migrationURL and pass the text to parse, so
 * the link, base64 and message layers are exercised together. The link tests compare against
 * decodePayload on the raw bytes, which keeps a link fault apart from a message fault.
 * Table-driven tests take their rows from the function of the same name ending in _data, which Qt
 * Test runs first. The tests share only constant input, so their order does not matter.
 */
#include "formats/GoogleAuthenticatorMigration.h"

#include "FormatsTestSupport.h"
#include "Thrown.h"

#include <QTest>

using namespace corvane;
using namespace corvane::testing;

// Custom column types travel from the _data functions to QFETCH through Qt's meta-type system. The
// macro has to stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(MigrationError::Kind)
Q_DECLARE_METATYPE(std::optional<MigratedAccount::Problem>)
Q_DECLARE_METATYPE(OTPAlgorithm)

namespace {

// Ten bytes are 80 bits, which is exactly 16 base32 characters, so the secret in the expected
// otpauth URLs carries no padding.
const QByteArray secret("Hello!\xde\xad\xbe\xef", 10); // JBSWY3DPEHPK3PXP

// Lets MigrationError pass through to the caller; refusedURLs depends on that to inspect the kind.
MigrationBatch parseURL(const QString& text) {
    return GoogleAuthenticatorMigration::parse(text);
}

// A payload whose base64 holds "+", "/" and needs padding, so every lenient rule has work to do.
QByteArray awkwardPayload() {
    // Field 99 has no counterpart in the parsed batch, so it adds awkward bytes without changing
    // the account. The name has to stay valid UTF-8, because a bad one would be refused before any
    // comparison.
    return migrationPayload({{QByteArray("\xfb\xff\xbf\xfb\xef", 5), "x\xc3\xbf", "", 0, 0, 2}}) +
           pb::bytes(99, QByteArray("\xfb\xff\xfb\xff", 4));
}

} // namespace

class GoogleAuthenticatorMigrationTest : public QObject {
    Q_OBJECT

private slots:
    // The helper takes batch size, index and ID in that order after the accounts. Each account
    // lists secret, name, issuer, algorithm, digits and type as raw wire numbers: 2, 2, 2 in the
    // second account reads back as SHA256, 8 digits and TOTP.
    void readsABatch() {
        const QByteArray payload = migrationPayload(
            {{secret, "alice@example.com", "Acme", 1, 1, 2}, {secret + "x", "bob", "", 2, 2, 2}}, 3, 2, 123456789);
        const MigrationBatch batch = parseURL(migrationURL(payload));
        QCOMPARE(batch.batchID, 123456789);
        QCOMPARE(batch.batchIndex, 2);
        QCOMPARE(batch.batchSize, 3);
        QCOMPARE(batch.accounts.size(), 2);
        // The extra parentheses keep the commas inside the braces from being read as further macro
        // arguments. The final {} is the empty problem, meaning the account is usable.
        QCOMPARE(batch.accounts[0], (MigratedAccount{"alice@example.com", "Acme", secret, OTPAlgorithm::sha1, 6, {}}));
        QCOMPARE(batch.accounts[1], (MigratedAccount{"bob", "", secret + "x", OTPAlgorithm::sha256, 8, {}}));
    }

    void acceptedURLs_data() {
        QTest::addColumn<QString>("text");
        // Percent-encoding carries "+", "/" and "=" through the query unchanged, so these rows
        // vary only the link around the value.
        const QString data = QUrl::toPercentEncoding(QString::fromLatin1(awkwardPayload().toBase64()));
        QTest::newRow("as apps write it") << "otpauth-migration://offline?data=" + data;
        // Only the scheme and host may change case. The base64 value is case-sensitive and stays
        // as it was.
        QTest::newRow("capitals and surrounding white space")
            << " \n\tOTPAUTH-MIGRATION://OFFLINE?data=" + data + " \r\n";
        // AAAA is valid base64 for three zero bytes, so reading the last item instead would give a
        // different payload, not merely a missing one.
        QTest::newRow("the first data item wins") << "otpauth-migration://offline?x=1&data=" + data + "&data=AAAA";
        // %64 is "d", so item names have to be percent-decoded before they are compared with
        // "data".
        QTest::newRow("an encoded item name") << "otpauth-migration://offline?%64ata=" + data;
    }

    void acceptedURLs() {
        QFETCH(QString, text);
        QVERIFY(GoogleAuthenticatorMigration::isMigrationURL(text));
        QCOMPARE(parseURL(text), GoogleAuthenticatorMigration::decodePayload(awkwardPayload()));
    }

    void lenientBase64_data() {
        QTest::addColumn<QString>("value");
        const QString standard = QString::fromLatin1(awkwardPayload().toBase64());
        // Guards the rows below: if the payload lost one of these characters, a replacement would
        // change nothing and its row would silently repeat the standard one.
        QVERIFY(standard.contains('+') && standard.contains('/') && standard.endsWith('='));
        QTest::newRow("standard with padding") << standard;
        // replace and remove edit a string in place, so each row works on a copy and leaves the
        // standard text intact for the next.
        QTest::newRow("the URL-safe alphabet") << QString(standard).replace('+', '-').replace('/', '_');
        QTest::newRow("plus signs that arrived as spaces") << QString(standard).replace('+', ' ');
        QTest::newRow("without padding") << QString(standard).remove('=');
        QTest::newRow("with line breaks of every kind") << standard.left(4) + "\n" + standard.mid(4, 4) +
                                                               "\r\n\x0b\x0c" + QChar(0x85) + QChar(0x2028) +
                                                               QChar(0x2029) + standard.mid(8);
    }

    // Checks the decoder alone first, then the same value percent-encoded in a link, where a space
    // travels as %20 and must still end up as a plus sign.
    void lenientBase64() {
        QFETCH(QString, value);
        QCOMPARE(GoogleAuthenticatorMigration::decodeData(value), std::optional<QByteArray>(awkwardPayload()));
        const QString url = "otpauth-migration://offline?data=" + QUrl::toPercentEncoding(value);
        QCOMPARE(parseURL(url), GoogleAuthenticatorMigration::decodePayload(awkwardPayload()));
    }

    // Unlike lenientBase64, nothing is percent-encoded here: the link holds literal spaces,
    // slashes and a trailing "=". The value therefore has to run past its own "=" characters up to
    // the end of the query.
    void spacesInTheRawLinkReadAsPlusSigns() {
        const QString standard = QString::fromLatin1(awkwardPayload().toBase64());
        QCOMPARE(parseURL("otpauth-migration://offline?data=" + QString(standard).replace('+', ' ')),
                 GoogleAuthenticatorMigration::decodePayload(awkwardPayload()));
    }

    // Text without the migration scheme gives notAMigrationURL; once the scheme matches, every
    // later failure gives invalidData. The link rows reuse valid data, so the part named by the
    // row is the only reason for refusal.
    void refusedURLs_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<MigrationError::Kind>("kind");
        using K = MigrationError::Kind;
        const QString good = migrationURL(migrationPayload({{secret, "a", "", 0, 0, 2}}));
        const QString data = good.mid(good.indexOf("data=") + 5);
        const auto withPayload = [](const QByteArray& payload) { return migrationURL(payload); };

        QTest::newRow("an ordinary otpauth URL") << "otpauth://totp/a?secret=JBFHX9CSUMMI2IFV" << K::notAMigrationURL;
        QTest::newRow("blank text") << QString(" \n") << K::notAMigrationURL;
        QTest::newRow("another host") << "otpauth-migration://online?data=" + data << K::invalidData;
        QTest::newRow("no host") << "otpauth-migration:///?data=" + data << K::invalidData;
        QTest::newRow("no query") << QString("otpauth-migration://offline") << K::invalidData;
        QTest::newRow("no data item") << "otpauth-migration://offline?payload=" + data << K::invalidData;
        QTest::newRow("a data item in capitals") << "otpauth-migration://offline?DATA=" + data << K::invalidData;
        // The first data item decides even when it has no "=", so the valid second one does not
        // rescue the link. An item written "data=" is different: batchNumbers accepts it as an
        // empty payload.
        QTest::newRow("a data item without a value")
            << "otpauth-migration://offline?data&data=" + data << K::invalidData;
        QTest::newRow("a data value that is not base64")
            << QString("otpauth-migration://offline?data=ab*d") << K::invalidData;
        QTest::newRow("a data value with non-ASCII letters")
            << QString("otpauth-migration://offline?data=äbcd") << K::invalidData;
        // Field 1 announces 50 bytes, but only the 5 of "short" follow.
        QTest::newRow("a length field longer than the rest")
            << withPayload(pb::key(1, 2) + pb::varint(50) + "short") << K::invalidData;
        QTest::newRow("a group-start wire type") << withPayload(pb::number(2, 1) + pb::key(9, 3)) << K::invalidData;
        // The outer length is correct and the damage lies one level down: the name announces 9
        // bytes and has 2. One bad account refuses the whole batch.
        QTest::newRow("a damaged account message")
            << withPayload(pb::bytes(1, pb::bytes(1, secret) + pb::key(2, 2) + pb::varint(9) + "ab")) << K::invalidData;
        // The byte e9 opens a three-byte UTF-8 sequence that never continues; in the next row c3
        // lacks its second byte.
        QTest::newRow("a name that is not UTF-8")
            << withPayload(migrationPayload({{secret, "caf\xe9", "", 0, 0, 2}})) << K::invalidData;
        QTest::newRow("an issuer that is not UTF-8")
            << withPayload(migrationPayload({{secret, "a", "\xc3", 0, 0, 2}})) << K::invalidData;
        // Indexes count from 0, so a batch of 2 has only 0 and 1.
        QTest::newRow("batch index 2 of a batch of 2") << withPayload(migrationPayload({}, 2, 2)) << K::invalidData;
        QTest::newRow("a negative batch index")
            << withPayload(pb::number(3, 2) + pb::number(4, 0xffffffffffffffffull)) << K::invalidData;
        // The low 32 bits fffffffe read as -2. A size of 0 is accepted as 1, but a negative one is
        // refused.
        QTest::newRow("a negative batch size") << withPayload(pb::number(3, 0xfffffffeull)) << K::invalidData;
        // A missing size counts as 1, which leaves 0 as the only valid index.
        QTest::newRow("index 1 with the batch size missing") << withPayload(pb::number(4, 1)) << K::invalidData;
        // Each code the batch claims is work for whoever tracks the missing ones.
        QTest::newRow("a batch of 101 codes") << withPayload(migrationPayload({}, 101, 0)) << K::invalidData;
        // Index 5 lies within the claimed size, so only the upper limit on the size can refuse
        // this row.
        QTest::newRow("a batch of 2^31-1 codes, the largest 32-bit claim")
            << withPayload(migrationPayload({}, 0x7fffffff, 5)) << K::invalidData;
    }

    void refusedURLs() {
        QFETCH(QString, text);
        QFETCH(MigrationError::Kind, kind);
        const auto error = thrown<MigrationError>([&] { parseURL(text); });
        // Has to come before the next line, which dereferences the result; without an exception
        // there is nothing to point at.
        QVERIFY2(error, "no MigrationError was thrown");
        QCOMPARE(error->kind(), kind);
    }

    // The expected batch lists accounts, ID, index and size, while migrationPayload takes size
    // before index: (2, 1) becomes index 1 of 2. An empty payload is valid and gives no accounts,
    // ID 0, index 0 and size 1.
    void batchNumbers() {
        QCOMPARE(parseURL("otpauth-migration://offline?data="), (MigrationBatch{{}, 0, 0, 1}));
        QCOMPARE(parseURL(migrationURL(migrationPayload({}, 2, 1))), (MigrationBatch{{}, 0, 1, 2}));
        QCOMPARE(parseURL(migrationURL(migrationPayload({}, 0, 0))).batchSize, 1);
        // The largest accepted batch, at its last index; refusedURLs holds the neighbouring case
        // of 101.
        QCOMPARE(parseURL(migrationURL(migrationPayload({}, 100, 99))), (MigrationBatch{{}, 0, 99, 100}));
        // Integer fields are the low 32 bits, signed.
        QCOMPARE(parseURL(migrationURL(pb::number(5, 0xfffffffffffffffbull))).batchID, -5);
        QCOMPARE(parseURL(migrationURL(pb::number(5, 0x100000007ull))).batchID, 7);
        // The last occurrence wins; a batch field of another wire type is skipped.
        QCOMPARE(parseURL(migrationURL(pb::number(5, 1) + pb::number(5, 2) + pb::key(5, 5) + "abcd")).batchID, 2);
    }

    // The repeated name keeps its last value. Field 3 as a number is not taken as an issuer, and
    // the later field 1 of wire type 5 is skipped with its four bytes, so the secret survives.
    // Digits are absent and default to 6.
    void accountFields() {
        const QByteArray message = pb::bytes(2, "first") + pb::bytes(2, "second") + pb::number(3, 77) +
                                   pb::bytes(1, secret) + pb::key(1, 5) + "zzzz" + pb::number(7, 42) +
                                   pb::bytes(99, "unknown") + pb::number(4, 3) + pb::number(6, 2);
        const MigrationBatch batch = parseURL(migrationURL(pb::bytes(1, message)));
        QCOMPARE(batch.accounts, (QList<MigratedAccount>{{"second", "", secret, OTPAlgorithm::sha512, 6, {}}}));
    }

    // Problems are checked in the order type, secret, algorithm, digits, and the first one found
    // is reported. Several rows carry two faults to fix that order. An unknown algorithm or digits
    // value falls back to SHA1 or 6.
    void mappings_data() {
        QTest::addColumn<quint64>("type");
        QTest::addColumn<QByteArray>("accountSecret");
        QTest::addColumn<quint64>("algorithm");
        QTest::addColumn<quint64>("digits");
        QTest::addColumn<OTPAlgorithm>("mappedAlgorithm");
        QTest::addColumn<int>("mappedDigits");
        QTest::addColumn<std::optional<MigratedAccount::Problem>>("problem");
        using P = MigratedAccount::Problem;
        using A = OTPAlgorithm;
        // Qt Test requires a cell's type to match its column exactly, hence this typed empty
        // optional, the std::optional wrappers and the quint64 casts around plain numbers.
        const std::optional<P> none;
        const quint64 minusOne = 0xffffffffffffffffull;

        QTest::newRow("unspecified values mean TOTP, SHA1 and 6 digits")
            << quint64(0) << secret << quint64(0) << quint64(0) << A::sha1 << 6 << none;
        QTest::newRow("explicit TOTP, SHA1 and 6 digits")
            << quint64(2) << secret << quint64(1) << quint64(1) << A::sha1 << 6 << none;
        QTest::newRow("SHA256 and 8 digits")
            << quint64(2) << secret << quint64(2) << quint64(2) << A::sha256 << 8 << none;
        QTest::newRow("SHA512") << quint64(2) << secret << quint64(3) << quint64(0) << A::sha512 << 6 << none;
        QTest::newRow("MD5") << quint64(2) << secret << quint64(4) << quint64(0) << A::md5 << 6 << none;
        QTest::newRow("HOTP with an empty secret reports HOTP first")
            << quint64(1) << QByteArray() << quint64(0) << quint64(0) << A::sha1 << 6 << std::optional(P::hotp());
        // Algorithm 9 is unknown as well, but the type is checked first, so the problem carries 7
        // and not 9.
        QTest::newRow("an unknown type") << quint64(7) << secret << quint64(9) << quint64(0) << A::sha1 << 6
                                         << std::optional(P::unknownType(7));
        QTest::newRow("an empty secret comes before an unknown algorithm")
            << quint64(2) << QByteArray() << quint64(9) << quint64(0) << A::sha1 << 6
            << std::optional(P::emptySecret());
        QTest::newRow("an unknown algorithm comes before unknown digits")
            << quint64(2) << secret << quint64(5) << quint64(3) << A::sha1 << 6
            << std::optional(P::unknownAlgorithm(5));
        QTest::newRow("a negative algorithm")
            << quint64(2) << secret << minusOne << quint64(0) << A::sha1 << 6 << std::optional(P::unknownAlgorithm(-1));
        QTest::newRow("unknown digits") << quint64(2) << secret << quint64(0) << quint64(3) << A::sha1 << 6
                                        << std::optional(P::unknownDigits(3));
        QTest::newRow("negative digits") << quint64(2) << secret << quint64(0) << minusOne << A::sha1 << 6
                                         << std::optional(P::unknownDigits(-1));
    }

    void mappings() {
        QFETCH(quint64, type);
        QFETCH(QByteArray, accountSecret);
        QFETCH(quint64, algorithm);
        QFETCH(quint64, digits);
        QFETCH(OTPAlgorithm, mappedAlgorithm);
        QFETCH(int, mappedDigits);
        QFETCH(std::optional<MigratedAccount::Problem>, problem);
        QByteArray message;
        // Rows with an empty secret leave the field out altogether, so a missing secret is what
        // gets reported as empty.
        if (!accountSecret.isEmpty())
            message += pb::bytes(1, accountSecret);
        message += pb::bytes(2, "n") + pb::number(4, algorithm) + pb::number(5, digits) + pb::number(6, type);
        // value(0) returns a default account when the list is empty, where indexing would be out
        // of range.
        const MigratedAccount account = parseURL(migrationURL(pb::bytes(1, message))).accounts.value(0);
        QCOMPARE(account.algorithm, mappedAlgorithm);
        QCOMPARE(account.digits, mappedDigits);
        QCOMPARE(account.problem, problem);
        // An account has an otpauth URL exactly when it has no problem, so callers can test either
        // one.
        QCOMPARE(account.otpauthURL().has_value(), !problem.has_value());
    }

    // The number in brackets is the raw wire value, including its sign. HOTP and the empty secret
    // have fixed texts without one.
    void reasons() {
        using P = MigratedAccount::Problem;
        QCOMPARE(P::unknownAlgorithm(-1).reason(), QStringLiteral("未知的算法（-1）"));
        QCOMPARE(P::unknownDigits(3).reason(), QStringLiteral("未知的位数（3）"));
        QCOMPARE(P::unknownType(7).reason(), QStringLiteral("未知的类型（7）"));
        QCOMPARE(P::hotp().reason(), QStringLiteral("按次数计数的验证码（HOTP），暂不支持"));
        QCOMPARE(P::emptySecret().reason(), QStringLiteral("没有密钥"));
    }

    // The issuer and a colon are put in front unless the name already begins with exactly that
    // text. Matching the issuer alone is not enough: "Acme alice" becomes "Acme:Acme alice".
    void labels_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("issuer");
        QTest::addColumn<QString>("label");
        QTest::newRow("the issuer goes in front of the name") << "alice"
                                                              << "Acme"
                                                              << "Acme:alice";
        QTest::newRow("a name that begins with the issuer and a colon is kept") << "Acme:alice"
                                                                                << "Acme"
                                                                                << "Acme:alice";
        QTest::newRow("a name that begins with the issuer without a colon gets it") << "Acme alice"
                                                                                    << "Acme"
                                                                                    << "Acme:Acme alice";
        QTest::newRow("the issuer comparison is case-sensitive") << "acme:alice"
                                                                 << "Acme"
                                                                 << "Acme:acme:alice";
        QTest::newRow("no issuer") << "alice"
                                   << ""
                                   << "alice";
        QTest::newRow("neither") << ""
                                 << ""
                                 << "";
    }

    void labels() {
        QFETCH(QString, name);
        QFETCH(QString, issuer);
        QFETCH(QString, label);
        QCOMPARE((MigratedAccount{name, issuer, secret, OTPAlgorithm::sha1, 6, {}}.label()), label);
    }

    void otpauthURLs_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("issuer");
        QTest::addColumn<OTPAlgorithm>("algorithm");
        QTest::addColumn<int>("digits");
        QTest::addColumn<QString>("url");
        // The space becomes %20 in both the path and the query, not a plus sign, while "@" stays
        // literal in the label.
        QTest::newRow("an issuer with a space and 8 digits")
            << "alice@example.com"
            << "Acme Corp" << OTPAlgorithm::sha1 << 8
            << "otpauth://totp/Acme%20Corp:alice@example.com?secret=JBFHX9CSUMMI2IFV&issuer=Acme%20Corp"
               "&algorithm=SHA1&digits=8&period=30";
        // Without an issuer both the label prefix and the issuer parameter are left out, rather
        // than written empty.
        QTest::newRow("no issuer") << "bob"
                                   << "" << OTPAlgorithm::sha256 << 6
                                   << "otpauth://totp/bob?secret=JBFHX9CSUMMI2IFV&algorithm=SHA256&digits=6&period=30";
        // Escaping differs by place: ":" and "@" stay literal in the label but become %3A and %40
        // in the issuer parameter. The characters ~ _ . - are never escaped, and "ä" becomes its
        // two UTF-8 bytes, C3 A4.
        QTest::newRow("reserved characters and UTF-8 are escaped in upper-case hex")
            << "a/b?c#d&e=f+g%~_.-"
            << "Bänk:@" << OTPAlgorithm::md5 << 6
            << "otpauth://totp/B%C3%A4nk:@:a%2Fb%3Fc%23d%26e%3Df%2Bg%25~_.-?secret=JBFHX9CSUMMI2IFV"
               "&issuer=B%C3%A4nk%3A%40&algorithm=MD5&digits=6&period=30";
    }

    void otpauthURLs() {
        QFETCH(QString, name);
        QFETCH(QString, issuer);
        QFETCH(OTPAlgorithm, algorithm);
        QFETCH(int, digits);
        QFETCH(QString, url);
        QCOMPARE((MigratedAccount{name, issuer, secret, algorithm, digits, {}}.otpauthURL()),
                 std::optional<QString>(url));
    }

    // This check looks only at the scheme, ignoring case and leading white space. It accepts a
    // host that parse would refuse, so a true result does not promise a readable batch. The scheme
    // must open the text, not merely appear in it.
    void recognisesMigrationURLs() {
        QVERIFY(GoogleAuthenticatorMigration::isMigrationURL(" Otpauth-Migration://anything"));
        QVERIFY(!GoogleAuthenticatorMigration::isMigrationURL("otpauth://totp/x"));
        QVERIFY(!GoogleAuthenticatorMigration::isMigrationURL("see otpauth-migration://offline"));
    }

    void descriptions() {
        QCOMPARE(MigrationError::notAMigrationURL().description(),
                 QStringLiteral("不是 Google Authenticator 的迁移二维码。"));
        QCOMPARE(MigrationError::invalidData().description(), QStringLiteral("迁移二维码里的数据已损坏，无法读取。"));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc include below has to
// follow the class, because the generated code needs its full definition.
QTEST_GUILESS_MAIN(GoogleAuthenticatorMigrationTest)
#include "GoogleAuthenticatorMigrationTest.moc"
