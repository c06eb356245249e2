/*
 * Seals a list of accounts under a password into an indented JSON file and opens such a file
 * again. Sealing builds a compact JSON payload, derives a key from the password and a fresh salt,
 * and encrypts with a fresh nonce, binding the format, version and algorithm settings as
 * additional data. Opening goes the other way: parse checks the fields, the key is derived again,
 * the same additional data is rebuilt, and decodePayload sorts the decrypted entries into usable
 * and invalid. Problems found here are thrown as EncryptedBackupError, whose kind tells the caller
 * whether another password is worth trying.
 */
#include "formats/EncryptedBackup.h"

#include "accounts/AccountStore.h"
#include "accounts/OTPAuthURL.h"
#include "storage/FileStorage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <cmath>

namespace corvane {

QString EncryptedBackupError::description() const {
    switch (m_kind) {
    case Kind::newerVersion:
        return tr("这份备份由更新版本的 Corvane 创建，请先升级再导入。");
    case Kind::unsupportedAlgorithm:
        return tr("备份使用了不支持的算法 %1。").arg(m_algorithm);
    case Kind::notABackup:
        return tr("这不是 Corvane 的加密备份文件。");
    case Kind::invalidParameters:
        return tr("备份文件的参数不合法，文件可能已损坏。");
    case Kind::passwordTooShort:
        return tr("密码至少需要 %1 个字符。").arg(EncryptedBackup::minimumPasswordLength);
    // One text for both causes, because a failed decryption does not tell a wrong password from
    // altered bytes.
    case Kind::wrongPasswordOrDamaged:
        return tr("密码不对，或者文件已损坏。");
    case Kind::unreadableContents:
        return tr("备份已解密，但里面的内容无法识别。");
    }
    return {};
}

namespace {

// The members of the file that the cipher authenticates, as they stand in the file.
struct Header {
    QString format;
    int64_t version = 0;
    QString kdfName;
    int64_t iterations = 0;
    QString salt;
    QString cipherName;
    QString nonce;
    QString ciphertext;

