#pragma once

#include "storage/SecretItems.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <memory>
#include <optional>

namespace corvane {

// The key derived from the sync password, kept in the secret store (never in a file), one per data
// directory. It is stored with the salt of the folder it was derived for, so a key of an earlier
// folder is never used on a new one.
class SyncKeyStore {
    Q_DECLARE_TR_FUNCTIONS(SyncKeyStore)
public:
    static constexpr const char* itemAccount = "sync-key";

    SyncKeyStore(std::shared_ptr<SecretItems> items, QString dataDirectory)
        : m_items(std::move(items)), m_dataDirectory(std::move(dataDirectory)) {}

    // The key for the folder with this salt, or nothing. Throws KeychainError.
    std::optional<QByteArray> read(const QByteArray& salt) const;
    // Throws KeychainError.
    void write(const QByteArray& salt, const QByteArray& key) const;
    // Leaves an item that no folder matches. Throws KeychainError.
    void forget() const;

private:
    std::unique_ptr<SecretItem> item() const;

    std::shared_ptr<SecretItems> m_items;
    QString m_dataDirectory;
};

} // namespace corvane
