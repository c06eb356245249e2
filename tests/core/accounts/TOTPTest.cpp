/*
 * Checks one-time codes, the Base32 form of secrets and the text names of hash algorithms against
 * fixed expected values. Rows built by the data functions flow through QFETCH into a matching
 * test, which builds a constant TOTP from key, algorithm, digit count and period and asks it for a
 * code. Codes are requested either by counter or by time, and the time tests tie the two together
 * by comparing both results. The tests share only the constant keys, so their order does not
 * matter. One test uses the same TOTP objects from several threads at once.
 */
#include "accounts/TOTP.h"

#include <QRandomGenerator>
#include <QTest>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using namespace corvane;

namespace {

// The three keys repeat the same digits up to the digest size of their hash: 20, 32 and 64 bytes.
// The expected codes hold only for these exact lengths.
const QByteArray rfcKeySHA1 = "12345678901234567890";
const QByteArray rfcKeySHA256 = "12345678901234567890123456789012";
const QByteArray rfcKeySHA512 = "1234567890123456789012345678901234567890123456789012345678901234";

// An unknown name ends the whole run through qFatal, because it is a mistake in the test rows and
// not a failed check. That also guarantees the optional holds a value when it is dereferenced.
OTPAlgorithm algorithmNamed(const QString& name) {
    const std::optional<OTPAlgorithm> algorithm = otpAlgorithmFromRawValue(name);
    if (!algorithm)
        qFatal("unknown algorithm in test data");
    return *algorithm;
}

// A key of the given length whose bytes are not all alike.
QByteArray patternKey(int length) {
    QByteArray key(length, '\0');
    // The bytes run 3, 10, 17 and so on, wrapping at 256: index 37 gives 262, stored as 6. Since 7
    // is odd, no value repeats within 256 bytes, so a key cut short or read out of order gives a
    // different MAC input.
    for (int i = 0; i < length; ++i)
        key[i] = char((i * 7 + 3) & 0xff);
    return key;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data is not a test itself: it fills
// the table for the slot of the same name without the suffix, which then runs once per row.
// Renaming one of a pair therefore means renaming both.
class TOTPTest : public QObject {
    Q_OBJECT

private slots:
    void rfc6238ReferenceValues_data();
    void rfc6238ReferenceValues();
    void rfc4226ReferenceValues_data();
    void rfc4226ReferenceValues();
    void codesKeepLeadingZeros();
    void md5WrapsAroundTheEndOfTheMac_data();
    void md5WrapsAroundTheEndOfTheMac();
    void keysOfAnyLengthFollowHmac_data();
    void keysOfAnyLengthFollowHmac();
    void timeSteps_data();
    void timeSteps();
    void timesBeyondTheCounterRangeSaturate();
    void codesAgreeAcrossThreads();

    void base32Decode_data();
    void base32Decode();
    void base32Encode_data();
    void base32Encode();
    void base32RoundTrip();

    void algorithmFromText_data();
    void algorithmFromText();
};

void TOTPTest::rfc6238ReferenceValues_data() {
    QTest::addColumn<QString>("algorithm");
    QTest::addColumn<QByteArray>("secret");
    QTest::addColumn<double>("time");
    QTest::addColumn<QString>("code");

    const struct {
        // Held as double because that is the type of the time column; 20000000000 would also
        // overflow a 32-bit integer.
        double time;
        const char* sha1;
        const char* sha256;
        const char* sha512;
    } rows[] = {
        {59, "94287082", "46119246", "90693936"},         {1111111109, "07081804", "68084774", "25091201"},
        {1111111111, "14050471", "67062674", "99943326"}, {1234567890, "89005924", "91819424", "93441116"},
        {2000000000, "69279037", "90698825", "38618901"}, {20000000000, "65353130", "77737706", "47863826"},
    };
    for (const auto& row : rows) {
        // addRow formats like printf, so the time is first turned into plain digits. The named
        // array keeps the characters alive for the three calls below.
        const QByteArray at = QByteArray::number(qint64(row.time));
        QTest::addRow("SHA1 at %s seconds", at.constData()) << "SHA1" << rfcKeySHA1 << row.time << row.sha1;
        QTest::addRow("SHA256 at %s seconds", at.constData()) << "SHA256" << rfcKeySHA256 << row.time << row.sha256;
        QTest::addRow("SHA512 at %s seconds", at.constData()) << "SHA512" << rfcKeySHA512 << row.time << row.sha512;
    }
}

void TOTPTest::rfc6238ReferenceValues() {
    QFETCH(QString, algorithm);
    QFETCH(QByteArray, secret);
    QFETCH(double, time);
    QFETCH(QString, code);

    // At 59 seconds a period of 30 gives counter 1. The SHA1 code 94287082 ends in 287082, the
    // six-digit code listed for counter 1 in the RFC 4226 rows, since fewer digits just keep the
    // lower end of the same number.
    const TOTP totp{secret, algorithmNamed(algorithm), 8, 30};
    QCOMPARE(totp.code(Instant(time)), code);
}

void TOTPTest::rfc4226ReferenceValues_data() {
    QTest::addColumn<quint64>("counter");
    QTest::addColumn<QString>("code");

    const char* codes[] = {"755224", "287082", "359152", "969429", "338314",
                           "254676", "287922", "162583", "399871", "520489"};
    // The position in the array is the counter, so the order of the codes matters and the bound
    // must match their number.
    for (quint64 counter = 0; counter < 10; ++counter)
        QTest::addRow("counter %llu", counter) << counter << codes[counter];
}

void TOTPTest::rfc4226ReferenceValues() {
    QFETCH(quint64, counter);
    QFETCH(QString, code);

    const TOTP totp{rfcKeySHA1, OTPAlgorithm::sha1, 6, 30};
    // The cast to uint64_t picks the overload that takes a counter, so no time is divided by the
    // period here. Passing an Instant instead would treat the number as seconds.
    QCOMPARE(totp.code(uint64_t(counter)), code);
}

void TOTPTest::codesKeepLeadingZeros() {
    // The number behind counter 44 is 152.
    const TOTP totp{rfcKeySHA1, OTPAlgorithm::sha1, 6, 30};
    QCOMPARE(totp.code(uint64_t(44)), QStringLiteral("000152"));
    // 44 * 30 + 29.5 is 1349.5 seconds, half a second before step 45 begins, so the time must be
    // rounded down to reach counter 44.
    QCOMPARE(totp.code(Instant(44 * 30 + 29.5)), QStringLiteral("000152"));
}

void TOTPTest::md5WrapsAroundTheEndOfTheMac_data() {
    QTest::addColumn<quint64>("counter");
    QTest::addColumn<QString>("code");

    // Offsets are the low four bits of the last MAC byte; with 16 bytes, 13 to 15 need bytes from the start.
    QTest::newRow("offset 12 reads the last four bytes") << quint64(39) << "502396";
    // Offset 13 reads bytes 13, 14, 15 and then 0. The counters in these rows were picked for the
    // offset their MAC yields with this key, so changing the key or a counter changes which case
    // is covered.
    QTest::newRow("offset 13 takes one byte from the start") << quint64(4) << "489139";
    QTest::newRow("offset 14 takes two bytes from the start") << quint64(2) << "281820";
    QTest::newRow("offset 15 takes three bytes from the start") << quint64(0) << "108307";
    QTest::newRow("offset 0 reads the first four bytes") << quint64(1) << "532013";
}

// Only MD5 needs the wrap: a SHA1 MAC has 20 bytes, so even offset 15 ends at byte 18.
void TOTPTest::md5WrapsAroundTheEndOfTheMac() {
    QFETCH(quint64, counter);
    QFETCH(QString, code);

    const TOTP totp{rfcKeySHA1, OTPAlgorithm::md5, 6, 30};
    QCOMPARE(totp.code(uint64_t(counter)), code);
}

void TOTPTest::keysOfAnyLengthFollowHmac_data() {
    QTest::addColumn<QString>("algorithm");
    QTest::addColumn<int>("keyLength");
    QTest::addColumn<QString>("code");

    // Keys longer than the hash block are hashed first; a key of exactly one block is used as it is.
    QTest::newRow("a one-byte SHA1 key") << "SHA1" << 1 << "77300729";
    // The block is 64 bytes for SHA1, SHA256 and MD5 but 128 for SHA512. Lengths 64 and 65, and
    // 128 and 129, sit on either side of the point where HMAC starts hashing the key first.
    QTest::newRow("a SHA1 key of exactly one block") << "SHA1" << 64 << "95290712";
    QTest::newRow("a SHA1 key one byte longer than a block") << "SHA1" << 65 << "80974154";
    QTest::newRow("a SHA1 key of 200 bytes") << "SHA1" << 200 << "24880799";
    QTest::newRow("a SHA256 key longer than a block") << "SHA256" << 65 << "92480913";
    QTest::newRow("a SHA512 key of exactly one block") << "SHA512" << 128 << "29773241";
    QTest::newRow("a SHA512 key longer than a block") << "SHA512" << 129 << "46920898";
    QTest::newRow("an MD5 key longer than a block") << "MD5" << 65 << "79882980";
}

void TOTPTest::keysOfAnyLengthFollowHmac() {
    QFETCH(QString, algorithm);
    QFETCH(int, keyLength);
    QFETCH(QString, code);

    // Eight digits expose more of the truncated number than six would, so a wrong MAC is less
    // likely to match by chance.
    const TOTP totp{patternKey(keyLength), algorithmNamed(algorithm), 8, 30};
    QCOMPARE(totp.code(uint64_t(1234567)), code);
}

// The expected values follow from the counter, which is the time divided by the period and rounded
// down. A code stays usable through the step after its own, so validUntil is (counter + 2) *
// period: time 10 gives (0 + 2) * 30 = 60. The seconds remaining lie between 1 and the period,
// never 0.
void TOTPTest::timeSteps_data() {
    QTest::addColumn<double>("time");
    QTest::addColumn<qint64>("period");
    QTest::addColumn<quint64>("counter");
    QTest::addColumn<qint64>("secondsRemaining");
    QTest::addColumn<double>("validUntil");

    QTest::newRow("a time before 1970 behaves as time 0") << -1000.0 << qint64(30) << quint64(0) << qint64(30) << 60.0;
    QTest::newRow("a time just before 1970 behaves as time 0")
        << -0.5 << qint64(30) << quint64(0) << qint64(30) << 60.0;
    // NaN compares false with everything, so a plain "less than zero" test would not catch it.
    QTest::newRow("no number behaves as time 0") << std::nan("") << qint64(30) << quint64(0) << qint64(30) << 60.0;
    // The fraction is dropped before subtracting: 59 is 29 seconds into its step, which leaves 30
    // - 29 = 1.
    QTest::newRow("at 59.9 one second is left") << 59.9 << qint64(30) << quint64(1) << qint64(1) << 90.0;
    QTest::newRow("at 60.0 a full period is left") << 60.0 << qint64(30) << quint64(2) << qint64(30) << 120.0;
    QTest::newRow("a code at 10 stays usable until 60") << 10.0 << qint64(30) << quint64(0) << qint64(20) << 60.0;
    QTest::newRow("a code at 30 stays usable until 90") << 30.0 << qint64(30) << quint64(1) << qint64(30) << 90.0;
    QTest::newRow("a period of one second") << 5.5 << qint64(1) << quint64(5) << qint64(1) << 7.0;
    // 1000000000 / 300 rounds down to 3333333, a step that began at 999999900. So 100 seconds have
    // passed and 200 remain, and the end is 3333335 * 300 = 1000000500.
    QTest::newRow("the longest period") << 1e9 << qint64(300) << quint64(3333333) << qint64(200) << 1000000500.0;
}

void TOTPTest::timeSteps() {
    QFETCH(double, time);
    QFETCH(qint64, period);
    QFETCH(quint64, counter);
    QFETCH(qint64, secondsRemaining);
    QFETCH(double, validUntil);

    const TOTP totp{rfcKeySHA1, OTPAlgorithm::sha1, 6, period};
    // The counter derived from a time is checked indirectly, by comparing the code for the time
    // with the code for the expected counter.
    QCOMPARE(totp.code(Instant(time)), totp.code(uint64_t(counter)));
    QCOMPARE(totp.secondsRemaining(time), secondsRemaining);
    QCOMPARE(totp.validUntil(time), validUntil);
}

void TOTPTest::timesBeyondTheCounterRangeSaturate() {
    // With a period of one second, 1e30 seconds means 1e30 steps, far above the 64-bit limit of
    // about 1.8e19. Converting such a double to an integer is undefined in C++, so the value has
    // to be capped before the cast.
    const TOTP totp{rfcKeySHA1, OTPAlgorithm::sha1, 6, 1};
    const QString last = totp.code(std::numeric_limits<uint64_t>::max());
    QCOMPARE(totp.code(Instant(1e30)), last);
    QCOMPARE(totp.code(std::numeric_limits<double>::infinity()), last);
    QCOMPARE(totp.secondsRemaining(1e30), 1);
    // An end computed from the capped counter would be only about 1.8e19, long before the time
    // asked about.
    QVERIFY(totp.validUntil(1e30) >= 1e30);
}

void TOTPTest::codesAgreeAcrossThreads() {
    // Every thread has its own digest context; a shared one would mix up concurrent codes.
    const TOTP sha1{rfcKeySHA1, OTPAlgorithm::sha1, 8, 30};
    const TOTP sha512{rfcKeySHA512, OTPAlgorithm::sha512, 8, 30};
    std::atomic<int> mismatches = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs. Everything else is captured by reference and outlives the threads, which are
        // joined before the function returns.
        threads.emplace_back([&, t] {
            const TOTP& totp = t % 2 == 0 ? sha1 : sha512;
            const QString expected = t % 2 == 0 ? QStringLiteral("07081804") : QStringLiteral("25091201");
            for (int i = 0; i < 2000; ++i) {
                // Mismatches are only counted here. A failing QCOMPARE returns from the enclosing
                // function, which would be the lambda and not the test, so the verdict is left to
                // the main thread.
                if (totp.code(Instant(1111111109)) != expected)
                    ++mismatches;
            }
        });
    }
    // The count is final only after the joins, and destroying a std::thread that is still joinable
    // would terminate the program.
    for (std::thread& thread : threads)
        thread.join();
    QCOMPARE(mismatches.load(), 0);
}

void TOTPTest::base32Decode_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("lower case is accepted") << "mzxw6ytboi" << true << QByteArray("foobar");
    QTest::newRow("trailing padding is ignored") << "MZXW6YTBOI======" << true << QByteArray("foobar");
    QTest::newRow("a space and a hyphen are ignored") << "MZXW 6YTB-OI" << true << QByteArray("foobar");
    QTest::newRow("padding, tabs and line breaks in the middle are ignored")
        << "MZ=XW\t6Y\r\nTB=OI" << true << QByteArray("foobar");
    QTest::newRow("Unicode spaces are ignored")
        << QStringLiteral("MZXW\u00a06YTB\u3000OI") << true << QByteArray("foobar");
    QTest::newRow("a dotless i upper-cases to I") << QStringLiteral("MZXW6YTBO\u0131") << true << QByteArray("foobar");
    // U+FB00 becomes FF, and F has the value 5. The bits 00101 00101 give one full byte, 00101001,
    // which is 0x29 or a closing parenthesis; two bits are left over.
    QTest::newRow("the ligature ff upper-cases to two letters F")
        << QStringLiteral("\ufb00") << true << QByteArray(")");
    QTest::newRow("the digit zero is not in the alphabet") << "MZXW6YTB0I" << false << QByteArray();
    QTest::newRow("the digit one is not in the alphabet") << "MZXW6YTB1I" << false << QByteArray();
    QTest::newRow("an accented letter is not in the alphabet") << QStringLiteral("MZXW\u00c9") << false << QByteArray();
    QTest::newRow("the empty text gives no value") << "" << false << QByteArray();
    QTest::newRow("only padding gives no value") << "========" << false << QByteArray();
    QTest::newRow("only white space and hyphens give no value") << " - \n" << false << QByteArray();
    // Five bits do not fill a byte, yet a symbol was present, so the result is an empty value and
    // not a missing one as in the rows above.
    QTest::newRow("one letter gives an empty byte string") << "M" << true << QByteArray("");
    // M is 12 and Z is 25, so the bits are 01100 11001: the first eight make 0x66, the letter f,
    // and the last two, 01, are dropped. With Y, which is 24, the dropped bits are 00.
    QTest::newRow("left-over bits need not be zero") << "MZ" << true << QByteArray("f");
    QTest::newRow("left-over bits of MY") << "MY" << true << QByteArray("f");
    QTest::newRow("all 32 symbols decode") << "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567" << true
                                           << QByteArray::fromHex("00443214c74254b635cf84653a56d7c675be77df");
}

