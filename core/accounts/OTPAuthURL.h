#pragma once

#include "Error.h"
#include "accounts/TOTP.h"

#include <QCoreApplication>
#include <QString>

#include <optional>

namespace corvane {

class OTPAuthURLError : public Error {
    Q_DECLARE_TR_FUNCTIONS(OTPAuthURLError)
public:
    enum class Kind { unsupportedType, invalidParameter, invalidURL, unsupportedScheme, missingSecret, invalidSecret };

    static OTPAuthURLError unsupportedType(const QString& type) { return {Kind::unsupportedType, type}; }
    static OTPAuthURLError invalidParameter(const QString& name) { return {Kind::invalidParameter, name}; }
    static OTPAuthURLError invalidURL() { return {Kind::invalidURL, {}}; }
    static OTPAuthURLError unsupportedScheme() { return {Kind::unsupportedScheme, {}}; }
    static OTPAuthURLError missingSecret() { return {Kind::missingSecret, {}}; }
    static OTPAuthURLError invalidSecret() { return {Kind::invalidSecret, {}}; }

    Kind kind() const { return m_kind; }
    // The type of unsupportedType, the parameter name of invalidParameter; empty otherwise.
    const QString& payload() const { return m_payload; }
    QString description() const override;

    bool operator==(const OTPAuthURLError& other) const {
        return m_kind == other.m_kind && m_payload == other.m_payload;
    }

private:
    OTPAuthURLError(Kind kind, QString payload) : m_kind(kind), m_payload(std::move(payload)) {}
    Kind m_kind;
    QString m_payload;
};

// A parsed otpauth://totp/ URL. The text itself is never rewritten; accounts keep what the user gave.
struct OTPAuthURL {
    QString label;
    std::optional<QString> issuer;
    TOTP totp;

    // Parses the text; throws OTPAuthURLError.
    static OTPAuthURL parse(const QString& string);

    // The label when not empty, else the issuer, else the empty text.
    QString suggestedName() const;

    bool operator==(const OTPAuthURL&) const = default;
};

} // namespace corvane
