#pragma once

#include "Clock.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace corvane {

enum class OTPAlgorithm { sha1, sha256, sha512, md5 };

// The exact, case-sensitive raw value ("SHA1", "SHA256", "SHA512", "MD5"), or nothing.
std::optional<OTPAlgorithm> otpAlgorithmFromRawValue(QStringView text);
QString rawValue(OTPAlgorithm algorithm);

// The parameters of one time-based generator (RFC 6238 with RFC 4226 truncation).
struct TOTP {
    static constexpr int64_t minDigits = 6, maxDigits = 8;
    static constexpr int64_t minPeriod = 1, maxPeriod = 300;

    QByteArray secret;
    OTPAlgorithm algorithm = OTPAlgorithm::sha1;
    int64_t digits = 6;
    int64_t period = 30;

    QString code(Instant at) const;
    QString code(uint64_t counter) const;
    int64_t secondsRemaining(Instant at) const;
    Instant validUntil(Instant codeAt) const;

    bool operator==(const TOTP&) const = default;
};

namespace Base32 {
inline constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
// The decoded bytes, or nothing when the text is empty after cleaning or holds a non-alphabet character.
std::optional<QByteArray> decode(QStringView text);
QString encode(const QByteArray& bytes);
} // namespace Base32

} // namespace corvane
