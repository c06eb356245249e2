#pragma once

#include "Error.h"
#include "accounts/OTPAuthURL.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <variant>

namespace corvane {

struct Account {
    QUuid id;
    QString name;
    QString url;

    bool operator==(const Account&) const = default;
};

// One account to import: a name and an otpauth URL, as a file, a picture or a link gave them.
struct ImportEntry {
    QString name;
    QString url;

    bool operator==(const ImportEntry&) const = default;
};

// One account's code at one instant, or the parse error that prevented it.
struct AccountCode {
    Account account;
    std::variant<QString, OTPAuthURLError> result;
    std::optional<int64_t> secondsRemaining;
    std::optional<Instant> validUntil;

    bool succeeded() const { return std::holds_alternative<QString>(result); }
    // The code, or "<无效密钥>" when the URL cannot be used.
    QString displayCode() const;
};

class AccountStoreError : public Error {
    Q_DECLARE_TR_FUNCTIONS(AccountStoreError)
public:
    enum class Kind { duplicateName, emptyName, notFound };

    static AccountStoreError duplicateName(const QString& name) { return {Kind::duplicateName, name}; }
    static AccountStoreError emptyName() { return {Kind::emptyName, {}}; }
    static AccountStoreError notFound() { return {Kind::notFound, {}}; }

    Kind kind() const { return m_kind; }
    const QString& name() const { return m_name; }
    QString description() const override;

    bool operator==(const AccountStoreError& other) const { return m_kind == other.m_kind && m_name == other.m_name; }

private:
    AccountStoreError(Kind kind, QString name) : m_kind(kind), m_name(std::move(name)) {}
    Kind m_kind;
    QString m_name;
};

// Where the account list is persisted. Both calls throw the storage's own Error.
class AccountStorage {
public:
    virtual ~AccountStorage() = default;
    virtual QList<Account> load() = 0;
    virtual void save(const QList<Account>& accounts) = 0;
};

// The one list of accounts, shared by the menu, the windows, the hot keys and the HTTP service.
// Every change is saved first and adopted in memory only once the save succeeded.
class AccountStore {
public:
    // Throws whatever the storage's load throws.
    explicit AccountStore(std::unique_ptr<AccountStorage> storage);

    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    QList<Account> accounts() const;
    qsizetype count() const;

    // Throws OTPAuthURLError, AccountStoreError (notFound for an unknown id) or the storage's error.
    Account add(const QString& name, const QString& url);
    void remove(const QUuid& id);
    void rename(const QUuid& id, const QString& newName);
    void updateURL(const QUuid& id, const QString& newURL);
    // Moves the rows at fromOffsets as one block to toOffset (a position before the move).
    void move(const std::set<qsizetype>& fromOffsets, qsizetype toOffset);
    // Moves the accounts with ids, in their list order, as one block to just before the account before (the end of
    // the list when there is none). Throws AccountStoreError::notFound, saving nothing, when any of them is no longer
    // listed: a window showing an older list must not move another account in its place.
    void moveAccounts(const QList<QUuid>& ids, const std::optional<QUuid>& before);
    // Appends the entries whose names are not taken yet, as given; returns how many were added.
    int importAccounts(const QList<ImportEntry>& entries);
    void replaceAll(const QList<Account>& accounts);

    // The listener runs after every change the store has saved, on the thread that made it, while the store is
    // still locked: it may only take note (post work to its own thread), never call the store. Returns the token
    // that removes it.
    int addChangeListener(std::function<void()> listener);
    void removeChangeListener(int token);

    QList<AccountCode> codes(Instant at) const;
    std::optional<AccountCode> code(const QString& name, Instant at) const;
    static AccountCode code(const Account& account, Instant at);

private:
    using ParsedURL = std::variant<TOTP, OTPAuthURLError>;
    static ParsedURL parsed(const QString& url);
    // The parsed URL, remembered by its text; called with m_lock held.
    ParsedURL parsedLocked(const QString& url) const;
    static AccountCode codeOf(const Account& account, const ParsedURL& url, Instant at);

    void validateName(const QString& candidate, const std::optional<QUuid>& excluding) const;
    void commit(QList<Account> updated);

    std::unique_ptr<AccountStorage> m_storage;
    mutable std::mutex m_lock;
    QList<Account> m_list;
    // Parsed URLs by their text, so a code request does not parse its URL again; guarded by m_lock.
    mutable QHash<QString, ParsedURL> m_parsed;
    std::mutex m_listenersLock;
    std::map<int, std::function<void()>> m_listeners;
    int m_nextListener = 0;
};

} // namespace corvane
