/*
 * Checks the encrypted backup format from sealing to opening, including what must be refused and
 * with which error. A sealed file is JSON holding key derivation and cipher settings next to a
 * base64 ciphertext; inspect checks those members without a password, and open also derives the
 * key, decrypts and reads the accounts inside. Refusals come in layers: bad structure or limits
 * first, then a failed authentication, then contents that cannot be read. One helper builds files
 * directly with OpenSSL, so the format is checked against something other than the code that
 * writes it.
 */
#include "formats/EncryptedBackup.h"
#include "accounts/AccountStore.h"

#include "Thrown.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>

#include <functional>
#include <optional>
#include <sys/stat.h>

using namespace corvane;

// Makes the error type known to Qt's meta-type system, which carries the values of test table
// columns. The macro has to stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(EncryptedBackupError)

namespace {

using corvane::testing::thrown;

using Entries = QList<ImportEntry>;
using Mutation = std::function<void(QJsonObject&)>;

// The lowest count a reader accepts keeps the tests fast.
constexpr uint32_t fast = EncryptedBackup::minimumIterations;

const QString password = QStringLiteral("correct horse");
const QString alice = QStringLiteral("otpauth://totp/Acme:alice?secret=JBFHX9CSUMMI2IFV&issuer=Acme");
const QString bob = QStringLiteral("otpauth://totp/bob?secret=GEZDGNBVGY3TQOJQ&digits=8");

// The names differ from the labels in the links, so a test notices if a name were taken from the
// URL instead. The check mark makes sure text outside ASCII survives the round trip.
QList<Account> someAccounts() {
    return {{QUuid::createUuid(), "Mail", alice}, {QUuid::createUuid(), "Bank ✓", bob}};
}

// Text that does not parse gives an empty object rather than an error, so use it only on files
// known to be valid JSON.
QJsonObject json(const QByteArray& bytes) {
    return QJsonDocument::fromJson(bytes).object();
}
QByteArray bytes(const QJsonObject& object) {
    return QJsonDocument(object).toJson();
}

// toObject returns a copy, so changing the inner object alone would leave the file as it was; it
// has to be stored back under its group.
void setMember(QJsonObject& file, const QString& group, const QString& key, const QJsonValue& value) {
    QJsonObject inner = file[group].toObject();
    inner[key] = value;
    file[group] = inner;
}

// A missing group or key gives an undefined value instead of failing.
QJsonValue member(const QJsonObject& file, const char* group, const char* key) {
    return file.value(QLatin1String(group)).toObject().value(QLatin1String(key));
}

// The length counts decoded bytes, not characters: 16 bytes become 24 characters of base64. The
// limits in the format are on the bytes.
QString base64OfLength(int length) {
    return QString::fromLatin1(QByteArray(length, '\x5A').toBase64());
}

// A file built with nothing but OpenSSL and the documented layout, to pin the AAD and key derivation.
// With additionalData given, the cipher authenticates that instead of the members' AAD.
QByteArray independentlySealed(const QByteArray& plaintext, const QByteArray& passwordBytes,
                               const std::optional<QByteArray>& additionalData = std::nullopt) {
    // Fixed values make the file reproducible. theAdditionalDataCoversEachMember_data rebuilds the
    // same salt text, so change both places together.
    const QByteArray salt(16, '\x11');
    const QByteArray nonce(12, '\x22');
    const QString saltText = QString::fromLatin1(salt.toBase64());
    unsigned char key[32];
    // The 32 bytes derived here are the whole AES-256 key. The iteration count must equal the one
    // written to the file below, or a reader would derive a different key.
    PKCS5_PBKDF2_HMAC(passwordBytes.constData(), int(passwordBytes.size()),
                      reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()), int(fast),
                      EVP_sha256(), 32, key);
    // Joins format, version, derivation name, iterations, salt and cipher name with line feeds,
    // with none at the end. The salt goes in as its base64 text, not as raw bytes. The nonce is
    // left out, since GCM's tag depends on it anyway.
    const QByteArray aad =
        additionalData.value_or(QStringLiteral("Corvane encrypted backup\n1\nPBKDF2-HMAC-SHA256\n%1\n%2\nAES-256-GCM")
                                    .arg(fast)
                                    .arg(saltText)
                                    .toUtf8());
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // Sixteen extra bytes leave room for the tag behind the ciphertext.
    QByteArray out(plaintext.size() + 16, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int length = 0, tail = 0;
    // No nonce length is set, because 12 bytes is OpenSSL's default for GCM.
    EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key,
                       reinterpret_cast<const unsigned char*>(nonce.constData()));
    // A null output pointer marks the input as additional data, which must be supplied before any
    // plaintext. The length it reports is overwritten by the next call.
    EVP_EncryptUpdate(context, nullptr, &length, reinterpret_cast<const unsigned char*>(aad.constData()),
                      int(aad.size()));
    EVP_EncryptUpdate(context, o, &length, reinterpret_cast<const unsigned char*>(plaintext.constData()),
                      int(plaintext.size()));
    // GCM writes no further bytes here, but this call completes the tag, so it must come before
    // the tag is fetched.
    EVP_EncryptFinal_ex(context, o + length, &tail);
    // Puts the tag directly behind the ciphertext; the format stores both together in the one
    // ciphertext member.
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, o + length + tail);
    EVP_CIPHER_CTX_free(context);
    // The unknown member at the end must be ignored by a reader. The iteration count is cast to
    // qint64 because QJsonValue has no constructor for an unsigned 32-bit number and the choice
    // would be ambiguous.
    return bytes(QJsonObject{
        {"format", "Corvane encrypted backup"},
        {"version", 1},
        {"kdf", QJsonObject{{"name", "PBKDF2-HMAC-SHA256"}, {"iterations", qint64(fast)}, {"salt", saltText}}},
        {"cipher", QJsonObject{{"name", "AES-256-GCM"}, {"nonce", QString::fromLatin1(nonce.toBase64())}}},
        {"ciphertext", QString::fromLatin1(out.toBase64())},
        {"someday", "ignored"},
    });
}

} // namespace

