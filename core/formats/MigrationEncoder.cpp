/*
 * Packs accounts into transfer links that GoogleAuthenticatorMigration can read back. encode lets
 * carried sort out what the format can't hold, fills groups in list order up to the limits on
 * count and length, and then writes every group with payload and link. The append helpers produce
 * the protobuf bytes, so field numbers and enumeration values here must match those in
 * decodeAccount and decodePayload. Accounts that get no place are returned with a reason instead
 * of failing the export.
 */
#include "formats/MigrationEncoder.h"

#include "accounts/AccountStore.h"
#include "accounts/OTPAuthURL.h"

#include <QRandomGenerator>
#include <QUrl>

#include <limits>

namespace corvane {

namespace {

class EncoderText {
    Q_DECLARE_TR_FUNCTIONS(MigrationEncoder)
public:
    static QString period(int64_t seconds) {
        return tr("时间步长为 %n 秒，迁移二维码只能携带 30 秒的账号", nullptr, int(seconds));
    }
    static QString digits(int64_t digits) { return tr("验证码为 %1 位，迁移二维码只能携带 6 位或 8 位").arg(digits); }
    static QString tooLong() { return tr("名称太长，放不进一个二维码"); }
    static QString tooMany(int codes) { return tr("一次最多导出 %1 个二维码").arg(codes); }
};

// Writes seven bits at a time, lowest first, with the top bit set while more follow: 300 becomes
// 0xAC 0x02. The loop tests at its end so that 0 still gets its one byte.
void appendVarint(QByteArray& out, uint64_t value) {
    do {
        auto byte = uint8_t(value & 0x7F);
        value >>= 7;
        if (value)
            byte |= 0x80;
        out.append(char(byte));
    } while (value);
}

// The key is the field number shifted by three, with wire type 0 in the low bits: field 5 gives
// 0x28.
void appendNumber(QByteArray& out, uint32_t field, uint64_t value) {
    appendVarint(out, uint64_t(field) << 3);
    appendVarint(out, value);
}

// Wire type 2 is followed by the length and then the bytes. Field 1 has the key 0x0A.
void appendBytes(QByteArray& out, uint32_t field, const QByteArray& value) {
    appendVarint(out, (uint64_t(field) << 3) | 2);
    appendVarint(out, uint64_t(value.size()));
    out.append(value);
}

// The reverse of the algorithm switch in decodeAccount, so change both together.
uint64_t algorithmNumber(OTPAlgorithm algorithm) {
    switch (algorithm) {
    case OTPAlgorithm::sha1:
        return 1;
    case OTPAlgorithm::sha256:
        return 2;
    case OTPAlgorithm::sha512:
        return 3;
    case OTPAlgorithm::md5:
        return 4;
    }
    return 1;
}

QByteArray accountMessage(const MigratedAccount& account) {
    QByteArray message;
    appendBytes(message, 1, account.secret);
    // An empty name or issuer can be left out, as decodeAccount reads an absent one as empty.
    if (!account.name.isEmpty())
        appendBytes(message, 2, account.name.toUtf8());
    if (!account.issuer.isEmpty())
        appendBytes(message, 3, account.issuer.toUtf8());
    appendNumber(message, 4, algorithmNumber(account.algorithm));
    // Relies on carried having let through only 6 and 8 digits, as any count other than 8 is
    // written as 6.
    appendNumber(message, 5, account.digits == 8 ? 2 : 1);
    appendNumber(message, 6, 2); // time-based
    return message;
}

} // namespace

// leftOut may be null, in which case the accounts are dropped without a report.
QList<MigratedAccount> MigrationEncoder::carried(const QList<Account>& accounts, QList<LeftOutAccount>* leftOut) {
    QList<MigratedAccount> result;
    for (const Account& account : accounts) {
        OTPAuthURL url;
        try {
            url = OTPAuthURL::parse(account.url.trimmed());
        } catch (const OTPAuthURLError& error) {
            if (leftOut)
                leftOut->append({account.name, error.description()});
            continue;
        }
        // The format has no period, and readers assume 30 seconds.
        if (url.totp.period != 30) {
            if (leftOut)
                leftOut->append({account.name, EncoderText::period(url.totp.period)});
            continue;
        }
        if (url.totp.digits != 6 && url.totp.digits != 8) {
            if (leftOut)
                leftOut->append({account.name, EncoderText::digits(url.totp.digits)});
            continue;
        }
        MigratedAccount migrated;
        migrated.name = account.name;
        // Readers show "issuer:name" unless the name already starts with it; the issuer goes along only
        // where that gives back the same name, so the account keeps its name on the way back.
        const QString issuer = url.issuer.value_or(QString());
        // The name "Site:bob" takes the issuer "Site" along. An account renamed to "Work" goes
        // without it, or it would come back as "Site:Work".
        if (!issuer.isEmpty() && account.name.startsWith(issuer + QLatin1Char(':')))
            migrated.issuer = issuer;
        migrated.secret = url.totp.secret;
        migrated.algorithm = url.totp.algorithm;
        migrated.digits = int(url.totp.digits);
        result.append(migrated);
    }
    return result;
}

// batchIndex counts from 0 and must be below batchSize, or decodePayload refuses the result.
QByteArray MigrationEncoder::payload(const QList<MigratedAccount>& accounts, int batchSize, int batchIndex,
                                     int batchID) {
    QByteArray out;
    for (const MigratedAccount& account : accounts)
        appendBytes(out, 1, accountMessage(account));
    appendNumber(out, 2, 1); // version
    appendNumber(out, 3, uint64_t(batchSize));
    appendNumber(out, 4, uint64_t(batchIndex));
    // int32 fields carry negative numbers sign-extended to ten bytes.
    appendNumber(out, 5, uint64_t(int64_t(batchID)));
    return out;
}

// Base64 contains "+", which decoding a query may turn into a space, so it is percent-encoded.
// Each "+", "/" and "=" then takes three characters, which is why length is measured on the
// finished link.
QString MigrationEncoder::link(const QByteArray& payload) {
    return QStringLiteral("otpauth-migration://offline?data=") +
           QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(payload.toBase64())));
}

