/*
 * Checks authenticated encryption with AES-256-GCM, key derivation from a password and random
 * bytes. Published vectors pin the exact output of seal, and open must turn it back into the
 * plaintext when given the same key, nonce and associated data. A second group seals a short text,
 * alters one input and expects open to return no value. Each test builds its own inputs, so none
 * depends on another having run.
 */
#include "crypto/SealedBox.h"

#include "Thrown.h"

#include <QTest>

using namespace corvane;

namespace {

using corvane::testing::thrown;

// fromHex skips characters that are not hex digits, so a mistyped vector shows up as a failed
// comparison and not as an error here.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

} // namespace

class SealedBoxTest : public QObject {
    Q_OBJECT

private slots:
    // Known answers of AES-256-GCM (test cases 13, 14 and 16 of McGrew and Viega's GCM paper): the
    // files sealed before keep opening, and other programs can open ours.
    void sealsAsTheStandardSays_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("nonce");
        QTest::addColumn<QByteArray>("additionalData");
        QTest::addColumn<QByteArray>("plaintext");
        QTest::addColumn<QByteArray>("sealed");
        const QByteArray zeroKey(32, '\0'), zeroNonce(12, '\0');
        QTest::newRow("nothing to seal gives the tag alone")
            << zeroKey << zeroNonce << QByteArray() << QByteArray() << hex("530f8afbc74536b9a963b4f1c4cb738b");
        // The result is 32 bytes: 16 of ciphertext, as long as the plaintext, followed by the
        // 16-byte tag.
        QTest::newRow("one block of zeros") << zeroKey << zeroNonce << QByteArray() << QByteArray(16, '\0')
                                            << hex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
        // The plaintext has 60 bytes, three full blocks and 12 bytes more, and is not padded: the
        // sealed form is 60 + 16 = 76 bytes. The 20 bytes of associated data affect the tag but
        // are not part of the output.
        QTest::newRow("a partial last block with associated data")
            << hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308")
            << hex("cafebabefacedbaddecaf888") << hex("feedfacedeadbeeffeedfacedeadbeefabaddad2")
            << hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
                   "b16aedf5aa0de657ba637b39")
            << hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
                   "c5f61e6393ba7a0abcc9f662"
                   "76fc6ece0f4e1768cddf8853bb2d551b");
    }

    void sealsAsTheStandardSays() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, nonce);
        QFETCH(QByteArray, additionalData);
        QFETCH(QByteArray, plaintext);
        QFETCH(QByteArray, sealed);
        // Both sides are turned into hex so that a failure prints readable text.
        QCOMPARE(SealedBox::seal(plaintext, key, nonce, additionalData).toHex(), sealed.toHex());
        QCOMPARE(SealedBox::open(sealed, key, nonce, additionalData), plaintext);
    }

    void anythingChangedDoesNotOpen_data() {
        // The number selects the case of the switch in the test below, so the two lists must stay
        // in step.
        QTest::addColumn<int>("what");
        QTest::newRow("a changed byte of the ciphertext") << 0;
        QTest::newRow("a changed byte of the tag") << 1;
        QTest::newRow("other associated data") << 2;
        QTest::newRow("another key") << 3;
        QTest::newRow("another nonce") << 4;
        QTest::newRow("a ciphertext cut short of a whole tag") << 5;
        QTest::newRow("a key of the wrong length") << 6;
    }

    void anythingChangedDoesNotOpen() {
        QFETCH(int, what);
        QByteArray key(32, 'k'), nonce(12, 'n'), additionalData("Corvane\n1");
        QByteArray sealed = SealedBox::seal("a secret", key, nonce, additionalData);
        // Opening the untouched box first shows that a later refusal comes from the one change
        // made.
        QCOMPARE(SealedBox::open(sealed, key, nonce, additionalData), QByteArray("a secret"));
        switch (what) {
        case 0:
            // Flipping a bit with XOR changes the byte whatever its value was.
            sealed[0] = char(sealed[0] ^ 1);
            break;
        case 1:
            // The tag sits at the end: 8 bytes of ciphertext and 16 of tag put its last byte at
            // index 23.
            sealed[sealed.size() - 1] = char(sealed[sealed.size() - 1] ^ 1);
            break;
        case 2:
            additionalData += '2';
            break;
        case 3:
            key[31] = 'K';
            break;
        case 4:
            nonce[0] = 'N';
            break;
        case 5:
            // Only 15 bytes remain, so subtracting the tag length would give a negative ciphertext
            // length; open has to check the size first.
            sealed = sealed.left(SealedBox::tagLength - 1);
            break;
        case 6:
            // With a key of 31 bytes open gives no value, whereas seal throws for a wrong key
            // length.
            key.chop(1);
            break;
        }
        QCOMPARE(SealedBox::open(sealed, key, nonce, additionalData), std::nullopt);
    }

    // Sixteen bytes would be a valid AES-128 key, but here only 32 are accepted, and seal reports
    // anything else by throwing CryptoError.
    void aKeyOfTheWrongLengthIsRefused() {
        QVERIFY(
            thrown<CryptoError>([&] { SealedBox::seal("a secret", QByteArray(16, 'k'), QByteArray(12, 'n'), {}); }));
    }

    void deriveKey() {
        // RFC 7914, section 11: PBKDF2-HMAC-SHA256 with P = "passwd", S = "salt", c = 1.
        const auto key = SealedBox::deriveKey("passwd", "salt", 1, 64);
        QVERIFY(key);
        QCOMPARE(key->toHex(), QByteArray("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                                          "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"));
        QVERIFY(!SealedBox::deriveKey("passwd", "salt", 0, 32));
        // 0x80000000 is 2147483648, one more than a signed 32-bit int can hold. Such an iteration
        // count gives no value, as zero does.
        QVERIFY(!SealedBox::deriveKey("passwd", "salt", 0x80000000u, 32));
    }

    void randomBytesDiffer() {
        const QByteArray first = SealedBox::randomBytes(16);
        QCOMPARE(first.size(), 16);
        // Two independent draws of 16 bytes match with a chance of 1 in 2^128, so equal results
        // would mean the generator repeats itself.
        QVERIFY(first != SealedBox::randomBytes(16));
    }
};

QTEST_GUILESS_MAIN(SealedBoxTest)
#include "SealedBoxTest.moc"
