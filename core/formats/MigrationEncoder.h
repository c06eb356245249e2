#pragma once

#include "formats/GoogleAuthenticatorMigration.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>

namespace corvane {

struct Account;

// An account that a transfer code cannot carry, and why.
struct LeftOutAccount {
    QString name;
    QString reason;

    bool operator==(const LeftOutAccount&) const = default;
};

// The transfer links of a list of accounts, one link a QR code, in order.
struct TransferCodes {
    QStringList links;
    QList<LeftOutAccount> leftOut;
};

// Writes Google Authenticator's "otpauth-migration://offline?data=…" transfer links, the ones
// GoogleAuthenticatorMigration reads, so a phone can take over the accounts.
namespace MigrationEncoder {

// Phones read up to this many accounts from one code; more makes the code too dense to scan
// from a screen.
inline constexpr int accountsPerCode = 10;
// A longer link needs a QR code too dense for a phone camera at arm's length.
inline constexpr int maxLinkLength = 1400;

// The accounts as migration messages; those the format cannot carry (a period other than 30 s,
// 7 digits, an unreadable URL) go to leftOut.
QList<MigratedAccount> carried(const QList<Account>& accounts, QList<LeftOutAccount>* leftOut);

// The payload message of one code.
QByteArray payload(const QList<MigratedAccount>& accounts, int batchSize, int batchIndex, int batchID);
// "otpauth-migration://offline?data=" and the percent-encoded base64 of the payload.
QString link(const QByteArray& payload);

// The accounts split into codes of at most accountsPerCode accounts and maxLinkLength characters,
// all with the batch id, their index and the number of codes.
TransferCodes encode(const QList<Account>& accounts, int batchID);
// A random batch id, positive as the phone apps write them.
int newBatchID();

} // namespace MigrationEncoder

} // namespace corvane