// Qt Test calls each private slot as a test, and a slot ending in _data fills the table for the
// slot it is named after. The expensive part is key derivation, so nearly all files here are
// sealed with the lowest accepted count.
class EncryptedBackupTest : public QObject {
    Q_OBJECT

private slots:
    void sealThenOpen() {
        const QByteArray first = EncryptedBackup::seal(someAccounts(), password, fast);
        const QByteArray second = EncryptedBackup::seal(someAccounts(), password, fast);
        // The same accounts and password must still give a new salt and a new nonce each time.
        // Repeating a nonce under the same key would break GCM's protection.
        QVERIFY(first != second);
        QVERIFY(member(json(first), "kdf", "salt") != member(json(second), "kdf", "salt"));
        QVERIFY(member(json(first), "cipher", "nonce") != member(json(second), "cipher", "nonce"));
        for (const QByteArray& file : {first, second}) {
            // Returns normally for a good file; an exception here would fail the test.
            EncryptedBackup::inspect(file);
            const EncryptedBackup::Opened opened = EncryptedBackup::open(file, password);
            QCOMPARE(opened.entries, (Entries{{"Mail", alice}, {"Bank ✓", bob}}));
            QCOMPARE(opened.invalid, 0);
        }
    }

    void anEmptyListSealsAndOpensEmpty() {
        // The list type is spelled out because seal also accepts a ready payload as bytes, and
        // bare braces could mean either.
        const EncryptedBackup::Opened opened =
            EncryptedBackup::open(EncryptedBackup::seal(QList<Account>{}, password, fast), password);
        QCOMPARE(opened, EncryptedBackup::Opened{});
    }