    // Sealing and opening must build identical bytes, or decryption fails; changing the order, the
    // separator or the number format would make existing backups unreadable. Numbers are written
    // in decimal and the salt as its base64 text. The nonce is left out because the cipher
    // receives it as its own argument, and the ciphertext because it is the result.
    QByteArray additionalData() const {
        return QStringList{format, QString::number(version), kdfName, QString::number(iterations), salt, cipherName}
            .join(QLatin1Char('\n'))
            .toUtf8();
    }
};

// The header keeps the text as read, for the additional data; the byte arrays beside it are the
// decoded forms the cipher and key derivation use.
struct Parsed {
    Header header;
    QByteArray salt;
    QByteArray nonce;
    QByteArray ciphertext; // with the tag at its end
};

// An integral JSON number that fits 64 bits; fractions and other types are not integers.
std::optional<int64_t> integer(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The limit lies just under 2^63, about 9.22e18, so what passes fits int64_t. 3.0 passes as 3,
    // while 1.5 is refused.
    if (!std::isfinite(number) || std::floor(number) != number || std::fabs(number) >= 9.2e18)
        return std::nullopt;
    return value.toInteger();
}

std::optional<QString> string(const QJsonValue& value) {
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// Standard alphabet, padding required, nothing else allowed.
std::optional<QByteArray> strictBase64(const QString& text) {
    // Padded base64 comes in groups of four: "QUI=" passes and decodes to two bytes, "QUI" is
    // refused. Empty text passes and gives no bytes, so parse checks the lengths itself.
    if (text.size() % 4 != 0)
        return std::nullopt;
    for (const QChar c : text) {
        // Checked before toLatin1, which cannot represent every QChar.
        if (c.unicode() > 0x7F)
            return std::nullopt;
    }
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

// Checks everything that can be known without the password and throws at the first failure. The
// order decides which error the user sees: first whether this is a backup at all, then its
// version, its algorithms, and last the values of its parameters.
Parsed parse(const QByteArray& data) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw EncryptedBackupError::notABackup();
    const QJsonObject top = document.object();
    const auto version = integer(top.value(QLatin1String("version")));
    if (string(top.value(QLatin1String("format"))) != QLatin1String(EncryptedBackup::formatName) || !version ||
        *version < 1)
        throw EncryptedBackupError::notABackup();
    // Tested before the other members are looked at, so a newer file with a different layout is
    // reported as newer and not as something else.
    if (*version > EncryptedBackup::version)
        throw EncryptedBackupError::newerVersion(*version);

    const QJsonValue kdf = top.value(QLatin1String("kdf"));
    const QJsonValue cipher = top.value(QLatin1String("cipher"));
    if (!kdf.isObject() || !cipher.isObject())
        throw EncryptedBackupError::notABackup();
    const auto kdfName = string(kdf[QLatin1String("name")]);
    const auto iterations = integer(kdf[QLatin1String("iterations")]);
    const auto salt = string(kdf[QLatin1String("salt")]);
    const auto cipherName = string(cipher[QLatin1String("name")]);
    const auto nonce = string(cipher[QLatin1String("nonce")]);
    const auto ciphertext = string(top.value(QLatin1String("ciphertext")));
    // A missing member and one of the wrong JSON type both end up empty here and are treated
    // alike.
    if (!kdfName || !iterations || !salt || !cipherName || !nonce || !ciphertext)
        throw EncryptedBackupError::notABackup();

    // Names come before values, since the limits below apply only to these algorithms.
    if (*kdfName != QLatin1String(EncryptedBackup::kdfName))
        throw EncryptedBackupError::unsupportedAlgorithm(*kdfName);
    if (*cipherName != QLatin1String(EncryptedBackup::cipherName))
        throw EncryptedBackupError::unsupportedAlgorithm(*cipherName);

    // The count comes from the file and sets the cost of key derivation, so it is bounded before
    // any derivation starts.
    if (*iterations < EncryptedBackup::minimumIterations || *iterations > EncryptedBackup::maximumIterations)
        throw EncryptedBackupError::invalidParameters();
    const auto saltBytes = strictBase64(*salt);
    // A longer salt is accepted, but the nonce must have its exact length. The ciphertext must at
    // least hold the tag; with nothing more it is an empty plaintext.
    if (!saltBytes || saltBytes->size() < EncryptedBackup::saltLength)
        throw EncryptedBackupError::invalidParameters();
    const auto nonceBytes = strictBase64(*nonce);
    if (!nonceBytes || nonceBytes->size() != EncryptedBackup::nonceLength)
        throw EncryptedBackupError::invalidParameters();
    const auto ciphertextBytes = strictBase64(*ciphertext);
    if (!ciphertextBytes || ciphertextBytes->size() < EncryptedBackup::tagLength)
        throw EncryptedBackupError::invalidParameters();

    return {Header{QLatin1String(EncryptedBackup::formatName), *version, *kdfName, *iterations, *salt, *cipherName,
                   *nonce, *ciphertext},
            *saltBytes, *nonceBytes, *ciphertextBytes};
}

} // namespace

// Works in two passes. A payload of the wrong shape throws and yields nothing, whereas a
// well-formed entry with an empty name or a bad URL is only counted. With three entries, one of
// them with a blank name, the result is two entries and invalid at 1.
EncryptedBackup::Opened EncryptedBackup::decodePayload(const QByteArray& plaintext) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(plaintext, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw EncryptedBackupError::unreadableContents();
    const QJsonObject payload = document.object();
    const QJsonValue accounts = payload.value(QLatin1String("accounts"));
    if (!integer(payload.value(QLatin1String("version"))) || !accounts.isArray())
        throw EncryptedBackupError::unreadableContents();

    QList<ImportEntry> given;
    for (const QJsonValue& entry : accounts.toArray()) {
        const auto name = string(entry[QLatin1String("name")]);
        const auto url = string(entry[QLatin1String("url")]);
        // Indexing a value that is not an object gives an undefined value, so the lookups above
        // are harmless before this check.
        if (!entry.isObject() || !name || !url)
            throw EncryptedBackupError::unreadableContents();
        given.append({*name, *url});
    }

    Opened opened;
    for (const auto& [name, url] : given) {
        const QString trimmed = name.trimmed();
        bool usable = !trimmed.isEmpty();
        if (usable) {
            try {
                // Called only for its exception; the entry keeps the URL text as it was stored.
                OTPAuthURL::parse(url);
            } catch (const OTPAuthURLError&) {
                usable = false;
            }
        }
        if (usable)
            opened.entries.append({trimmed, url});
        else
            ++opened.invalid;
    }
    return opened;
}

// Counts grapheme clusters, not UTF-16 units: "e" followed by a combining accent is one. The
// finder returns -1 past the end, which stops the loop, so an empty password counts 0.
qsizetype EncryptedBackup::passwordLength(const QString& password) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, password);
    qsizetype clusters = 0;
    while (finder.toNextBoundary() > 0)
        ++clusters;
    return clusters;
}

// The same character can be typed as one code point or as a letter plus an accent. Normalizing to
// form C gives both the same bytes and so the same key. Sealing and opening must both go through
// here.
QByteArray EncryptedBackup::passwordBytes(const QString& password) {
    return password.normalized(QString::NormalizationForm_C).toUtf8();
}

