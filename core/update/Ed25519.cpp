/*
 * Wraps OpenSSL's Ed25519 in functions that take and return plain byte arrays. Private keys travel
 * as PEM text and are parsed again on each use by readPrivateKey, while public keys and signatures
 * are raw bytes of fixed length. No state is kept between calls. Each OpenSSL object sits in a
 * unique_ptr with its own deleter, so the early returns free it, and failures come back as an
 * empty value or false, not as exceptions.
 */
#include "update/Ed25519.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace corvane {

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// Null for text that does not parse and for a valid key of another type, such as RSA, so callers
// need only one test.
Key readPrivateKey(const QByteArray& pem) {
    // The BIO reads straight from pem's bytes without copying them, so pem must outlive it.
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!bio)
        return {};
    // No pass phrase callback: an encrypted key is refused instead of prompting on the terminal.
    Key key(PEM_read_bio_PrivateKey(
        bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return {};
    return key;
}

} // namespace

QByteArray Ed25519::generatePrivateKey() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    // The null cipher writes the key unencrypted, the form readPrivateKey can read back without a
    // pass phrase.
    if (!key || !bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    char* data = nullptr;
    // data points into the BIO's own buffer, so the bytes must be copied out before bio is
    // destroyed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(size));
}

std::optional<QByteArray> Ed25519::publicKeyOf(const QByteArray& privateKeyPem) {
    const Key key = readPrivateKey(privateKeyPem);
    QByteArray raw(publicKeySize, '\0');
    // Goes in as the room available and comes back as the length written; both must be 32.
    size_t size = size_t(raw.size());
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &size) != 1 ||
        size != size_t(publicKeySize))
        return std::nullopt;
    return raw;
}

std::optional<QByteArray> Ed25519::sign(const QByteArray& privateKeyPem, const QByteArray& message) {
    const Key key = readPrivateKey(privateKeyPem);
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    QByteArray signature(signatureSize, '\0');
    size_t size = size_t(signature.size());
    // No digest is named, because Ed25519 does its own hashing. It also needs the one-shot
    // EVP_DigestSign: there is no update step for feeding a message in pieces.
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size())) != 1 ||
        size != size_t(signatureSize))
        return std::nullopt;
    return signature;
}

bool Ed25519::verify(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature) {
    // Raw keys and signatures carry no header, so the length is the only check of their form.
    if (publicKey.size() != publicKeySize || signature.size() != signatureSize)
        return false;
    Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                        reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                        size_t(publicKey.size())));
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    // Only 1 means a match. OpenSSL gives 0 for a wrong signature and may give a negative number
    // for other errors, which a plain truth test would accept.
    return key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char*>(message.constData()),
                            size_t(message.size())) == 1;
}

} // namespace corvane