    void theFileIsSortedPrettyJSON() {
        // The iteration count is left to its default here, which the check below pins at 600,000.
        const QByteArray file = EncryptedBackup::seal(someAccounts(), password);
        const QString text = QString::fromUtf8(file);
        QVERIFY(text.contains(QLatin1Char('\n')));
        // The quotes are part of the search, so looking for "cipher" cannot match the start of
        // "ciphertext".
        const QStringList order{"\"cipher\"", "\"ciphertext\"", "\"format\"", "\"kdf\"", "\"version\""};
        for (qsizetype i = 1; i < order.size(); ++i)
            QVERIFY2(text.indexOf(order[i - 1]) < text.indexOf(order[i]), qPrintable(order[i]));
        // Both inner objects have a "name" member. Searching for it together with the start of its
        // value picks the one that belongs to the key derivation.
        QVERIFY(text.indexOf("\"iterations\"") < text.indexOf("\"name\": \"PBKDF2") &&
                text.indexOf("\"name\": \"PBKDF2") < text.indexOf("\"salt\""));

        const QJsonObject object = json(file);
        QCOMPARE(object["format"].toString(), QStringLiteral("Corvane encrypted backup"));
        QCOMPARE(object["version"].toInt(), 1);
        QCOMPARE(member(object, "kdf", "name").toString(), QStringLiteral("PBKDF2-HMAC-SHA256"));
        QCOMPARE(member(object, "kdf", "iterations").toInteger(), qint64(600000));
        QCOMPARE(QByteArray::fromBase64(member(object, "kdf", "salt").toString().toLatin1()).size(), 16);
        QCOMPARE(member(object, "cipher", "name").toString(), QStringLiteral("AES-256-GCM"));
        QCOMPARE(QByteArray::fromBase64(member(object, "cipher", "nonce").toString().toLatin1()).size(), 12);
        // The base64 text must be one unbroken string, even though the JSON around it is spread
        // over lines.
        QVERIFY(!object["ciphertext"].toString().contains(QLatin1Char('\n')));
    }

    void aFileFromAnotherEncoderOpens() {
        // The members stand in another order than the writer's sorted one, and two are unknown. A
        // reader must find members by name and pass over the ones it does not know.
        const QByteArray payload = "{\"version\":1,\"accounts\":[{\"url\":\"" + alice.toUtf8() +
                                   "\",\"name\":\"Mail\",\"extra\":true}],\"comment\":\"ignored\"}";
        const QByteArray file = independentlySealed(payload, password.toUtf8());
        QCOMPARE(EncryptedBackup::open(file, password).entries, (Entries{{"Mail", alice}}));
    }

    void passwordLength_data() {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("seven letters are too short") << QStringLiteral("abcdefg") << false;
        QTest::newRow("eight letters are enough") << QStringLiteral("abcdefgh") << true;
        QTest::newRow("eight emoji count as eight characters") << QStringLiteral("😀😀😀😀😀😀😀😀") << true;
        // One family is three emoji held together by two joiners, or 8 UTF-16 units. Seven of them
        // make 56 units but only seven visible characters, so counting units or code points would
        // wrongly accept the password.
        QTest::newRow("seven family emoji joined by ZWJ count as seven")
            << QStringLiteral("👨‍👩‍👧").repeated(7) << false;
        // Eight code points, but the accent belongs to the last letter, which leaves seven
        // characters.
        QTest::newRow("a letter with a combining accent counts once") << QStringLiteral("abcdefe\u0301") << false;
        QTest::newRow("an empty password is too short") << QString() << false;
    }

    void passwordLength() {
        QFETCH(QString, candidate);
        QFETCH(bool, accepted);
        if (accepted) {
            // An accepted password is also used to open the file, so the test covers more than the
            // length check.
            const QByteArray file = EncryptedBackup::seal(someAccounts(), candidate, fast);
            QCOMPARE(EncryptedBackup::open(file, candidate).entries.size(), 2);
        } else {
            QCOMPARE(thrown<EncryptedBackupError>([&] { EncryptedBackup::seal(someAccounts(), candidate, fast); }),
                     EncryptedBackupError::passwordTooShort());
        }
    }

    void aDecomposedPasswordOpensAPrecomposedSeal() {
        // The same words in two Unicode spellings: 10 UTF-16 units with ready-made accented
        // letters, 12 with separate accents. Systems differ in which form they type, so both must
        // lead to the same key.
        const QString precomposed = QStringLiteral("caf\u00e9 cr\u00e8me");
        const QString decomposed = QStringLiteral("cafe\u0301 cre\u0300me");
        // QString compares code units without normalising, so this confirms that the two literals
        // really differ.
        QVERIFY(precomposed != decomposed);
        const QByteArray file = EncryptedBackup::seal(someAccounts(), precomposed, fast);
        QCOMPARE(EncryptedBackup::open(file, decomposed).entries.size(), 2);
        // Tried in the other direction too, because the password has to be normalised both when
        // sealing and when opening.
        const QByteArray other = EncryptedBackup::seal(someAccounts(), decomposed, fast);
        QCOMPARE(EncryptedBackup::open(other, precomposed).entries.size(), 2);
    }

