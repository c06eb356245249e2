/*
 * Turns the text of a transfer link into a batch of accounts, and an account into the otpauth URL
 * to store. parse checks the scheme and host, dataItem cuts out the data item, decodeData makes
 * bytes of it, and decodePayload walks the fields and passes each account message to
 * decodeAccount. Damage to the bytes refuses the whole link, and parse reports it as
 * MigrationError. An account that is readable but not usable stays in the batch with its problem
 * set, so the others can still be imported.
 */
#include "formats/GoogleAuthenticatorMigration.h"

#include "PlainText.h"
#include "formats/ProtobufReader.h"

#include <QStringDecoder>
#include <QUrl>

namespace corvane {

QString MigratedAccount::Problem::reason() const {
    switch (m_kind) {
    case Kind::unknownAlgorithm:
        return tr("未知的算法（%1）").arg(m_value);
    case Kind::unknownDigits:
        return tr("未知的位数（%1）").arg(m_value);
    case Kind::unknownType:
        return tr("未知的类型（%1）").arg(m_value);
    case Kind::hotp:
        return tr("按次数计数的验证码（HOTP），暂不支持");
    case Kind::emptySecret:
        return tr("没有密钥");
    }
    return {};
}

QString MigratedAccount::label() const {
    // With issuer "Site", the name "bob" gives "Site:bob", while "Site:bob" stays as it is instead
    // of becoming "Site:Site:bob".
    if (!issuer.isEmpty() && !name.startsWith(issuer + QLatin1Char(':')))
        return issuer + QLatin1Char(':') + name;
    return name;
}

std::optional<QString> MigratedAccount::otpauthURL() const {
    // decodeAccount fills in SHA-1 and 6 digits for values it doesn't know, so a URL built despite
    // a problem would look valid but give wrong codes.
    if (problem)
        return std::nullopt;
    // ":" and "@" stay readable in the label. Characters such as "?" and "/" are encoded, as a "?"
    // in a name would otherwise start the query early.
    QString url = QLatin1String("otpauth://totp/") + QString::fromLatin1(QUrl::toPercentEncoding(label(), ":@")) +
                  QLatin1String("?secret=") + Base32::encode(secret);
    if (!issuer.isEmpty())
        url += QLatin1String("&issuer=") + QString::fromLatin1(QUrl::toPercentEncoding(issuer));
    // The migration message has no field for the period, so 30 seconds is written for every
    // account.
    url += QLatin1String("&algorithm=") + rawValue(algorithm) + QLatin1String("&digits=") + QString::number(digits) +
           QLatin1String("&period=30");
    return url;
}

QString MigrationError::description() const {
    switch (m_kind) {
    case Kind::notAMigrationURL:
        return tr("不是 Google Authenticator 的迁移二维码。");
    case Kind::invalidData:
        return tr("迁移二维码里的数据已损坏，无法读取。");
    }
    return {};
}

namespace {

// Must stay in lower case, because isMigrationURL and parse compare it with lower-cased text.
const QLatin1String scheme("otpauth-migration://");

QString utf8(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end an error, and ConvertInitialBom keeps a
    // leading byte order mark as part of the text.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // The conversion to QString does the decoding, so hasError means something only after this
    // line.
    QString text = decoder(bytes);
    if (decoder.hasError())
        throw ProtobufError::malformed();
    return text;
}

// Long, but in one piece: the message's fields, then what each of their enumeration values means.
MigratedAccount decodeAccount(const QByteArray& message) {
    MigratedAccount account;
    // Zero stands for a field that is absent, and the switches below give it a meaning of its own.
    // If a field is repeated, the last value wins.
    int algorithm = 0, digits = 0, type = 0;
    ProtobufReader reader(message);
    while (const auto field = reader.next()) {
        // A known field number with the wrong wire type is skipped just like an unknown number.
        const bool isBytes = field->value.kind == ProtobufValue::Kind::bytes;
        const bool isVarint = field->value.kind == ProtobufValue::Kind::varint;
        switch (field->number) {
        case 1:
            if (isBytes)
                account.secret = field->value.bytes;
            break;
        case 2:
            if (isBytes)
                account.name = utf8(field->value.bytes);
            break;
        case 3:
            if (isBytes)
                account.issuer = utf8(field->value.bytes);
            break;
        case 4:
            if (isVarint)
                algorithm = field->value.int32();
            break;
        case 5:
            if (isVarint)
                digits = field->value.int32();
            break;
        case 6:
            if (isVarint)
                type = field->value.int32();
            break;
        default:
            break;
        }
    }

    // The order of these checks decides what the user reads, since only the first problem is kept:
    // type, secret, algorithm, digits. A counter-based account without a secret is reported as
    // HOTP.
    QList<MigratedAccount::Problem> problems;
    if (type == 1)
        problems.append(MigratedAccount::Problem::hotp());
    else if (type != 0 && type != 2)
        problems.append(MigratedAccount::Problem::unknownType(type));
    if (account.secret.isEmpty())
        problems.append(MigratedAccount::Problem::emptySecret());
    switch (algorithm) {
    case 0:
    case 1:
        account.algorithm = OTPAlgorithm::sha1;
        break;
    case 2:
        account.algorithm = OTPAlgorithm::sha256;
        break;
    case 3:
        account.algorithm = OTPAlgorithm::sha512;
        break;
    case 4:
        account.algorithm = OTPAlgorithm::md5;
        break;
    default:
        // Only a filler for the field, as the problem added next keeps otpauthURL from using it.
        account.algorithm = OTPAlgorithm::sha1;
        problems.append(MigratedAccount::Problem::unknownAlgorithm(algorithm));
    }
    // The number is an enumeration value and not a digit count: 1 means 6 digits and 2 means 8, so
    // a raw 6 is unknown.
    switch (digits) {
    case 0:
    case 1:
        account.digits = 6;
        break;
    case 2:
        account.digits = 8;
        break;
    default:
        account.digits = 6;
        problems.append(MigratedAccount::Problem::unknownDigits(digits));
    }
    if (!problems.isEmpty())
        account.problem = problems.first();
    return account;
}

// The value of the first query item named exactly "data"; nothing when absent or without "=".
std::optional<QString> dataItem(const QUrl& url) {
    if (!url.hasQuery())
        return std::nullopt;
    // The query is split while still percent-encoded, so an encoded "&" or "=" inside a value
    // doesn't cut it.
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    for (const QByteArray& item : query.split('&')) {
        const qsizetype equals = item.indexOf('=');
        const QByteArray name = equals < 0 ? item : item.left(equals);
        if (QUrl::fromPercentEncoding(name) != QLatin1String("data"))
            continue;
        if (equals < 0)
            return std::nullopt;
        // Splits at the first "=" only, which leaves base64 padding at the end of the value in
        // place.
        return QUrl::fromPercentEncoding(item.mid(equals + 1));
    }
    return std::nullopt;
}

} // namespace

bool GoogleAuthenticatorMigration::isMigrationURL(const QString& text) {
    return text.trimmed().toLower().startsWith(scheme);
}

std::optional<QByteArray> GoogleAuthenticatorMigration::decodeData(const QString& value) {
    QString text;
    // Room for the padding added below, at most three characters.
    text.reserve(value.size() + 3);
    for (const QChar c : value) {
        // A line break carries no data, and the strict decoding below would stop at it.
        if (isLineBreak(c))
            continue;
        if (c == QLatin1Char('-'))
            text += QLatin1Char('+');
        else if (c == QLatin1Char('_'))
            text += QLatin1Char('/');
        else if (c == QLatin1Char(' '))
            text += QLatin1Char('+');
        else if (c.unicode() > 0x7F)
            return std::nullopt;
        else
            text += c;
    }
    // Ten characters get two "=" to reach twelve. Five would get three, which is no valid padding,
    // so the decoding then fails.
    while (text.size() % 4 != 0)
        text += QLatin1Char('=');
    // toLatin1 loses nothing here, since characters above 0x7F were refused in the loop. The
    // option makes a stray character fail the decoding instead of being skipped.
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

MigrationBatch GoogleAuthenticatorMigration::decodePayload(const QByteArray& payload) {
    MigrationBatch batch;
    int batchSize = 0;
    ProtobufReader reader(payload);
    while (const auto field = reader.next()) {
        const bool isVarint = field->value.kind == ProtobufValue::Kind::varint;
        switch (field->number) {
        case 1:
            // An error thrown for one account ends the whole batch, unlike a problem, which stays
            // with its account.
            if (field->value.kind == ProtobufValue::Kind::bytes)
                batch.accounts.append(decodeAccount(field->value.bytes));
            break;
        case 3:
            if (isVarint)
                batchSize = field->value.int32();
            break;
        case 4:
            if (isVarint)
                batch.batchIndex = field->value.int32();
            break;
        case 5:
            if (isVarint)
                batch.batchID = field->value.int32();
            break;
        // Field 2, which MigrationEncoder writes as the version, ends up here too and has no
        // effect.
        default:
            break;
        }
    }
    // A size that is absent or 0 means a single code. An empty payload therefore gives a batch
    // without accounts, index 0 of 1.
    batch.batchSize = batchSize == 0 ? 1 : batchSize;
    // Checked after the loop because the fields may come in any order. The index counts from 0, so
    // a size of 3 allows 0 to 2.
    if (batch.batchSize < 1 || batch.batchSize > maxBatchSize || batch.batchIndex < 0 ||
        batch.batchIndex >= batch.batchSize)
        throw ProtobufError::malformed();
    return batch;
}

MigrationBatch GoogleAuthenticatorMigration::parse(const QString& text) {
    const QString trimmed = text.trimmed();
    // Only the comparison uses lower case. The data must keep its case, as base64 tells "a" from
    // "A".
    if (!trimmed.toLower().startsWith(scheme))
        throw MigrationError::notAMigrationURL();
    const QUrl url(trimmed, QUrl::TolerantMode);
    if (!url.isValid() || url.host().toLower() != QLatin1String("offline"))
        throw MigrationError::invalidData();
    const std::optional<QString> data = dataItem(url);
    if (!data)
        throw MigrationError::invalidData();
    const std::optional<QByteArray> payload = decodeData(*data);
    if (!payload)
        throw MigrationError::invalidData();
    try {
        return decodePayload(*payload);
    } catch (const ProtobufError&) {
        throw MigrationError::invalidData();
    }
}

} // namespace corvane
