#pragma once

#include "accounts/AccountStore.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace corvane {

// The accounts list kept in "accounts.json" of the data directory.
class AccountsFile : public AccountStorage {
public:
    static constexpr const char* fileName = "accounts.json";

    explicit AccountsFile(QString path) : m_path(std::move(path)) {}
    // The store over directory/accounts.json; throws UnreadableDataFileError.
    static std::unique_ptr<AccountStore> openStore(const QString& directory);

    const QString& path() const { return m_path; }
    // A missing file is the empty list. Throws UnreadableDataFileError.
    QList<Account> load() override;
    void save(const QList<Account>& accounts) override;

    // Pretty-printed, sorted keys, "/" escaped as "\/", upper-case ids, no trailing newline.
    static QByteArray encode(const QList<Account>& accounts);
    // Throws UnreadableDataFileError naming path when the bytes are not a list of accounts.
    static QList<Account> decode(const QByteArray& bytes, const QString& path);

private:
    QString m_path;
};

} // namespace corvane