QByteArray EncryptedBackup::seal(const QByteArray& payload, const QString& password, uint32_t iterationCount) {
    if (passwordLength(password) < minimumPasswordLength)
        throw EncryptedBackupError::passwordTooShort();
    // New for each backup, so the same password gives a different key each time. It is stored in
    // the file, since opening needs it to derive the key again.
    const QByteArray salt = SealedBox::randomBytes(saltLength);
    const auto key = SealedBox::deriveKey(passwordBytes(password), salt, iterationCount, keyLength);
    if (!key)
        throw EncryptedBackupError::invalidParameters();
    return sealWithKey(payload, *key, salt, iterationCount);
}

QByteArray EncryptedBackup::sealWithKey(const QByteArray& payload, const QByteArray& key, const QByteArray& salt,
                                        uint32_t iterationCount) {
    // The same bounds as parse applies, so a file written here is not refused for its salt or
    // iteration count when read back.
    if (key.size() != keyLength || salt.size() < saltLength || iterationCount < minimumIterations ||
        iterationCount > maximumIterations)
        throw EncryptedBackupError::invalidParameters();
    // Drawn on each call, so sealing again with the same key does not reuse a nonce on purpose.
    const QByteArray nonce = SealedBox::randomBytes(nonceLength);

    // The ciphertext stays empty because it does not exist yet and additionalData does not use it.
    // The header must be complete otherwise, since the file below repeats the same texts.
    Header header{QLatin1String(formatName),
                  version,
                  QLatin1String(kdfName),
                  int64_t(iterationCount),
                  QString::fromLatin1(salt.toBase64()),
                  QLatin1String(cipherName),
                  QString::fromLatin1(nonce.toBase64()),
                  {}};
    const QByteArray sealed = SealedBox::seal(payload, key, nonce, header.additionalData());

    // QJsonObject keeps its keys sorted, so every level is written in key order.
    const QJsonObject file{
        {QLatin1String("cipher"),
         QJsonObject{{QLatin1String("name"), header.cipherName}, {QLatin1String("nonce"), header.nonce}}},
        {QLatin1String("ciphertext"), QString::fromLatin1(sealed.toBase64())},
        {QLatin1String("format"), header.format},
        {QLatin1String("kdf"), QJsonObject{{QLatin1String("iterations"), qint64(iterationCount)},
                                           {QLatin1String("name"), header.kdfName},
                                           {QLatin1String("salt"), header.salt}}},
        {QLatin1String("version"), qint64(version)},
    };
    return QJsonDocument(file).toJson(QJsonDocument::Indented);
}

// The member names must match those decodePayload looks up. This version belongs to the payload
// and is separate from the one in the outer file.
QByteArray EncryptedBackup::payload(const QList<Account>& accounts) {
    QJsonArray entries;
    for (const Account& account : accounts)
        entries.append(QJsonObject{{QLatin1String("name"), account.name}, {QLatin1String("url"), account.url}});
    const QJsonObject payload{{QLatin1String("accounts"), entries}, {QLatin1String("version"), 1}};
    return QJsonDocument(payload).toJson(QJsonDocument::Compact);
}

QByteArray EncryptedBackup::seal(const QList<Account>& accounts, const QString& password, uint32_t iterationCount) {
    return seal(payload(accounts), password, iterationCount);
}

// Runs the checks for their exceptions alone. A file that passes can still fail in open, because
// neither the password nor the tag has been tested.
void EncryptedBackup::inspect(const QByteArray& data) {
    parse(data);
}

// Parses again, so it does not depend on an earlier inspect.
EncryptedBackup::Opened EncryptedBackup::open(const QByteArray& data, const QString& password) {
    const Parsed parsed = parse(data);
    // The salt and iteration count come from the file and not from current defaults, so backups
    // made with other accepted settings still open. The password length is not checked here.
    const auto key =
        SealedBox::deriveKey(passwordBytes(password), parsed.salt, uint32_t(parsed.header.iterations), keyLength);
    if (!key)
        throw EncryptedBackupError::wrongPasswordOrDamaged();
    const auto plaintext = SealedBox::open(parsed.ciphertext, *key, parsed.nonce, parsed.header.additionalData());
    // Thrown before any of the payload is looked at; an error from decodePayload therefore means
    // the password was right.
    if (!plaintext)
        throw EncryptedBackupError::wrongPasswordOrDamaged();
    return decodePayload(*plaintext);
}

// Expects bytes that are already sealed; nothing is encrypted at this point.
void EncryptedBackup::write(const QByteArray& data, const QString& path) {
    FileStorage::writeProtected(data, path);
}

} // namespace corvane
