#pragma once

#include "Error.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace corvane {

// A failure of the secret store, or keychain data this build cannot use.
class KeychainError : public Error {
    Q_DECLARE_TR_FUNCTIONS(KeychainError)
public:
    enum class Kind { newerFormat, failed, missing, denied, locked, unreadable, notVerified, unavailable };

    static KeychainError newerFormat(int64_t version) { return {Kind::newerFormat, version}; }
    static KeychainError failed(int32_t status) { return {Kind::failed, status}; }
    static KeychainError missing() { return {Kind::missing, 0}; }
    static KeychainError denied() { return {Kind::denied, 0}; }
    static KeychainError locked() { return {Kind::locked, 0}; }
    static KeychainError unreadable() { return {Kind::unreadable, 0}; }
    static KeychainError notVerified() { return {Kind::notVerified, 0}; }
    // No Secret Service answers on the session bus (none is running, or there is no bus).
    static KeychainError unavailable() { return {Kind::unavailable, 0}; }

    Kind kind() const { return m_kind; }
    // The format version of newerFormat, the status of failed; 0 otherwise.
    int64_t value() const { return m_value; }
    QString description() const override;

    bool operator==(const KeychainError& other) const { return m_kind == other.m_kind && m_value == other.m_value; }

private:
    KeychainError(Kind kind, int64_t value) : m_kind(kind), m_value(value) {}
    Kind m_kind;
    int64_t m_value;
};

// One item of the secret store, found by service and account.
class SecretItem {
public:
    virtual ~SecretItem() = default;
    // The secret's bytes, or nothing when there is no such item. Throws KeychainError.
    virtual std::optional<QByteArray> read() = 0;
    // Replaces the secret, creating the item (with its label) when there is none. Throws KeychainError.
    virtual void write(const QByteArray& bytes) = 0;
};

// The items of one service in a secret store; the login keychain unless tests put another in.
class SecretItems {
public:
    virtual ~SecretItems() = default;
    // `directory`, when not empty, is one more identifying attribute: the data folder an item belongs to.
    // An item without it is never the same as one with it.
    virtual std::unique_ptr<SecretItem> item(const QString& account, const QString& label,
                                             const QString& directory = {}) = 0;
};

} // namespace corvane
