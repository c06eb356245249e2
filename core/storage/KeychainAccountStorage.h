#pragma once

#include "accounts/AccountStore.h"
#include "storage/SecretItems.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace corvane {

// The account list kept in one item of the secret store, with the marker file in the data
// directory that records it.
class KeychainAccountStorage : public AccountStorage {
public:
    static constexpr const char* itemAccount = "accounts";
    static constexpr const char* itemLabel = "Corvane";
    static constexpr const char* replacedPrefix = "accounts.replaced-";
    static constexpr int64_t formatVersion = 2;

    // `itemDirectory` names the data folder the items belong to; empty for the program's own data folder,
    // whose items carry no directory.
    KeychainAccountStorage(std::shared_ptr<SecretItems> items, QString service, QString directory,
                           QString itemDirectory = {});

    const QString& service() const { return m_service; }
    const QString& directory() const { return m_directory; }
    const QString& itemDirectory() const { return m_itemDirectory; }

    // Whether the "accounts" item exists. Throws KeychainError.
    bool hasItem() const;

    // The stored list; empty when there is neither item nor marker. Throws KeychainError
    // (missing: a marker without item) or UnreadableDataFileError for the marker.
    QList<Account> load() override;
    // Checks the marker (writing one if there is none), then writes the item; a marker written for a
    // write that failed is taken back, so a failure changes nothing. Throws KeychainError, FileError or
    // UnreadableDataFileError.
    void save(const QList<Account>& accounts) override;
    // Moves a list held in a file into the store and reads it back; an existing item is kept
    // under "accounts.replaced-{timestamp}" (with "-2", "-3"… when taken) first. The source file is
    // never touched. Throws KeychainError (notVerified when the read-back differs) or FileError.
    void migrate(const QList<Account>& accounts, const QString& from);
    // Takes over an item that exists without a marker by writing the marker; false without item.
    bool adoptExistingItem();

    // The payload's list. Throws KeychainError::newerFormat or KeychainError::unreadable.
    static QList<Account> decode(const QByteArray& payload);
    // Compact JSON with sorted keys and "/" escaped: {"accounts":[…],"formatVersion":2}.
    static QByteArray encode(const QList<Account>& accounts);

private:
    std::unique_ptr<SecretItem> item(const QString& account) const;
    void writeMarker(const std::optional<QString>& migratedFrom) const;

    std::shared_ptr<SecretItems> m_items;
    QString m_service;
    QString m_directory;
    QString m_itemDirectory;
};

} // namespace corvane
