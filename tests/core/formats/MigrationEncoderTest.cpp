/*
 * Feeds accounts to MigrationEncoder and checks the otpauth-migration links it returns in three
 * independent ways. Most tests read the links back through an AuthenticatorImport session and
 * compare names and TOTP parameters with what went in. Others compare the payload with hand-built
 * protobuf bytes, or draw the links as QR codes and let zbar read them from PNG files. The second
 * argument of encode is the batch ID, which has to turn up in the links of one export. Accounts
 * the format cannot hold must be listed in leftOut with a reason instead of being altered.
 */
#include "formats/MigrationEncoder.h"

#include "FormatsTestSupport.h"
#include "accounts/AccountStore.h"
#include "accounts/OTPAuthURL.h"
#include "formats/AuthenticatorImport.h"
#include "formats/QRCodeScanner.h"
#include "formats/QRCodeWriter.h"

#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace corvane;
using namespace corvane::testing;

// Lets a TOTP be a column of a QTest table and come back through QFETCH. The macro specialises a
// Qt template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(corvane::TOTP)

namespace {

// Ten bytes are 80 bits, exactly 16 Base32 characters, so the URLs need no padding. The bytes
// above 0x7f are not valid UTF-8, so a secret treated as text on the way would come back changed.
const QByteArray secret("Hello!\xde\xad\xbe\xef", 10); // JBSWY3DPEHPK3PXP

// Each call makes a new random ID, so two accounts built from the same arguments still differ. The
// tests therefore compare names and URLs or parameters, not whole accounts.
Account account(const QString& name, const QString& url) {
    return {QUuid::createUuid(), name, url};
}

QList<Account> numbered(int count) {
    QList<Account> accounts;
    for (int i = 0; i < count; ++i) {
        // Starting at 1000000 keeps the number at seven digits, so the secrets are distinct and
        // equally long: i = 3 gives the eleven bytes "1000003-key".
        const QString secretText = Base32::encode(QByteArray::number(1000000 + i) + "-key");
        // The label is "x" in every URL. Getting "account 3" back thus shows that the account's
        // own name was encoded and not the label.
        accounts.append(account(QStringLiteral("account %1").arg(i), "otpauth://totp/x?secret=" + secretText));
    }
    return accounts;
}

// The accounts the import of the links would add, as (name, parameters).
QList<std::pair<QString, TOTP>> imported(const QStringList& links) {
    // One session takes all links in order, because an export split over several codes is put
    // together from them.
    AuthenticatorImport session({});
    for (const QString& link : links) {
        // A refused link gives an empty list, so the caller's size check fails instead of
        // comparing half an import.
        if (session.add(link).kind != ImportAddResult::Kind::added)
            return {};
    }
    QList<std::pair<QString, TOTP>> result;
    // Parsing the URL compares parameters and not spelling: a URL that states period=30 equals one
    // that leaves it out.
    for (const auto& [name, url] : session.entries())
        result.append({name, OTPAuthURL::parse(url).totp});
    return result;
}

// Full decoding turns escapes such as %2B and %2F back into the Base64 characters they stand for,
// which must happen before fromBase64.
QByteArray dataOf(const QString& link) {
    const QString value = QUrlQuery(QUrl(link)).queryItemValue(QStringLiteral("data"), QUrl::FullyDecoded);
    return QByteArray::fromBase64(value.toLatin1());
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table, and the slot of
// the same name then runs once for each row.
class MigrationEncoderTest : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        QTest::addColumn<TOTP>("totp");
        for (const OTPAlgorithm algorithm :
             {OTPAlgorithm::sha1, OTPAlgorithm::sha256, OTPAlgorithm::sha512, OTPAlgorithm::md5}) {
            // Seven digits are missing here on purpose: leavesOutWhatTheFormatCannotCarry expects
            // such an account to be left out.
            for (const int digits : {6, 8}) {
                const QString url = "otpauth://totp/a?secret=JBFHX9CSUMMI2IFV&algorithm=" + rawValue(algorithm) +
                                    "&digits=" + QString::number(digits);
                QTest::addRow("%s, %d digits", qPrintable(rawValue(algorithm)), digits)
                    << "plain" << url << TOTP{secret, algorithm, digits, 30};
            }
        }
        QTest::newRow("period given as 30")
            << "p"
            << "otpauth://totp/p?secret=JBFHX9CSUMMI2IFV&period=30" << TOTP{secret, OTPAlgorithm::sha1, 6, 30};
        QTest::newRow("non-ASCII name") << QStringLiteral("邮箱 · Zürich ✓")
                                        << "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV"
                                        << TOTP{secret, OTPAlgorithm::sha1, 6, 30};
        // The name begins with the issuer and holds a second colon. The import must neither drop
        // "Acme:" nor put it in front twice.
        QTest::newRow("name with colons, issuer in front")
            << "Acme:alice:work"
            << "otpauth://totp/Acme:alice?secret=JBFHX9CSUMMI2IFV&issuer=Acme"
            << TOTP{secret, OTPAlgorithm::sha1, 6, 30};
        // The name has no "GitHub:" in front. It must come back as "GitHub", neither joined with
        // the issuer nor replaced by the label "GitHub:bob".
        QTest::newRow("issuer not in the name") << "GitHub"
                                                << "otpauth://totp/GitHub:bob?secret=JBFHX9CSUMMI2IFV&issuer=GitHub"
                                                << TOTP{secret, OTPAlgorithm::sha1, 6, 30};
        QTest::newRow("name starting with a colon")
            << ":x"
            << "otpauth://totp/a?secret=JBFHX9CSUMMI2IFV" << TOTP{secret, OTPAlgorithm::sha1, 6, 30};
    }

