#include "accounts/TOTP.h"

#include <QtGlobal>

// OpenSSL 3.0's EVP digest init frees and reallocates its provider context and looks for an engine every time,
// which costs more than hashing the few blocks of one HMAC; the direct hash functions, deprecated in 3.0 but kept
// throughout 3.x, do neither.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace corvane {

namespace {

constexpr std::array<OTPAlgorithm, 4> allAlgorithms{OTPAlgorithm::sha1, OTPAlgorithm::sha256, OTPAlgorithm::sha512,
                                                    OTPAlgorithm::md5};

constexpr const char* rawName(OTPAlgorithm algorithm) {
    switch (algorithm) {
    case OTPAlgorithm::sha1:
        return "SHA1";
    case OTPAlgorithm::sha256:
        return "SHA256";
    case OTPAlgorithm::sha512:
        return "SHA512";
    case OTPAlgorithm::md5:
        return "MD5";
    }
    Q_UNREACHABLE();
}

// SHA-512 has the largest block and digest of the four.
constexpr size_t maxBlockSize = SHA512_CBLOCK;
constexpr size_t maxMacSize = SHA512_DIGEST_LENGTH;

template <typename Context> struct HashFunctions {
    int (*init)(Context*);
    int (*update)(Context*, const void*, size_t);
    int (*final)(unsigned char*, Context*);
    size_t blockSize;
    size_t digestSize;
};

constexpr HashFunctions<SHA_CTX> sha1Functions{SHA1_Init, SHA1_Update, SHA1_Final, SHA_CBLOCK, SHA_DIGEST_LENGTH};
constexpr HashFunctions<SHA256_CTX> sha256Functions{SHA256_Init, SHA256_Update, SHA256_Final, SHA256_CBLOCK,
                                                    SHA256_DIGEST_LENGTH};
constexpr HashFunctions<SHA512_CTX> sha512Functions{SHA512_Init, SHA512_Update, SHA512_Final, SHA512_CBLOCK,
                                                    SHA512_DIGEST_LENGTH};
constexpr HashFunctions<MD5_CTX> md5Functions{MD5_Init, MD5_Update, MD5_Final, MD5_CBLOCK, MD5_DIGEST_LENGTH};

// HMAC (RFC 2104) of the 8-byte message on the stack; returns the MAC length.
template <typename Context>
size_t hmac(const HashFunctions<Context>& hash, const QByteArray& key, const unsigned char (&message)[8],
            unsigned char (&mac)[maxMacSize]) {
    Context context;
    unsigned char keyBlock[maxBlockSize] = {};
    const auto keySize = static_cast<size_t>(key.size());
    if (keySize > hash.blockSize) {
        hash.init(&context);
        hash.update(&context, key.constData(), keySize);
        hash.final(keyBlock, &context);
    } else if (keySize > 0) {
        std::memcpy(keyBlock, key.constData(), keySize);
    }

    unsigned char pad[maxBlockSize];
    unsigned char inner[maxMacSize];
    for (size_t i = 0; i < hash.blockSize; ++i)
        pad[i] = keyBlock[i] ^ 0x36;
    hash.init(&context);
    hash.update(&context, pad, hash.blockSize);
    hash.update(&context, message, sizeof message);
    hash.final(inner, &context);
    for (size_t i = 0; i < hash.blockSize; ++i)
        pad[i] = keyBlock[i] ^ 0x5c;
    hash.init(&context);
    hash.update(&context, pad, hash.blockSize);
    hash.update(&context, inner, hash.digestSize);
    hash.final(mac, &context);

    // Key material must not linger on the stack; explicit_bzero is not optimised away.
    explicit_bzero(keyBlock, sizeof keyBlock);
    explicit_bzero(pad, sizeof pad);
    return hash.digestSize;
}

size_t hmac(OTPAlgorithm algorithm, const QByteArray& key, const unsigned char (&message)[8],
            unsigned char (&mac)[maxMacSize]) {
    switch (algorithm) {
    case OTPAlgorithm::sha1:
        return hmac(sha1Functions, key, message, mac);
    case OTPAlgorithm::sha256:
        return hmac(sha256Functions, key, message, mac);
    case OTPAlgorithm::sha512:
        return hmac(sha512Functions, key, message, mac);
    case OTPAlgorithm::md5:
        return hmac(md5Functions, key, message, mac);
    }
    Q_UNREACHABLE();
}

double clamped(Instant at) {
    return at > 0 ? at : 0.0; // also maps NaN to 0
}

} // namespace

std::optional<OTPAlgorithm> otpAlgorithmFromRawValue(QStringView text) {
    for (OTPAlgorithm algorithm : allAlgorithms) {
        if (text == QLatin1StringView(rawName(algorithm)))
            return algorithm;
    }
    return std::nullopt;
}

QString rawValue(OTPAlgorithm algorithm) {
    return QString::fromLatin1(rawName(algorithm));
}