void TOTPTest::base32Decode() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QByteArray, bytes);

    const std::optional<QByteArray> decoded = Base32::decode(text);
    QCOMPARE(decoded.has_value(), valid);
    // The bytes are compared only for valid rows, since dereferencing an empty optional is
    // undefined. Reaching this line means that has_value already matched.
    if (valid)
        QCOMPARE(*decoded, bytes);
}

void TOTPTest::base32Encode_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("nothing gives the empty text") << QByteArray() << "";
    // The eight bits 01100110 split into 01100 and 110, and the second group is filled with zeros
    // to 11000. That gives 12 and 24, hence M and Y.
    QTest::newRow("one byte f") << QByteArray("f") << "MY";
    QTest::newRow("fo") << QByteArray("fo") << "MZXQ";
    QTest::newRow("foo") << QByteArray("foo") << "MZXW6";
    QTest::newRow("foob") << QByteArray("foob") << "MZXW6YQ";
    QTest::newRow("fooba without padding") << QByteArray("fooba") << "MZXW6YTB";
    QTest::newRow("foobar without padding") << QByteArray("foobar") << "MZXW6YTBOI";
    // Five bytes are 40 bits, exactly eight symbols of value 31, and 31 is written as 7.
    QTest::newRow("all bits set") << QByteArray(5, '\xff') << "77777777";
    QTest::newRow("zero bytes") << QByteArray(2, '\0') << "AAAA";
}

