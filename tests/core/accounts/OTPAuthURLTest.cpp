/*
 * Feeds tables of URLs to OTPAuthURL::parse and compares either the fields it returns or the error
 * it throws. Rows that must be accepted list every expected field, defaults included; rows that
 * must be refused name the kind of error and the detail it carries. Several URLs break more than
 * one rule, which pins the order of the checks: scheme, type, secret, algorithm, digits, period.
 * Further tables cover the error texts and the name suggested for a new account. Each row stands
 * alone, and no state passes from one to the next.
 */
#include "accounts/OTPAuthURL.h"

#include "Thrown.h"

#include <QTest>

using namespace corvane;

namespace {

using corvane::testing::thrown;

// JBSWY3DPEHPK3PXP is the Base32 form of these bytes.
const QByteArray helloSecret = QByteArray::fromHex("482e311b19f1873d4a09");

using Kind = OTPAuthURLError::Kind;

} // namespace

class OTPAuthURLTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds the table of a test by its name with _data added and runs the test once for
    // each row, so the two names must change together.
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void messages_data();
    void messages();
    void suggestedName_data();
    void suggestedName();
};

// Values must follow the order and the exact types of these columns. That is why the numbers are
// wrapped in qint64: a plain 6 would be an int and would not match its column.
void OTPAuthURLTest::accepted_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("label");
    // Tells a missing issuer from a given one; when it is false, accepted() expects nullopt and
    // ignores the issuer column.
    QTest::addColumn<bool>("hasIssuer");
    QTest::addColumn<QString>("issuer");
    QTest::addColumn<QByteArray>("secret");
    QTest::addColumn<QString>("algorithm");
    QTest::addColumn<qint64>("digits");
    QTest::addColumn<qint64>("period");

    const QByteArray s = helloSecret;
    // The label keeps the whole decoded path, with the part before the colon, even when an issuer
    // parameter repeats it.
    QTest::newRow("a complete URL gives every field")
        << "otpauth://totp/ACME%20Co:john@example.com?secret=JBFHX9CSUMMI2IFV&issuer=ACME%20Co&algorithm=SHA256"
           "&digits=8&period=60"
        << "ACME Co:john@example.com" << true << "ACME Co" << s << "SHA256" << qint64(8) << qint64(60);
    // The defaults are SHA1, six digits and 30 seconds. Rows below expect the same values wherever
    // their URL leaves a parameter out.
    QTest::newRow("absent parameters take their defaults")
        << "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV"
        << "Mail" << false << "" << s << "SHA1" << qint64(6) << qint64(30);
    QTest::newRow("scheme and type are case-insensitive")
        << "OTPAUTH://TOTP/Mail?secret=JBFHX9CSUMMI2IFV"
        << "Mail" << false << "" << s << "SHA1" << qint64(6) << qint64(30);
    QTest::newRow("parameter names are case-insensitive")
        << "otpauth://totp/Mail?SECRET=JBFHX9CSUMMI2IFV&Issuer=Acme&ALGORITHM=SHA512&Digits=7&PERIOD=45"
        << "Mail" << true << "Acme" << s << "SHA512" << qint64(7) << qint64(45);
    // The value comes back as SHA256, in its standard spelling and not as written in the URL.
    QTest::newRow("the algorithm value is case-insensitive")
        << "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV&algorithm=sha256"
        << "Mail" << false << "" << s << "SHA256" << qint64(6) << qint64(30);
    QTest::newRow("MD5 is accepted") << "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV&algorithm=Md5"
                                     << "Mail" << false << "" << s << "MD5" << qint64(6) << qint64(30);
    // A raw space is not allowed in a URL, so the text is tried again with its spaces escaped.
    // Decoding then brings the spaces back into the label.
    QTest::newRow("spaces in the label are accepted through the escaping retry")
        << "otpauth://totp/My Mail Account?secret=JBFHX9CSUMMI2IFV"
        << "My Mail Account" << false << "" << s << "SHA1" << qint64(6) << qint64(30);
    QTest::newRow("spaces in the issuer are accepted through the escaping retry")
        << "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV&issuer=Big Corp"
        << "Mail" << true << "Big Corp" << s << "SHA1" << qint64(6) << qint64(30);
    QTest::newRow("white space and line breaks around the text are trimmed")
        << " \t\n otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV\r\n "
        << "Mail" << false << "" << s << "SHA1" << qint64(6) << qint64(30);
    // The issuer comes only from its own parameter, so the text before the colon does not fill it
    // in.
    QTest::newRow("an escaped colon stays in the label and no issuer is taken from it")
        << "otpauth://totp/Acme%3Ajohn?secret=JBFHX9CSUMMI2IFV"
        << "Acme:john" << false << "" << s << "SHA1" << qint64(6) << qint64(30);
    QTest::newRow("the issuer is not compared with the label")
        << "otpauth://totp/Acme:john?secret=JBFHX9CSUMMI2IFV&issuer=Other"
        << "Acme:john" << true << "Other" << s << "SHA1" << qint64(6) << qint64(30);
    // The escaped bytes are put together before they are read as UTF-8, three for each of these
    // characters. The same text without escapes is refused further down.
    QTest::newRow("UTF-8 escapes decode to Chinese text")
        << "otpauth://totp/%E5%BE%AE%E4%BF%A1:%E5%BC%A0%E4%B8%89?secret=JBFHX9CSUMMI2IFV&issuer=%E5%BE%AE%E4%BF%A1"
        << QStringLiteral("微信:张三") << true << QStringLiteral("微信") << s << "SHA1" << qint64(6) << qint64(30);
    // The query is not read as form data, where a plus sign would mean a space.
    QTest::newRow("a plus sign stays a plus sign") << "otpauth://totp/a+b?secret=JBFHX9CSUMMI2IFV&issuer=A+B"
                                                   << "a+b" << true << "A+B" << s << "SHA1" << qint64(6) << qint64(30);
    // The query has to be split before its values are decoded. The other way round, A%26B%3DC
    // would fall apart into issuer=A and a second parameter B=C.
    QTest::newRow("an escaped ampersand stays inside its value")
        << "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV&issuer=A%26B%3DC"
        << "Mail" << true << "A&B=C" << s << "SHA1" << qint64(6) << qint64(30);
    // EF BB BF is the UTF-8 form of U+FEFF, which a decoder may drop at the start of a text; here
    // it has to survive.
    QTest::newRow("a decoded byte order mark is kept")
        << "otpauth://totp/%EF%BB%BFMail?secret=JBFHX9CSUMMI2IFV" << QStringLiteral("\ufeffMail") << false << "" << s
        << "SHA1" << qint64(6) << qint64(30);
    // The bytes FF and FE never occur in UTF-8. This costs the URL its label but does not make it
    // invalid, whereas the same fault in the host does.
    QTest::newRow("a label that is not UTF-8 is empty") << "otpauth://totp/%FF%FE?secret=JBFHX9CSUMMI2IFV"
                                                        << "" << false << "" << s << "SHA1" << qint64(6) << qint64(30);
    QTest::newRow("digits=06 is six") << "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV&digits=06"
                                      << "Mail" << false << "" << s << "SHA1" << qint64(6) << qint64(30);
    // The plus sign reaches the number as a sign. A space in the same place is refused further
    // down.
    QTest::newRow("digits=+7 is seven") << "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV&digits=+7"
                                        << "Mail" << false << "" << s << "SHA1" << qint64(7) << qint64(30);
    // Together with the refused periods 0 and 301, this row and the next fix the range at 1 to
    // 300, both ends included.
    QTest::newRow("period=300 is the longest period")
        << "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV&period=300"
        << "Mail" << false << "" << s << "SHA1" << qint64(6) << qint64(300);
    QTest::newRow("period=1 is the shortest period") << "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV&period=1"
                                                     << "Mail" << false << "" << s << "SHA1" << qint64(6) << qint64(1);
    // The first secret is valid Base32 too, so the row passes only if the later one wins, not
    // because the earlier one is broken.
    QTest::newRow("the later of two secrets is used")
        << "otpauth://totp/Mail?secret=GEZDGNBV&secret=JBFHX9CSUMMI2IFV"
        << "Mail" << false << "" << s << "SHA1" << qint64(6) << qint64(30);
    // Without an equals sign a parameter counts as not given, so the bare secret leaves the
    // earlier value in place. With the sign and no value it would replace it.
    QTest::newRow("parameters without an equals sign are skipped")
        << "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV&secret&digits&&issuer"
        << "Mail" << false << "" << s << "SHA1" << qint64(6) << qint64(30);
    QTest::newRow("unknown parameters are ignored")
        << "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV&image=http%3A%2F%2Fx&counter=abc"
        << "Mail" << false << "" << s << "SHA1" << qint64(6) << qint64(30);
    // Only the issuer is this lenient: an empty algorithm or empty digits are refused.
    QTest::newRow("an empty issuer counts as absent")
        << "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV&issuer="
        << "Mail" << false << "" << s << "SHA1" << qint64(6) << qint64(30);
    QTest::newRow("no path gives an empty label") << "otpauth://totp?secret=JBFHX9CSUMMI2IFV&issuer=Acme"
                                                  << "" << true << "Acme" << s << "SHA1" << qint64(6) << qint64(30);
    // The path is //Mail/, and taking off one slash leaves /Mail/.
    QTest::newRow("only the first slash of the path is removed")
        << "otpauth://totp//Mail/?secret=JBFHX9CSUMMI2IFV"
        << "/Mail/" << false << "" << s << "SHA1" << qint64(6) << qint64(30);
    // Besides lower case, the secret holds an escaped space, a hyphen, a raw space and padding.
    // Without them it is the same secret as in the rows above.
    QTest::newRow("a secret in lower case with spaces, hyphens and padding decodes")
        << "otpauth://totp/Mail?secret=jbsw%20y3dp-ehpk 3pxp======"
        << "Mail" << false << "" << s << "SHA1" << qint64(6) << qint64(30);
    QTest::newRow("an escaped parameter name is decoded")
        << "otpauth://totp/Mail?%73ecret=JBFHX9CSUMMI2IFV"
        << "Mail" << false << "" << s << "SHA1" << qint64(6) << qint64(30);
    // %53 is a capital S, so the name must be decoded first and lower-cased second. In the other
    // order the capital would appear too late and the name would not match.
    QTest::newRow("an escaped upper-case parameter name is lower-cased")
        << "otpauth://totp/Mail?%53ECRET=JBFHX9CSUMMI2IFV"
        << "Mail" << false << "" << s << "SHA1" << qint64(6) << qint64(30);
    QTest::newRow("an escaped host is decoded") << "otpauth://%74otp/Mail?secret=JBFHX9CSUMMI2IFV"
                                                << "Mail" << false << "" << s << "SHA1" << qint64(6) << qint64(30);
    // Only the host names the type, so me:pw and 8080 have no effect.
    QTest::newRow("user information and a port do not change the type")
        << "otpauth://me:pw@totp:8080/Mail?secret=JBFHX9CSUMMI2IFV"
        << "Mail" << false << "" << s << "SHA1" << qint64(6) << qint64(30);
    // The second secret stands after the number sign. If it were read as part of the query, it
    // would win as the later of the two.
    QTest::newRow("a fragment is ignored") << "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV#secret=GEZDGNBV"
                                           << "Mail" << false << "" << s << "SHA1" << qint64(6) << qint64(30);
    QTest::newRow("slashes, question marks and at signs are allowed in the query")
        << "otpauth://totp/a@b?secret=JBFHX9CSUMMI2IFV&issuer=x/y?z@w"
        << "a@b" << true << "x/y?z@w" << s << "SHA1" << qint64(6) << qint64(30);
    // M is 12 and E is 4 in Base32, which gives the bits 01100 00100. The first eight are 0x61,
    // the letter a, and the two left over are dropped.
    QTest::newRow("a one-byte secret") << "otpauth://totp/Mail?secret=ME"
                                       << "Mail" << false << "" << QByteArray("a") << "SHA1" << qint64(6) << qint64(30);
}