    void roundTrip() {
        QFETCH(QString, name);
        QFETCH(QString, url);
        QFETCH(TOTP, totp);
        const TransferCodes codes = MigrationEncoder::encode({account(name, url)}, 42);
        QVERIFY(codes.leftOut.isEmpty());
        QCOMPARE(codes.links.size(), 1);
        const auto result = imported(codes.links);
        QCOMPARE(result.size(), 1);
        QCOMPARE(result[0].first, name);
        QCOMPARE(result[0].second, totp);
    }

    // Byte for byte against payloads built by hand, so a reader and writer that agree on a wrong
    // layout still fail.
    void payloadBytes() {
        const QList<Account> accounts{
            account("Acme:alice", "otpauth://totp/Acme:alice?secret=JBFHX9CSUMMI2IFV&issuer=Acme"),
            account("bob", "otpauth://totp/bob?secret=JBFHX9CSUMMI2IFV&algorithm=SHA512&digits=8&issuer=Mail")};
        const TransferCodes codes = MigrationEncoder::encode(accounts, 77);
        // The numbers of an account are its codes for algorithm, digits and type: 1, 1, 2 is
        // SHA-1, six digits, TOTP, and 3, 2, 2 is SHA-512, eight digits, TOTP. The issuer is
        // written only when the name starts with it, so "Mail" is left empty for "bob". After the
        // accounts come batch size 1, index 0 and ID 77.
        QCOMPARE(codes.links, QStringList{migrationURL(migrationPayload(
                                  {{secret, "Acme:alice", "Acme", 1, 1, 2}, {secret, "bob", "", 3, 2, 2}}, 1, 0, 77))});
    }

    void leavesOutWhatTheFormatCannotCarry() {
        const QList<Account> accounts{
            account("sixty", "otpauth://totp/a?secret=JBFHX9CSUMMI2IFV&period=60"),
            account("kept", "otpauth://totp/a?secret=JBFHX9CSUMMI2IFV"),
            account("seven", "otpauth://totp/a?secret=JBFHX9CSUMMI2IFV&digits=7"),
            account("broken", "otpauth://totp/a?secret=1"),
            account("hotp", "otpauth://hotp/a?secret=JBFHX9CSUMMI2IFV&counter=1"),
            account("long", "otpauth://totp/a?secret=JBFHX9CSUMMI2IFV"),
        };
        QList<Account> withLongName = accounts;
        // 2000 bytes of name become more than 2600 Base64 characters, too many even for a code
        // holding this account alone, so it cannot be rescued by splitting.
        withLongName[5].name = QString(2000, QLatin1Char('n'));
        const TransferCodes codes = MigrationEncoder::encode(withLongName, 1);
        QStringList leftOut;
        for (const LeftOutAccount& left : codes.leftOut) {
            QVERIFY2(!left.reason.isEmpty(), qPrintable(left.name));
            // Ten characters are enough to recognise the long name and leave the shorter ones
            // whole.
            leftOut.append(left.name.left(10));
        }
        // The order is that of the input, not grouped by reason.
        QCOMPARE(leftOut, (QStringList{"sixty", "seven", "broken", "hotp", QString(10, QLatin1Char('n'))}));
        const auto result = imported(codes.links);
        QCOMPARE(result.size(), 1);
        QCOMPARE(result[0].first, "kept");
    }