void TOTPTest::base32Encode() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);

    QCOMPARE(Base32::encode(bytes), text);
}

void TOTPTest::base32RoundTrip() {
    // The fixed seed makes a failing sample come back on the next run.
    QRandomGenerator random(20240601);
    // The number of left-over bits depends on the length modulo 5, so lengths 1 to 80 pass through
    // each remainder many times.
    for (int length = 1; length <= 80; ++length) {
        for (int sample = 0; sample < 20; ++sample) {
            QByteArray bytes(length, '\0');
            for (char& byte : bytes)
                byte = char(random.bounded(256));
            QCOMPARE(Base32::decode(Base32::encode(bytes)), std::optional<QByteArray>(bytes));
        }
    }
    // The empty byte string encodes to the empty text, which decodes to no value.
    QCOMPARE(Base32::decode(Base32::encode(QByteArray())), std::nullopt);
}

void TOTPTest::algorithmFromText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("algorithm"); // -1: no value

    QTest::newRow("SHA1") << "SHA1" << int(OTPAlgorithm::sha1);
    QTest::newRow("SHA256") << "SHA256" << int(OTPAlgorithm::sha256);
    QTest::newRow("SHA512") << "SHA512" << int(OTPAlgorithm::sha512);
    QTest::newRow("MD5") << "MD5" << int(OTPAlgorithm::md5);
    QTest::newRow("lower-case sha1 gives no value") << "sha1" << -1;
    QTest::newRow("the hyphenated SHA-1 gives no value") << "SHA-1" << -1;
    QTest::newRow("a trailing space gives no value") << "SHA1 " << -1;
    QTest::newRow("the empty text gives no value") << "" << -1;
}

void TOTPTest::algorithmFromText() {
    QFETCH(QString, text);
    QFETCH(int, algorithm);

    const std::optional<OTPAlgorithm> parsed = otpAlgorithmFromRawValue(text);
    // The marker -1 works only while the enum's own values, cast to int, are not negative.
    QCOMPARE(parsed.has_value(), algorithm >= 0);
    if (parsed) {
        QCOMPARE(int(*parsed), algorithm);
        // Converting back must give the same text, so the names written out are the ones that can
        // be read in.
        QCOMPARE(rawValue(*parsed), text);
    }
}

QTEST_GUILESS_MAIN(TOTPTest)
#include "TOTPTest.moc"