void OTPAuthURLTest::accepted() {
    QFETCH(QString, url);
    QFETCH(QString, label);
    QFETCH(bool, hasIssuer);
    QFETCH(QString, issuer);
    QFETCH(QByteArray, secret);
    QFETCH(QString, algorithm);
    QFETCH(qint64, digits);
    QFETCH(qint64, period);

    OTPAuthURL parsed;
    // An exception is turned into a failure of this row, so the report shows why the URL was
    // refused.
    try {
        parsed = OTPAuthURL::parse(url);
    } catch (const OTPAuthURLError& error) {
        QFAIL(qPrintable(QStringLiteral("refused: ") + error.description()));
    }
    QCOMPARE(parsed.label, label);
    QCOMPARE(parsed.issuer, hasIssuer ? std::optional<QString>(issuer) : std::nullopt);
    QCOMPARE(parsed.totp.secret, secret);
    // The algorithm is compared by its text, which lets the table hold plain names.
    QCOMPARE(rawValue(parsed.totp.algorithm), algorithm);
    QCOMPARE(parsed.totp.digits, digits);
    QCOMPARE(parsed.totp.period, period);
}

// The payload is the detail an error carries: the type for unsupportedType, the parameter's name
// for invalidParameter, and an empty text for the other kinds.
void OTPAuthURLTest::refused_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("payload");

    // The kind goes into the table as an int to match its column, and refused() converts the
    // thrown kind in the same way.
    const auto row = [](const char* name, const QString& url, Kind kind, const QString& payload = {}) {
        QTest::newRow(name) << url << int(kind) << payload;
    };
    // Expected in place of a type when the URL has no readable host.
    const QString unknown = QStringLiteral("未知");

    row("a hotp URL names hotp as the type", "otpauth://hotp/Mail?secret=JBFHX9CSUMMI2IFV&counter=1",
        Kind::unsupportedType, "hotp");
    row("the type is named in lower case", "otpauth://HOTP/Mail?secret=JBFHX9CSUMMI2IFV", Kind::unsupportedType,
        "hotp");
    // Without the double slash, totp is the path and not the host, so the type is missing although
    // the word is there.
    row("a URL without a double slash has no host", "otpauth:totp?secret=JBFHX9CSUMMI2IFV", Kind::unsupportedType,
        unknown);
    row("an empty host is unknown", "otpauth:///Mail?secret=JBFHX9CSUMMI2IFV", Kind::unsupportedType, unknown);
    row("a host that is not UTF-8 counts as empty", "otpauth://%FF/Mail?secret=JBFHX9CSUMMI2IFV", Kind::unsupportedType,
        unknown);
    row("the type comes before the secret", "otpauth://hotp/Mail", Kind::unsupportedType, "hotp");

    row("another scheme is refused", "https://totp/Mail?secret=JBFHX9CSUMMI2IFV", Kind::unsupportedScheme);
    row("text without a scheme is refused", "totp/Mail?secret=JBFHX9CSUMMI2IFV", Kind::unsupportedScheme);
    row("the empty text has no scheme", "", Kind::unsupportedScheme);
    row("white space alone has no scheme", " \n\t ", Kind::unsupportedScheme);
    // Once its space is escaped the text can be read, and what remains wrong is the missing
    // scheme. The space itself is not the reason given.
    row("plain words with a space have no scheme", "hello world", Kind::unsupportedScheme);
    row("the scheme comes before the type", "otpauth2://hotp/Mail", Kind::unsupportedScheme);

    // The retry helps only with spaces; a percent sign without two hex digits stays invalid.
    row("an invalid percent escape", "otpauth://totp/Mail%zz?secret=JBFHX9CSUMMI2IFV", Kind::invalidURL);
    row("a percent sign with one hex digit at the end", "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV%4",
        Kind::invalidURL);
    // This is the label that is accepted above in its escaped form. Raw characters outside ASCII
    // are not escaped on the reader's behalf.
    row("an unencoded Chinese label", QStringLiteral("otpauth://totp/微信:张三?secret=JBFHX9CSUMMI2IFV"),
        Kind::invalidURL);
    row("an unencoded Chinese issuer", QStringLiteral("otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV&issuer=微信"),
        Kind::invalidURL);
    // Trimming reaches only the ends of the text, and the retry covers only the plain space, so a
    // tab or a non-breaking space inside stays refused.
    row("a tab inside the text", "otpauth://totp/My\tMail?secret=JBFHX9CSUMMI2IFV", Kind::invalidURL);
    row("a non-breaking space inside the text", QStringLiteral("otpauth://totp/My\u00a0Mail?secret=JBFHX9CSUMMI2IFV"),
        Kind::invalidURL);
    row("a double quote in the label", "otpauth://totp/\"Mail\"?secret=JBFHX9CSUMMI2IFV", Kind::invalidURL);
    row("angle brackets in the query", "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV&issuer=<x>", Kind::invalidURL);
    row("a brace in the query", "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV&issuer={x", Kind::invalidURL);
    row("a vertical bar in the label", "otpauth://totp/a|b?secret=JBFHX9CSUMMI2IFV", Kind::invalidURL);
    row("a backslash in the label", "otpauth://totp/a\\b?secret=JBFHX9CSUMMI2IFV", Kind::invalidURL);
    row("a caret in the query", "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV^", Kind::invalidURL);
    row("a backtick in the query", "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV`", Kind::invalidURL);
    row("a square bracket in the label", "otpauth://totp/a[1]?secret=JBFHX9CSUMMI2IFV", Kind::invalidURL);
    row("a second number sign", "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV#a#b", Kind::invalidURL);
    row("a port that is not a number", "otpauth://totp:abc/Mail?secret=JBFHX9CSUMMI2IFV", Kind::invalidURL);
    row("text after an IP literal host", "otpauth://[::1]x/Mail?secret=JBFHX9CSUMMI2IFV", Kind::invalidURL);
    // A scheme must begin with a letter, so this is no URL at all. By contrast, otpauth2 above is
    // a valid scheme, only the wrong one.
    row("a scheme starting with a digit", "1otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV", Kind::invalidURL);
    // Escaping turns the space into %20, and a percent sign is not allowed in a scheme either.
    row("a scheme with a space stays invalid after the retry", "otp auth://totp/Mail?secret=JBFHX9CSUMMI2IFV",
        Kind::invalidURL);
    row("a control character in the query", QStringLiteral("otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV\u0001"),
        Kind::invalidURL);

    row("no secret parameter", "otpauth://totp/Mail?issuer=Acme", Kind::missingSecret);
    row("no query at all", "otpauth://totp/Mail", Kind::missingSecret);
    row("an empty secret is missing, not invalid", "otpauth://totp/Mail?secret=", Kind::missingSecret);
    row("a secret without an equals sign is missing", "otpauth://totp/Mail?secret", Kind::missingSecret);
    // The later value wins even when it is empty, so the good secret before it is lost.
    row("a later empty secret replaces an earlier one",
        "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV&secret=", Kind::missingSecret);
    // A value that cannot be decoded is treated as if the parameter were not there, hence missing
    // and not invalid.
    row("a secret that is not UTF-8 is skipped", "otpauth://totp/Mail?secret=%FF", Kind::missingSecret);
    // %C5%BF is U+017F, which Unicode case folding turns into a plain s. Names must be compared
    // without such folding, or this one would count as secret.
    row("an escaped long s does not spell secret", "otpauth://totp/Mail?%C5%BFecret=JBFHX9CSUMMI2IFV",
        Kind::missingSecret);
    row("the secret comes before the algorithm", "otpauth://totp/Mail?algorithm=SHA-1", Kind::missingSecret);

    // The value begins after the first equals sign, so it is not empty. It consists of padding,
    // and nothing is left to decode.
    row("a secret of padding only", "otpauth://totp/Mail?secret======", Kind::invalidSecret);
    // One character carries five bits, too few for a byte.
    row("a secret of one Base32 character decodes to no bytes", "otpauth://totp/Mail?secret=A", Kind::invalidSecret);
    // Base32 uses the letters and the digits 2 to 7. This row fails on its 0, and the hexadecimal
    // one on its 8.
    row("a secret with the digit zero", "otpauth://totp/Mail?secret=JBQTW2PLTVFD7EG4", Kind::invalidSecret);
    row("a secret in hexadecimal", "otpauth://totp/Mail?secret=48656c6c6f", Kind::invalidSecret);
    row("an escaped Chinese secret", "otpauth://totp/Mail?secret=%E4%B8%AD", Kind::invalidSecret);

    // Adds the query to a URL that is good otherwise, so only the parameters under test can cause
    // the refusal.
    const auto parameter = [&row](const char* name, const char* query, const char* payload) {
        row(name, QStringLiteral("otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV&") + QLatin1StringView(query),
            Kind::invalidParameter, QLatin1StringView(payload));
    };
    parameter("the hyphenated algorithm SHA-1", "algorithm=SHA-1", "algorithm");
    parameter("an unknown algorithm", "algorithm=SHA3", "algorithm");
    parameter("an empty algorithm", "algorithm=", "algorithm");
    // All three values are bad, and digits comes first in the query. The fixed order of the checks
    // decides which one is named, not the order in the URL.
    parameter("an invalid algorithm wins over invalid digits", "digits=9&algorithm=SHA-1&period=0", "algorithm");
    // Nine and five lie just outside the accepted lengths of 6 to 8.
    parameter("nine digits", "digits=9", "digits");
    parameter("five digits", "digits=5", "digits");
    // The retry lets the raw space through as an escape, but after decoding it still stands before
    // the 6, and numbers are not trimmed.
    parameter("digits with a space before them", "digits= 6", "digits");
    parameter("digits with an escaped space", "digits=%206", "digits");
    parameter("digits with a decimal point", "digits=6.0", "digits");
    parameter("digits spelled out", "digits=six", "digits");
    parameter("a sign without digits", "digits=+", "digits");
    parameter("empty digits", "digits=", "digits");
    parameter("negative digits", "digits=-6", "digits");
    // The value does not fit a signed 64-bit integer. It must be refused, not wrapped round to
    // some number that might fall in the range.
    parameter("digits beyond the integer range", "digits=99999999999999999999", "digits");
    parameter("a later invalid value replaces an earlier valid one", "digits=6&digits=10", "digits");
    parameter("invalid digits win over an invalid period", "period=0&digits=4", "digits");
    parameter("a period of zero", "period=0", "period");
    parameter("a period of 301", "period=301", "period");
    parameter("a negative period", "period=-30", "period");
    parameter("a period with a unit", "period=30s", "period");
}

