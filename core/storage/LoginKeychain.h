#pragma once

#include "storage/SecretItems.h"

namespace corvane {

// The user's login keyring through the Secret Service (libsecret): its default collection.
class LoginKeychain : public SecretItems {
public:
    explicit LoginKeychain(QString service) : m_service(std::move(service)) {}

    const QString& service() const { return m_service; }
    std::unique_ptr<SecretItem> item(const QString& account, const QString& label,
                                     const QString& directory = {}) override;

    // How a failure of the Secret Service reads, from its GError: the domain's name (as
    // "secret-error"), the code, and for errors sent by the service its D-Bus error name.
    static KeychainError errorFor(const QString& domain, int code, const QString& remoteName);

private:
    QString m_service;
};

// A password item whose attributes "service" and "account" (and "directory" when not empty) identify
// it; the label is what password managers show and is set when the item is created.
class LoginKeychainItem : public SecretItem {
public:
    LoginKeychainItem(QString service, QString account, QString label, QString directory = {})
        : m_service(std::move(service)), m_account(std::move(account)), m_label(std::move(label)),
          m_directory(std::move(directory)) {}

    const QString& service() const { return m_service; }
    const QString& account() const { return m_account; }
    const QString& label() const { return m_label; }
    const QString& directory() const { return m_directory; }

    std::optional<QByteArray> read() override;
    void write(const QByteArray& bytes) override;

private:
    QString m_service;
    QString m_account;
    QString m_label;
    QString m_directory;
};

} // namespace corvane
