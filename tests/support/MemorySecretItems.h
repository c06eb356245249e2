#pragma once

#include "storage/SecretItems.h"

#include <QMap>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// A secret store in memory that can be told to fail or to store other bytes than it was given.
class MemorySecretItems : public SecretItems {
public:
    // Keyed by the account, followed by " in " and the directory for an item of another data folder.
    QMap<QString, QByteArray> secrets; // account → bytes
    QMap<QString, QString> labels;     // account → label given when the item was created
    std::optional<KeychainError> readError;
    std::optional<KeychainError> writeError;
    // What a write really stores; the bytes as given when unset.
    std::function<QByteArray(const QByteArray&)> stored;
    QStringList log; // "read accounts", "write accounts", in call order

    std::unique_ptr<SecretItem> item(const QString& account, const QString& label,
                                     const QString& directory = {}) override {
        return std::make_unique<Item>(
            *this, directory.isEmpty() ? account : account + QStringLiteral(" in ") + directory, label);
    }

private:
    class Item : public SecretItem {
    public:
        Item(MemorySecretItems& owner, QString account, QString label)
            : m_owner(owner), m_account(std::move(account)), m_label(std::move(label)) {}

        std::optional<QByteArray> read() override {
            m_owner.log.append(QStringLiteral("read ") + m_account);
            if (m_owner.readError)
                throw *m_owner.readError;
            const auto found = m_owner.secrets.constFind(m_account);
            return found == m_owner.secrets.cend() ? std::nullopt : std::optional<QByteArray>(*found);
        }

        void write(const QByteArray& bytes) override {
            m_owner.log.append(QStringLiteral("write ") + m_account);
            if (m_owner.writeError)
                throw *m_owner.writeError;
            if (!m_owner.secrets.contains(m_account))
                m_owner.labels.insert(m_account, m_label);
            m_owner.secrets.insert(m_account, m_owner.stored ? m_owner.stored(bytes) : bytes);
        }

    private:
        MemorySecretItems& m_owner;
        QString m_account;
        QString m_label;
    };
};

} // namespace corvane
