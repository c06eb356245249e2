#pragma once

#include "Error.h"
#include "accounts/TOTP.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>

#include <optional>

namespace corvane {

// One account of a Google Authenticator transfer code.
struct MigratedAccount {
    // Why the account cannot be imported.
    class Problem {
        Q_DECLARE_TR_FUNCTIONS(MigratedAccount)
    public:
        enum class Kind { unknownAlgorithm, unknownDigits, unknownType, hotp, emptySecret };

        static Problem unknownAlgorithm(int value) { return {Kind::unknownAlgorithm, value}; }
        static Problem unknownDigits(int value) { return {Kind::unknownDigits, value}; }
        static Problem unknownType(int value) { return {Kind::unknownType, value}; }
        static Problem hotp() { return {Kind::hotp, 0}; }
        static Problem emptySecret() { return {Kind::emptySecret, 0}; }

        Kind kind() const { return m_kind; }
        // The raw number of the unknown cases; 0 otherwise.
        int value() const { return m_value; }
        QString reason() const;

        bool operator==(const Problem&) const = default;

    private:
        Problem(Kind kind, int value) : m_kind(kind), m_value(value) {}
        Kind m_kind;
        int m_value;
    };

    QString name;
    QString issuer;
    QByteArray secret;
    OTPAlgorithm algorithm = OTPAlgorithm::sha1;
    int digits = 6;
    std::optional<Problem> problem;

    // "issuer:name" unless the name already starts with that; the name otherwise.
    QString label() const;
    // The otpauth://totp/ URL to store, or nothing when the account has a problem.
    std::optional<QString> otpauthURL() const;

    bool operator==(const MigratedAccount&) const = default;
};

// The accounts of one QR code and which code of the export it is.
struct MigrationBatch {
    QList<MigratedAccount> accounts;
    int batchID = 0;
    int batchIndex = 0;
    int batchSize = 1;

    bool operator==(const MigrationBatch&) const = default;
};

class MigrationError : public Error {
    Q_DECLARE_TR_FUNCTIONS(MigrationError)
public:
    enum class Kind { notAMigrationURL, invalidData };

    static MigrationError notAMigrationURL() { return MigrationError(Kind::notAMigrationURL); }
    static MigrationError invalidData() { return MigrationError(Kind::invalidData); }

    Kind kind() const { return m_kind; }
    QString description() const override;

    bool operator==(const MigrationError& other) const { return m_kind == other.m_kind; }

private:
    explicit MigrationError(Kind kind) : m_kind(kind) {}
    Kind m_kind;
};

// Google Authenticator's "otpauth-migration://offline?data=…" transfer links.
namespace GoogleAuthenticatorMigration {

// True when the trimmed, lower-cased text begins with "otpauth-migration://".
bool isMigrationURL(const QString& text);

// The most codes one export may claim. Exporters split a few hundred accounts into a handful of
// codes; a larger claim only makes every reader of the batch progress do work for nothing.
inline constexpr int maxBatchSize = 100;

// Throws MigrationError.
MigrationBatch parse(const QString& text);

// The lenient base64 of the data item (URL-safe alphabet, spaces for plus signs, missing padding).
std::optional<QByteArray> decodeData(const QString& value);

// The payload message; throws ProtobufError.
MigrationBatch decodePayload(const QByteArray& payload);

} // namespace GoogleAuthenticatorMigration

} // namespace corvane