    void parsingRefuses_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<EncryptedBackupError>("expected");

        const QJsonObject good = json(EncryptedBackup::seal(someAccounts(), password, fast));
        // Each change works on a copy of one valid file, so a row differs from a good backup only
        // in what its name says.
        const auto mutated = [&](const Mutation& change) {
            QJsonObject copy = good;
            change(copy);
            return bytes(copy);
        };

        // The version is judged before the other members are looked for. A later format may have
        // different members, and the user should hear that it is newer, not that it is no backup.
        QTest::newRow("version 2 is newer even with every other member missing")
            << QByteArray("{\"format\":\"Corvane encrypted backup\",\"version\":2}")
            << EncryptedBackupError::newerVersion(2);
        QTest::newRow("version 0 is not a backup")
            << mutated([](QJsonObject& f) { f["version"] = 0; }) << EncryptedBackupError::notABackup();
        QTest::newRow("a fractional version is not a backup")
            << mutated([](QJsonObject& f) { f["version"] = 1.5; }) << EncryptedBackupError::notABackup();
        QTest::newRow("a version written as text is not a backup")
            << mutated([](QJsonObject& f) { f["version"] = "1"; }) << EncryptedBackupError::notABackup();
        QTest::newRow("the format name is compared case-sensitively")
            << mutated([](QJsonObject& f) { f["format"] = "corvane encrypted backup"; })
            << EncryptedBackupError::notABackup();
        QTest::newRow("text that is not JSON")
            << QByteArray("otpauth://totp/x?secret=AAAA") << EncryptedBackupError::notABackup();
        QTest::newRow("a JSON array") << QByteArray("[1,2]") << EncryptedBackupError::notABackup();
        QTest::newRow("an empty file") << QByteArray() << EncryptedBackupError::notABackup();
        QTest::newRow("a missing cipher member")
            << mutated([](QJsonObject& f) { f.remove("cipher"); }) << EncryptedBackupError::notABackup();
        // A member of the wrong type means the file is no backup. A member of the right type with
        // an unacceptable value gives invalidParameters in the rows further down.
        QTest::newRow("a salt that is a number")
            << mutated([](QJsonObject& f) { setMember(f, "kdf", "salt", 7); }) << EncryptedBackupError::notABackup();
        QTest::newRow("fractional iterations")
            << mutated([](QJsonObject& f) { setMember(f, "kdf", "iterations", 100000.5); })
            << EncryptedBackupError::notABackup();
        QTest::newRow("another key derivation is named in the error")
            << mutated([](QJsonObject& f) { setMember(f, "kdf", "name", "scrypt"); })
            << EncryptedBackupError::unsupportedAlgorithm("scrypt");
        QTest::newRow("another cipher is named in the error")
            << mutated([](QJsonObject& f) { setMember(f, "cipher", "name", "ChaCha20-Poly1305"); })
            << EncryptedBackupError::unsupportedAlgorithm("ChaCha20-Poly1305");
        // Fixes the order of the checks: the key derivation name comes before the cipher name.
        QTest::newRow("with both names wrong the key derivation is reported") << mutated([](QJsonObject& f) {
            setMember(f, "kdf", "name", "argon2id");
            setMember(f, "cipher", "name", "AES-128-CBC");
        }) << EncryptedBackupError::unsupportedAlgorithm("argon2id");
        // One below the lowest accepted count; the next row is one above the highest.
        // theLimitsThemselvesAreAccepted covers the upper limit itself.
        QTest::newRow("99,999 iterations") << mutated([](QJsonObject& f) { setMember(f, "kdf", "iterations", 99999); })
                                           << EncryptedBackupError::invalidParameters();
        QTest::newRow("10,000,001 iterations")
            << mutated([](QJsonObject& f) { setMember(f, "kdf", "iterations", 10000001); })
            << EncryptedBackupError::invalidParameters();
        QTest::newRow("a 15-byte salt") << mutated([](QJsonObject& f) {
            setMember(f, "kdf", "salt", base64OfLength(15));
        }) << EncryptedBackupError::invalidParameters();
        // The salt is text, as it should be, so the structure is fine and only its value is
        // refused.
        QTest::newRow("a salt that is not base64")
            << mutated([](QJsonObject& f) { setMember(f, "kdf", "salt", "!!!!AAAAAAAAAAAAAAAAAAAA"); })
            << EncryptedBackupError::invalidParameters();
        // The nonce must be exactly 12 bytes, so it is tried one shorter and one longer. The salt,
        // by contrast, may have a range of lengths.
        QTest::newRow("an 11-byte nonce")
            << mutated([](QJsonObject& f) { setMember(f, "cipher", "nonce", base64OfLength(11)); })
            << EncryptedBackupError::invalidParameters();
        QTest::newRow("a 13-byte nonce") << mutated([](QJsonObject& f) {
            setMember(f, "cipher", "nonce", base64OfLength(13));
        }) << EncryptedBackupError::invalidParameters();
        // The tag alone takes 16 bytes, so anything shorter cannot be a sealed payload.
        QTest::newRow("a 15-byte ciphertext") << mutated([](QJsonObject& f) { f["ciphertext"] = base64OfLength(15); })
                                              << EncryptedBackupError::invalidParameters();
    }

    void parsingRefuses() {
        QFETCH(QByteArray, file);
        QFETCH(EncryptedBackupError, expected);
        // Both calls must report the same error. The password given to open is the right one, so
        // the refusal can only come from the file itself.
        QCOMPARE(thrown<EncryptedBackupError>([&] { EncryptedBackup::inspect(file); }), expected);
        QCOMPARE(thrown<EncryptedBackupError>([&] { EncryptedBackup::open(file, password); }), expected);
    }

    void theLimitsThemselvesAreAccepted() {
        QJsonObject file = json(EncryptedBackup::seal(someAccounts(), password, fast));
        // Ten million iterations, a 64-byte salt and a ciphertext of just the tag are all still
        // allowed. Only inspect is called: it takes no password, so it has no key to derive,
        // whereas open would have to run all those iterations.
        setMember(file, "kdf", "iterations", 10000000);
        setMember(file, "kdf", "salt", base64OfLength(64));
        file["ciphertext"] = base64OfLength(16);
        EncryptedBackup::inspect(bytes(file));
    }

    void tamperingFailsToOpen_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("attempt");

        const QByteArray sealed = EncryptedBackup::seal(someAccounts(), password, fast);
        const QJsonObject good = json(sealed);
        const auto mutated = [&](const Mutation& change) {
            QJsonObject copy = good;
            change(copy);
            return bytes(copy);
        };
        // Flips the lowest bit of one decoded byte and encodes the result again. The text stays
        // valid base64 of the same length, so the change gets past inspect and has to be caught by
        // the tag.
        const auto flipped = [](const QString& base64, int index) {
            QByteArray raw = QByteArray::fromBase64(base64.toLatin1());
            raw[index] = char(raw[index] ^ 0x01);
            return QString::fromLatin1(raw.toBase64());
        };

        QTest::newRow("a wrong password") << sealed << QStringLiteral("incorrect horse");
        // When opening, a password that is too short is simply a wrong one; passwordTooShort
        // belongs to sealing.
        QTest::newRow("an empty password") << sealed << QString();
        // One more iteration gives another key and another additional data text, and either is
        // enough to make the tag fail.
        QTest::newRow("a changed iteration count within the limits")
            << mutated([](QJsonObject& f) { setMember(f, "kdf", "iterations", qint64(fast) + 1); }) << password;
        QTest::newRow("another valid salt")
            << mutated([](QJsonObject& f) { setMember(f, "kdf", "salt", base64OfLength(16)); }) << password;
        // Adds a zero byte, giving 17 bytes. That is an allowed length, so inspect accepts it and
        // only decryption can notice.
        QTest::newRow("the same salt bytes with a longer salt") << mutated([&](QJsonObject& f) {
            const QByteArray salt = QByteArray::fromBase64(member(good, "kdf", "salt").toString().toLatin1());
            setMember(f, "kdf", "salt", QString::fromLatin1((salt + '\0').toBase64()));
        }) << password;
        // The nonce is not part of the additional data, but GCM computes the tag from it, so a
        // changed nonce is still detected.
        QTest::newRow("another nonce") << mutated([&](QJsonObject& f) {
            setMember(f, "cipher", "nonce", flipped(member(good, "cipher", "nonce").toString(), 0));
        }) << password;
        QTest::newRow("a flipped ciphertext bit")
            << mutated([&](QJsonObject& f) { f["ciphertext"] = flipped(good["ciphertext"].toString(), 3); })
            << password;
        // The tag is the last 16 bytes of the decoded member, so its final byte is sure to belong
        // to the tag and not to the encrypted accounts.
        QTest::newRow("a flipped tag bit") << mutated([&](QJsonObject& f) {
            const int last = int(QByteArray::fromBase64(good["ciphertext"].toString().toLatin1()).size()) - 1;
            f["ciphertext"] = flipped(good["ciphertext"].toString(), last);
        }) << password;
        // Sixteen bytes is the least that inspect accepts: an empty ciphertext followed by a tag,
        // which does not match here.
        QTest::newRow("the tag alone") << mutated([](QJsonObject& f) { f["ciphertext"] = base64OfLength(16); })
                                       << password;
    }

    void tamperingFailsToOpen() {
        QFETCH(QByteArray, file);
        QFETCH(QString, attempt);
        // Has to succeed first. It shows that the file is well formed, so the error below comes
        // from decryption and not from an earlier check.
        EncryptedBackup::inspect(file);
        QCOMPARE(thrown<EncryptedBackupError>([&] { EncryptedBackup::open(file, attempt); }),
                 EncryptedBackupError::wrongPasswordOrDamaged());
    }

    void theAdditionalDataCoversEachMember_data() {
        QTest::addColumn<QString>("aad");
        // Must equal the salt text that independentlySealed writes. If the two drifted apart, each
        // row would still fail to open, but because of the salt and not because of the field it is
        // meant to test.
        const QString salt = QString::fromLatin1(QByteArray(16, '\x11').toBase64());
        const QString n = QString::number(fast);
        // Each row alters one part of the text and keeps the iteration count and salt as the file
        // has them. The key is then the right one, and only the additional data can cause the
        // failure.
        QTest::newRow("another format") << "Corvane encrypted backup!\n1\nPBKDF2-HMAC-SHA256\n" + n + "\n" + salt +
                                               "\nAES-256-GCM";
        QTest::newRow("another version") << "Corvane encrypted backup\n2\nPBKDF2-HMAC-SHA256\n" + n + "\n" + salt +
                                                "\nAES-256-GCM";
        QTest::newRow("another kdf name")
            << "Corvane encrypted backup\n1\nPBKDF2-HMAC-SHA512\n" + n + "\n" + salt + "\nAES-256-GCM";
        QTest::newRow("another cipher name")
            << "Corvane encrypted backup\n1\nPBKDF2-HMAC-SHA256\n" + n + "\n" + salt + "\nAES-128-GCM";
        // Pins the end of the text: a single extra line feed is enough to make the tag fail.
        QTest::newRow("a trailing line feed")
            << "Corvane encrypted backup\n1\nPBKDF2-HMAC-SHA256\n" + n + "\n" + salt + "\nAES-256-GCM\n";
    }

    // Sealed under a different AAD than the file's members give: opening must fail. With the
    // exact AAD it opens (aFileFromAnotherEncoderOpens).
    void theAdditionalDataCoversEachMember() {
        QFETCH(QString, aad);
        // The payload is a valid empty list, so if decryption went through, open would succeed and
        // no error would be thrown.
        const QByteArray file = independentlySealed("{\"version\":1,\"accounts\":[]}", password.toUtf8(), aad.toUtf8());
        QCOMPARE(thrown<EncryptedBackupError>([&] { EncryptedBackup::open(file, password); }),
                 EncryptedBackupError::wrongPasswordOrDamaged());
    }

    void payloadEntriesAreCheckedOneByOne() {
        // The first and last entries are usable. The second has a name of only white space, the
        // third is a web link and the fourth an HOTP link, which makes the three counted as
        // invalid.
        const QJsonArray accounts{
            QJsonObject{{"name", "  Mail \n"}, {"url", alice}},
            QJsonObject{{"name", " \t"}, {"url", bob}},
            QJsonObject{{"name", "Web"}, {"url", "https://example.com"}},
            QJsonObject{{"name", "Hotp"}, {"url", "otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV"}},
            QJsonObject{{"name", "Mail"}, {"url", " " + bob}},
        };
        // Version 7 in the payload is accepted, unlike an unknown version of the file around it.
        const QByteArray payload = QJsonDocument(QJsonObject{{"accounts", accounts}, {"version", 7}}).toJson();
        // Sealing ready-made bytes lets the test store entries just as written, including ones
        // that should be rejected on opening.
        const EncryptedBackup::Opened opened =
            EncryptedBackup::open(EncryptedBackup::seal(payload, password, fast), password);
        // Duplicate names stay; the URL is passed on untouched.
        QCOMPARE(opened.entries, (Entries{{"Mail", alice}, {"Mail", " " + bob}}));
        QCOMPARE(opened.invalid, 3);
    }

    // A wrong structure makes the whole payload unreadable, even if it concerns a single entry.
    // That differs from an entry with a blank name or unusable URL, which is only counted while
    // the rest is kept.
    void unreadableContents_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("a payload that is not JSON") << QByteArray("hello");
        QTest::newRow("a payload without a version") << QByteArray("{\"accounts\":[]}");
        QTest::newRow("a payload whose accounts are not an array") << QByteArray("{\"version\":1,\"accounts\":{}}");
        QTest::newRow("an entry whose name is a number")
            << QByteArray("{\"version\":1,\"accounts\":[{\"name\":1,\"url\":\"otpauth://totp/x?secret=AAAA\"}]}");
        QTest::newRow("an entry without a URL") << QByteArray("{\"version\":1,\"accounts\":[{\"name\":\"x\"}]}");
        QTest::newRow("an entry that is a string") << QByteArray("{\"version\":1,\"accounts\":[\"x\"]}");
    }

    void unreadableContents() {
        QFETCH(QByteArray, payload);
        // Sealing does not look into the payload, so even plain text is encrypted without
        // complaint and the fault shows only on opening.
        const QByteArray file = EncryptedBackup::seal(payload, password, fast);
        // The password is right and the tag matches, so the error must be the one for contents and
        // not the one for a wrong password.
        QCOMPARE(thrown<EncryptedBackupError>([&] { EncryptedBackup::open(file, password); }),
                 EncryptedBackupError::unreadableContents());
    }

    void sealingWithoutIterationsIsRefused() {
        // Accounts and password are valid, so the count of zero is the only reason left to refuse.
        QCOMPARE(thrown<EncryptedBackupError>([&] { EncryptedBackup::seal(someAccounts(), password, 0); }),
                 EncryptedBackupError::invalidParameters());
    }

    void descriptions() {
        QCOMPARE(EncryptedBackupError::newerVersion(5).description(),
                 QStringLiteral("这份备份由更新版本的 Corvane 创建，请先升级再导入。"));
        QCOMPARE(EncryptedBackupError::unsupportedAlgorithm("scrypt").description(),
                 QStringLiteral("备份使用了不支持的算法 scrypt。"));
        QCOMPARE(EncryptedBackupError::passwordTooShort().description(), QStringLiteral("密码至少需要 8 个字符。"));
        // Equality includes the version an error carries, not just its kind. The tables above
        // depend on this when they compare a whole error with the expected one.
        QVERIFY(!(EncryptedBackupError::newerVersion(2) == EncryptedBackupError::newerVersion(3)));
    }

    void writeIsPrivate() {
        QTemporaryDir directory;
        const QString path = directory.filePath("Corvane.cvbackup");
        const QByteArray file = EncryptedBackup::seal(someAccounts(), password, fast);
        EncryptedBackup::write(file, path);
        // The keyword struct is needed because stat is also the name of the function called below.
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask removes the file type bits and leaves the permissions, which must allow the
        // owner alone to read and write.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // The bytes on disk must be exactly the sealed ones, with nothing added or converted on
        // the way.
        QCOMPARE(written.readAll(), file);
    }
};

// Runs with a QCoreApplication only, so no display is needed. The moc output is included
// afterwards because it needs the class definition above.
QTEST_GUILESS_MAIN(EncryptedBackupTest)
#include "EncryptedBackupTest.moc"
