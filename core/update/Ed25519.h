#pragma once

#include <QByteArray>

#include <optional>

namespace corvane::Ed25519 {

inline constexpr int publicKeySize = 32;
inline constexpr int signatureSize = 64;

// A new private key as PKCS#8 PEM text; empty when the crypto library fails.
QByteArray generatePrivateKey();
// The raw 32-byte public key of a PKCS#8 PEM Ed25519 private key; nothing for anything else.
std::optional<QByteArray> publicKeyOf(const QByteArray& privateKeyPem);
// The 64-byte signature of message; nothing when the key is not an Ed25519 private key.
std::optional<QByteArray> sign(const QByteArray& privateKeyPem, const QByteArray& message);
// Whether signature is a valid signature of message by the raw public key.
bool verify(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature);

} // namespace corvane::Ed25519