void OTPAuthURLTest::refused() {
    QFETCH(QString, url);
    QFETCH(int, kind);
    QFETCH(QString, payload);

    const auto error = thrown<OTPAuthURLError>([&] { OTPAuthURL::parse(url); });
    // Has to come first: error is empty when the URL was accepted, and the lines below dereference
    // it.
    QVERIFY2(error, qPrintable(QStringLiteral("accepted: ") + url));
    QCOMPARE(int(error->kind()), kind);
    QCOMPARE(error->payload(), payload);
}

// Covers each kind of error that refused_data expects, with a second row for the missing type,
// whose placeholder is set into the same sentence.
void OTPAuthURLTest::messages_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("message");

    QTest::newRow("an unsupported type names the type")
        << "otpauth://hotp/Mail?secret=JBFHX9CSUMMI2IFV" << QStringLiteral("暂不支持 hotp 类型，仅支持 totp。");
    QTest::newRow("a missing type is named unknown")
        << "otpauth:totp?secret=JBFHX9CSUMMI2IFV" << QStringLiteral("暂不支持 未知 类型，仅支持 totp。");
    QTest::newRow("an invalid parameter names the parameter")
        << "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV&period=0" << QStringLiteral("参数 period 的取值不合法。");
    // The secret is missing here as well, but a text that cannot be read as a URL is reported as
    // such first.
    QTest::newRow("an invalid URL asks to check the copy")
        << "otpauth://totp/Mail%zz" << QStringLiteral("无法识别的 URL，请检查是否完整复制。");
    QTest::newRow("another scheme") << "https://example.com" << QStringLiteral("不是 otpauth:// 开头的 URL。");
    QTest::newRow("a missing secret") << "otpauth://totp/Mail" << QStringLiteral("URL 中缺少 secret 参数。");
    QTest::newRow("an invalid secret") << "otpauth://totp/Mail?secret=0"
                                       << QStringLiteral("secret 不是合法的 Base32 字符串。");
}