QString TOTP::code(Instant at) const {
    const double steps = std::floor(clamped(at) / static_cast<double>(period));
    // 2^64 steps lie beyond any real clock; saturate rather than overflow the conversion.
    constexpr double counterLimit = 18446744073709551616.0;
    return code(steps < counterLimit ? static_cast<uint64_t>(steps) : std::numeric_limits<uint64_t>::max());
}

QString TOTP::code(uint64_t counter) const {
    Q_ASSERT(digits >= 1 && digits <= 9);
    unsigned char message[8];
    for (int i = 7; i >= 0; --i, counter >>= 8)
        message[i] = static_cast<unsigned char>(counter & 0xff);

    unsigned char mac[maxMacSize];
    const size_t macLength = hmac(algorithm, secret, message, mac);
    const size_t offset = mac[macLength - 1] & 0x0f;
    // HMAC-MD5 has only 16 bytes: wrap around so offsets 13 to 15 stay inside the MAC and keep codes uniform.
    const auto byteAt = [&](size_t i) { return static_cast<uint32_t>(mac[(offset + i) % macLength]); };
    const uint32_t value = (byteAt(0) & 0x7f) << 24 | byteAt(1) << 16 | byteAt(2) << 8 | byteAt(3);

    uint32_t power = 1;
    for (int64_t i = 0; i < digits; ++i)
        power *= 10;
    uint32_t number = power != 0 ? value % power : value;

    QString text(static_cast<qsizetype>(std::max<int64_t>(digits, 0)), u'0');
    QChar* characters = text.data();
    for (qsizetype i = text.size() - 1; i >= 0 && number != 0; --i, number /= 10)
        characters[i] = QChar(u'0' + static_cast<char16_t>(number % 10));
    return text;
}

int64_t TOTP::secondsRemaining(Instant at) const {
    Q_ASSERT(period >= 1);
    const double t = clamped(at);
    constexpr double wholeLimit = 9223372036854775808.0; // 2^63
    const int64_t whole = t < wholeLimit ? static_cast<int64_t>(t) : std::numeric_limits<int64_t>::max();
    return period - whole % period;
}

Instant TOTP::validUntil(Instant codeAt) const {
    const double p = static_cast<double>(period);
    return (std::floor(clamped(codeAt) / p) + 2) * p;
}

namespace Base32 {

namespace {

// Character to 5-bit value for ASCII; -1 outside the alphabet. Built once, read-only afterwards.
const std::array<int8_t, 128>& table() {
    static const std::array<int8_t, 128> values = [] {
        std::array<int8_t, 128> built;
        built.fill(-1);
        for (int8_t i = 0; i < 32; ++i)
            built[static_cast<unsigned char>(alphabet[i])] = i;
        return built;
    }();
    return values;
}

// Expects any non-ASCII characters already upper-cased; ASCII letters are upper-cased here.
std::optional<QByteArray> decodeText(QStringView text) {
    const std::array<int8_t, 128>& values = table();
    QByteArray bytes(text.size() * 5 / 8, Qt::Uninitialized);
    char* out = bytes.data();
    uint32_t buffer = 0;
    int count = 0;
    bool sawCharacter = false;
    for (QChar c : text) {
        if (c.isSpace() || c == u'-' || c == u'=')
            continue;
        sawCharacter = true;
        char16_t u = c.unicode();
        if (u >= 128)
            return std::nullopt;
        if (u >= u'a' && u <= u'z')
            u -= u'a' - u'A';
        const int8_t value = values[u];
        if (value < 0)
            return std::nullopt;
        buffer = buffer << 5 | static_cast<uint32_t>(value);
        count += 5;
        if (count >= 8) {
            count -= 8;
            *out++ = static_cast<char>(buffer >> count);
            buffer &= (1u << count) - 1;
        }
    }
    if (!sawCharacter)
        return std::nullopt;
    bytes.truncate(out - bytes.constData());
    return bytes;
}

} // namespace

std::optional<QByteArray> decode(QStringView text) {
    // For ASCII, upper-casing maps character by character, so only other text needs the full Unicode mapping
    // (which may turn, for example, U+0131 into "I" or U+FB00 into "FF").
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 128; });
    if (ascii)
        return decodeText(text);
    return decodeText(text.toString().toUpper());
}

QString encode(const QByteArray& bytes) {
    QString text;
    text.reserve((bytes.size() * 8 + 4) / 5);
    uint32_t buffer = 0;
    int count = 0;
    for (char byte : bytes) {
        buffer = buffer << 8 | static_cast<unsigned char>(byte);
        count += 8;
        while (count >= 5) {
            count -= 5;
            text.append(QLatin1Char(alphabet[(buffer >> count) & 0x1f]));
        }
        buffer &= (1u << count) - 1;
    }
    if (count > 0)
        text.append(QLatin1Char(alphabet[(buffer << (5 - count)) & 0x1f]));
    return text;
}

} // namespace Base32

} // namespace corvane