    void splitsIntoBatches_data() {
        QTest::addColumn<int>("accounts");
        QTest::addColumn<int>("expectedCodes");
        // No accounts give no code at all, not one with an empty batch.
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("ten") << 10 << 1;
        QTest::newRow("eleven") << 11 << 2;
        // At ten accounts to a code, 23 make batches of 10, 10 and 3.
        QTest::newRow("twenty-three") << 23 << 3;
    }

    void splitsIntoBatches() {
        QFETCH(int, accounts);
        QFETCH(int, expectedCodes);
        const QList<Account> list = numbered(accounts);
        const TransferCodes codes = MigrationEncoder::encode(list, 9876);
        QCOMPARE(codes.links.size(), expectedCodes);
        for (int index = 0; index < codes.links.size(); ++index) {
            const MigrationBatch batch = GoogleAuthenticatorMigration::parse(codes.links[index]);
            QCOMPARE(batch.batchID, 9876);
            QCOMPARE(batch.batchIndex, index);
            QCOMPARE(batch.batchSize, expectedCodes);
            QVERIFY(batch.accounts.size() <= MigrationEncoder::accountsPerCode);
        }
        // The comparison by position also proves that the order of accounts survives across the
        // batches.
        const auto result = imported(codes.links);
        QCOMPARE(result.size(), accounts);
        for (int i = 0; i < accounts; ++i) {
            QCOMPARE(result[i].first, list[i].name);
            QCOMPARE(result[i].second, OTPAuthURL::parse(list[i].url).totp);
        }
    }

    void longNamesMakeMoreCodes() {
        QList<Account> list = numbered(10);
        for (Account& each : list)
            each.name += QString(300, QLatin1Char('x'));
        const TransferCodes codes = MigrationEncoder::encode(list, 5);
        // Ten accounts of ordinary length fit one code, as the row "ten" shows. Here the names
        // alone add 3000 bytes, so it is the length limit that forces the split.
        QVERIFY(codes.links.size() > 1);
        for (const QString& link : codes.links) {
            QVERIFY(link.size() <= MigrationEncoder::maxLinkLength);
            QVERIFY(QRCodeWriter::encode(link));
        }
        QCOMPARE(imported(codes.links).size(), 10);
    }

    // The codes as an independent decoder reads them from PNG files, compared with hand-built bytes.
    void independentDecoder() {
        QList<Account> list = numbered(12);
        list[0] = account(QStringLiteral("邮箱:张三"), "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&algorithm=SHA256");
        const TransferCodes codes = MigrationEncoder::encode(list, 31337);
        QCOMPARE(codes.links.size(), 2);

        QList<QByteArray> expected{{}, {}};
        for (int i = 0; i < list.size(); ++i) {
            const TOTP totp = OTPAuthURL::parse(list[i].url).totp;
            // i / 10 sends accounts 0 to 9 to the first payload and 10 and 11 to the second.
            // Account 0 uses SHA-256, hence algorithm code 2.
            expected[i / 10] += pb::bytes(
                1, MigrationAccount{totp.secret, list[i].name.toUtf8(), "", i == 0 ? 2u : 1u, 1, 2}.message());
        }
        // The batch fields follow the accounts in this order, and index 0 is written out even
        // though it is zero; the byte comparison depends on both.
        for (int index = 0; index < 2; ++index)
            expected[index] +=
                pb::number(2, 1) + pb::number(3, 2) + pb::number(4, uint64_t(index)) + pb::number(5, 31337);

        QTemporaryDir directory;
        for (int index = 0; index < 2; ++index) {
            const std::optional<QRMatrix> matrix = QRCodeWriter::encode(codes.links[index]);
            QVERIFY(matrix);
            const QString path = directory.filePath(QStringLiteral("code-%1.png").arg(index));
            QVERIFY(QRCodeWriter::image(*matrix, 4).save(path, "PNG"));
            // Nothing comes back when the tool cannot be run, which fails the test instead of
            // skipping it.
            const std::optional<QStringList> texts = zbarTexts(path);
            QVERIFY2(texts, "the zbarimg tool (zbar-tools) is needed to read the codes independently");
            QCOMPARE(texts->size(), 1);
            QCOMPARE(dataOf(texts->first()), expected[index]);
            QCOMPARE(QRCodeScanner::payloadsInImageAt(path), QStringList{codes.links[index]});
        }
    }
};

// QImage works without a GUI application, so no display is needed. The .moc file has to be
// included because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(MigrationEncoderTest)
#include "MigrationEncoderTest.moc"
