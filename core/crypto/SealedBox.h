#pragma once

#include "Error.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <cstdint>
#include <optional>

namespace corvane {

// The cipher library refused to work (no random bytes, a failed context). Not a problem of the file.
class CryptoError : public Error {
    Q_DECLARE_TR_FUNCTIONS(CryptoError)
public:
    explicit CryptoError(QString reason) : m_reason(std::move(reason)) {}
    // The error of the OpenSSL call that just failed.
    static CryptoError fromOpenSSL();
    QString description() const override;

private:
    QString m_reason;
};

// AES-256-GCM sealing, key derivation and random bytes, shared by every file format that is encrypted
// under a password, so that they all seal the same way.
namespace SealedBox {

inline constexpr int keyLength = 32, nonceLength = 12, tagLength = 16;

// Throws CryptoError.
QByteArray randomBytes(int count);

// The ciphertext followed by the tag; throws CryptoError.
QByteArray seal(const QByteArray& plaintext, const QByteArray& key, const QByteArray& nonce,
                const QByteArray& additionalData);

// The plaintext, or nothing when the tag does not verify (another key, other bytes or other data).
std::optional<QByteArray> open(const QByteArray& sealed, const QByteArray& key, const QByteArray& nonce,
                               const QByteArray& additionalData);

// PBKDF2-HMAC-SHA256; nothing when the derivation fails.
std::optional<QByteArray> deriveKey(const QByteArray& password, const QByteArray& salt, uint32_t iterationCount,
                                    int length);

} // namespace SealedBox

} // namespace corvane
