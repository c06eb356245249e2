#pragma once

#include "Error.h"
#include "accounts/AccountStore.h"
#include "crypto/SealedBox.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace corvane {

class EncryptedBackupError : public Error {
    Q_DECLARE_TR_FUNCTIONS(EncryptedBackupError)
public:
    enum class Kind {
        newerVersion,
        unsupportedAlgorithm,
        notABackup,
        invalidParameters,
        passwordTooShort,
        wrongPasswordOrDamaged,
        unreadableContents
    };

    static EncryptedBackupError newerVersion(int64_t version) { return {Kind::newerVersion, version, {}}; }
    static EncryptedBackupError unsupportedAlgorithm(const QString& name) {
        return {Kind::unsupportedAlgorithm, 0, name};
    }
    static EncryptedBackupError notABackup() { return {Kind::notABackup, 0, {}}; }
    static EncryptedBackupError invalidParameters() { return {Kind::invalidParameters, 0, {}}; }
    static EncryptedBackupError passwordTooShort() { return {Kind::passwordTooShort, 0, {}}; }
    static EncryptedBackupError wrongPasswordOrDamaged() { return {Kind::wrongPasswordOrDamaged, 0, {}}; }
    static EncryptedBackupError unreadableContents() { return {Kind::unreadableContents, 0, {}}; }

    Kind kind() const { return m_kind; }
    // The version of newerVersion; 0 otherwise.
    int64_t version() const { return m_version; }
    // The algorithm name of unsupportedAlgorithm; empty otherwise.
    const QString& algorithm() const { return m_algorithm; }
    QString description() const override;

    bool operator==(const EncryptedBackupError& other) const {
        return m_kind == other.m_kind && m_version == other.m_version && m_algorithm == other.m_algorithm;
    }

private:
    EncryptedBackupError(Kind kind, int64_t version, QString algorithm)
        : m_kind(kind), m_version(version), m_algorithm(std::move(algorithm)) {}
    Kind m_kind;
    int64_t m_version;
    QString m_algorithm;
};

// The password-protected .cvbackup file: PBKDF2-HMAC-SHA256 and AES-256-GCM around a JSON list
// of names and URLs. Stateless.
namespace EncryptedBackup {

inline constexpr char fileExtension[] = "cvbackup";
inline constexpr qsizetype minimumPasswordLength = 8;
inline constexpr uint32_t iterations = 600000;
inline constexpr uint32_t minimumIterations = 100000;
inline constexpr uint32_t maximumIterations = 10000000;
inline constexpr char formatName[] = "Corvane encrypted backup";
inline constexpr int64_t version = 1;
inline constexpr char kdfName[] = "PBKDF2-HMAC-SHA256";
inline constexpr char cipherName[] = "AES-256-GCM";
inline constexpr int saltLength = 16, nonceLength = 12, keyLength = 32, tagLength = 16;

struct Opened {
    QList<ImportEntry> entries; // (trimmed name, url) in file order
    int invalid = 0;            // payload entries dropped

    bool operator==(const Opened&) const = default;
};

// Sealed file bytes; throws EncryptedBackupError (passwordTooShort, invalidParameters) or CryptoError.
QByteArray seal(const QList<Account>& accounts, const QString& password, uint32_t iterationCount = iterations);
QByteArray seal(const QByteArray& payload, const QString& password, uint32_t iterationCount);
// The same under a key already derived from the password with this salt and iteration count (such as
// the sync key with its folder's): the file opens with that password. Throws EncryptedBackupError
// (invalidParameters) or CryptoError.
QByteArray sealWithKey(const QByteArray& payload, const QByteArray& key, const QByteArray& salt,
                       uint32_t iterationCount);
// The payload that seal() encrypts for these accounts.
QByteArray payload(const QList<Account>& accounts);

// Checks everything short of the password; throws EncryptedBackupError.
void inspect(const QByteArray& data);

// Throws EncryptedBackupError; a wrong password and a tampered file give wrongPasswordOrDamaged.
Opened open(const QByteArray& data, const QString& password);

// The entries of a decrypted payload; throws unreadableContents. Part of open.
Opened decodePayload(const QByteArray& plaintext);

// The protected write (atomic, mode 0600); throws FileError.
void write(const QByteArray& data, const QString& path);

// User-perceived characters (extended grapheme clusters) of the password as typed.
qsizetype passwordLength(const QString& password);

// The bytes the key is derived from: NFC, then UTF-8.
QByteArray passwordBytes(const QString& password);

} // namespace EncryptedBackup

} // namespace corvane
