/*
 * Wraps OpenSSL's EVP interface for data encrypted under a password: random bytes, AES-256-GCM
 * sealing and opening, and PBKDF2 key derivation. seal appends the tag to the ciphertext and open
 * splits that layout again; the nonce and additional data are not part of the output, so the
 * caller must supply the same ones to open. Failures take two routes: randomBytes and seal throw a
 * CryptoError, while open and deriveKey return nothing.
 */
#include "crypto/SealedBox.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace corvane {

// Takes the oldest entry off OpenSSL's error queue and drops the rest, so that a later failure is
// not reported with a stale reason.
CryptoError CryptoError::fromOpenSSL() {
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    return CryptoError(QString::fromLatin1(text));
}

QString CryptoError::description() const {
    return tr("加密组件出错：%1").arg(m_reason);
}

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytesOf(const QByteArray& bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.constData());
}

} // namespace

QByteArray SealedBox::randomBytes(int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    // The buffer starts uninitialized, so it may be returned only when RAND_bytes reports exactly
    // 1; its failure values are 0 and -1.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        throw CryptoError::fromOpenSSL();
    return bytes;
}

QByteArray SealedBox::seal(const QByteArray& plaintext, const QByteArray& key, const QByteArray& nonce,
                           const QByteArray& additionalData) {
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // GCM adds no padding, so only the tag makes the output longer: 100 bytes of plaintext need
    // 116.
    QByteArray output(plaintext.size() + tagLength, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    int length = 0, finalLength = 0;
    // OpenSSL would read a whole key's length from a shorter one.
    if (key.size() != keyLength)
        throw CryptoError(QStringLiteral("AES-256-GCM needs a key of %1 bytes").arg(keyLength));
    // The chain stops at the first failing call, and its order matters. The nonce length must be
    // set before the nonce is loaded, and the additional data, passed with a null output so that
    // it is authenticated but not encrypted, must come before the plaintext. The tag can be
    // fetched only after the final call.
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) != 1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce)) != 1 ||
        EVP_EncryptUpdate(context.get(), nullptr, &length, bytesOf(additionalData), int(additionalData.size())) != 1 ||
        EVP_EncryptUpdate(context.get(), out, &length, bytesOf(plaintext), int(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out + length, &finalLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagLength, out + length + finalLength) != 1)
        throw CryptoError::fromOpenSSL();
    // length counts ciphertext alone here, because the plaintext update overwrote the count left
    // by the additional data.
    output.resize(length + finalLength + tagLength);
    return output;
}

std::optional<QByteArray> SealedBox::open(const QByteArray& sealed, const QByteArray& key, const QByteArray& nonce,
                                          const QByteArray& additionalData) {
    // Exactly 16 bytes is valid input: the tag of an empty plaintext.
    if (sealed.size() < tagLength || key.size() != keyLength)
        return std::nullopt;
    const qsizetype bodyLength = sealed.size() - tagLength;
    QByteArray tag = sealed.sliced(bodyLength);
    QByteArray output(bodyLength, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0, finalLength = 0;
    // The update already writes plaintext before anything is verified; the final call compares the
    // tag, which must therefore be set before it. Until that call succeeds, output must not be
    // used.
    const bool opened =
        context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) == 1 &&
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce)) == 1 &&
        EVP_DecryptUpdate(context.get(), nullptr, &length, bytesOf(additionalData), int(additionalData.size())) == 1 &&
        EVP_DecryptUpdate(context.get(), out, &length, bytesOf(sealed), int(bodyLength)) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagLength, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(context.get(), out + length, &finalLength) == 1;
    // A tag that does not match is an ordinary result here, so its error must not stay queued for
    // a later fromOpenSSL.
    ERR_clear_error();
    if (!opened)
        return std::nullopt;
    output.resize(length + finalLength);
    return output;
}

std::optional<QByteArray> SealedBox::deriveKey(const QByteArray& password, const QByteArray& salt,
                                               uint32_t iterationCount, int length) {
    // OpenSSL takes the count as an int, so a value above INT_MAX would not survive the cast
    // below.
    if (iterationCount < 1 || iterationCount > uint32_t(INT_MAX) || length < 1)
        return std::nullopt;
    QByteArray key(length, Qt::Uninitialized);
    const int status =
        PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), bytesOf(salt), int(salt.size()),
                          int(iterationCount), EVP_sha256(), length, reinterpret_cast<unsigned char*>(key.data()));
    ERR_clear_error();
    if (status != 1)
        return std::nullopt;
    return key;
}

} // namespace corvane