TransferCodes MigrationEncoder::encode(const QList<Account>& accounts, int batchID) {
    TransferCodes codes;
    const QList<MigratedAccount> all = carried(accounts, &codes.leftOut);

    // Fill each code up to the count and the length; the batch numbers are known only at the end,
    // and their few bytes are allowed for by measuring with the largest ones.
    QList<QList<MigratedAccount>> groups;
    QList<MigratedAccount> current;
    // The lowest int takes ten bytes as a varint and a positive id at most five, so the real link
    // is never longer than the measured one.
    const auto fits = [&](const QList<MigratedAccount>& group) {
        return link(payload(group, GoogleAuthenticatorMigration::maxBatchSize,
                            GoogleAuthenticatorMigration::maxBatchSize - 1, std::numeric_limits<int>::min()))
                   .size() <= maxLinkLength;
    };
    for (const MigratedAccount& account : all) {
        // Tested alone first, so an account that starts a new group below is known to fit.
        if (!fits({account})) {
            codes.leftOut.append({account.name, EncoderText::tooLong()});
            continue;
        }
        QList<MigratedAccount> grown = current;
        grown.append(account);
        if (current.size() < accountsPerCode && fits(grown)) {
            current = grown;
        } else {
            // current is never empty here, because a first account that passed the test above also
            // fits as grown. Twenty-five short accounts end up as groups of 10, 10 and 5.
            groups.append(current);
            current = {account};
        }
    }
    if (!current.isEmpty())
        groups.append(current);
    // Readers refuse an export that claims more codes.
    while (groups.size() > GoogleAuthenticatorMigration::maxBatchSize) {
        // Codes are dropped from the end, so the earliest accounts keep their place. With ten to a
        // code, 1005 accounts make 101 groups and the last five are left out.
        for (const MigratedAccount& account : groups.takeLast())
            codes.leftOut.append({account.name, EncoderText::tooMany(GoogleAuthenticatorMigration::maxBatchSize)});
    }

    // Links are written last because each one states the final number of groups.
    for (qsizetype index = 0; index < groups.size(); ++index)
        codes.links.append(link(payload(groups[index], int(groups.size()), int(index), batchID)));
    return codes;
}

// The upper bound is exclusive, so the id always fits an int. Zero is avoided, as decodePayload
// also gives 0 when the id is absent.
int MigrationEncoder::newBatchID() {
    return int(QRandomGenerator::system()->bounded(1u, uint32_t(std::numeric_limits<int>::max())));
}

} // namespace corvane