void OTPAuthURLTest::messages() {
    QFETCH(QString, url);
    QFETCH(QString, message);

    const auto error = thrown<OTPAuthURLError>([&] { OTPAuthURL::parse(url); });
    QVERIFY2(error, "accepted");
    QCOMPARE(error->description(), message);
}

void OTPAuthURLTest::suggestedName_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");

    QTest::newRow("the label when there is one") << "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV&issuer=Acme"
                                                 << "Mail";
    // The path is a single slash, and removing it leaves an empty label, so the issuer steps in.
    QTest::newRow("the issuer when the label is empty") << "otpauth://totp/?secret=JBFHX9CSUMMI2IFV&issuer=Acme"
                                                        << "Acme";
    // With neither part the suggestion is empty and no error is thrown. AccountStore::add refuses
    // an empty name, so such an account still needs one from elsewhere.
    QTest::newRow("the empty text without label and issuer") << "otpauth://totp?secret=JBFHX9CSUMMI2IFV"
                                                             << "";
}

void OTPAuthURLTest::suggestedName() {
    QFETCH(QString, url);
    QFETCH(QString, name);

    // Nothing is caught here, so this table may hold only URLs that parse accepts.
    QCOMPARE(OTPAuthURL::parse(url).suggestedName(), name);
}

QTEST_GUILESS_MAIN(OTPAuthURLTest)
#include "OTPAuthURLTest.moc"
