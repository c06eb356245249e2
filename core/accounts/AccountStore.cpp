#include "accounts/AccountStore.h"

#include <QSet>

#include <algorithm>

namespace corvane {

QString AccountCode::displayCode() const {
    if (const auto* code = std::get_if<QString>(&result))
        return *code;
    return QCoreApplication::translate("AccountCode", "<无效密钥>");
}

QString AccountStoreError::description() const {
    switch (m_kind) {
    case Kind::duplicateName:
        return tr("已存在名为「%1」的记录，请换一个标识。").arg(m_name);
    case Kind::emptyName:
        return tr("标识不能为空。");
    case Kind::notFound:
        return tr("记录不存在，可能已被删除。");
    }
    return {};
}

AccountStore::AccountStore(std::unique_ptr<AccountStorage> storage) : m_storage(std::move(storage)) {
    m_list = m_storage->load();
}

QList<Account> AccountStore::accounts() const {
    std::lock_guard guard(m_lock);
    return m_list;
}

qsizetype AccountStore::count() const {
    std::lock_guard guard(m_lock);
    return m_list.size();
}

void AccountStore::validateName(const QString& candidate, const std::optional<QUuid>& excluding) const {
    if (candidate.isEmpty())
        throw AccountStoreError::emptyName();
    for (const Account& account : m_list) {
        if (account.name == candidate && account.id != excluding)
            throw AccountStoreError::duplicateName(candidate);
    }
}

// Called with the lock held: storage first, memory only after the save succeeded.
void AccountStore::commit(QList<Account> updated) {
    m_storage->save(updated);
    m_list = std::move(updated);
    if (m_observer)
        m_observer();
}

void AccountStore::setObserver(std::function<void()> observer) {
    std::lock_guard guard(m_lock);
    m_observer = std::move(observer);
}

Account AccountStore::add(const QString& name, const QString& url) {
    const QString trimmedURL = url.trimmed();
    OTPAuthURL::parse(trimmedURL);
    const QString trimmedName = name.trimmed();

    std::lock_guard guard(m_lock);
    validateName(trimmedName, std::nullopt);
    const Account account{QUuid::createUuid(), trimmedName, trimmedURL};
    QList<Account> updated = m_list;
    updated.append(account);
    commit(std::move(updated));
    return account;
}

void AccountStore::remove(const QUuid& id) {
    std::lock_guard guard(m_lock);
    QList<Account> updated = m_list;
    if (updated.removeIf([&](const Account& account) { return account.id == id; }) == 0)
        throw AccountStoreError::notFound();
    commit(std::move(updated));
}

void AccountStore::rename(const QUuid& id, const QString& newName) {
    const QString trimmedName = newName.trimmed();

    std::lock_guard guard(m_lock);
    QList<Account> updated = m_list;
    const auto it = std::find_if(updated.begin(), updated.end(), [&](const Account& a) { return a.id == id; });
    if (it == updated.end())
        throw AccountStoreError::notFound();
    validateName(trimmedName, id);
    it->name = trimmedName;
    commit(std::move(updated));
}

void AccountStore::updateURL(const QUuid& id, const QString& newURL) {
    const QString trimmedURL = newURL.trimmed();
    OTPAuthURL::parse(trimmedURL);

    std::lock_guard guard(m_lock);
    QList<Account> updated = m_list;
    const auto it = std::find_if(updated.begin(), updated.end(), [&](const Account& a) { return a.id == id; });
    if (it == updated.end())
        throw AccountStoreError::notFound();
    it->url = trimmedURL;
    commit(std::move(updated));
}

void AccountStore::move(const std::set<qsizetype>& fromOffsets, qsizetype toOffset) {
    std::lock_guard guard(m_lock);
    // Positions outside the list are ignored and the destination is clamped, so a stale view
    // can never lose or duplicate an account.
    const qsizetype count = m_list.size();
    toOffset = std::clamp<qsizetype>(toOffset, 0, count);
    QList<Account> moved;
    QList<Account> rest;
    qsizetype movedBelow = 0;
    for (qsizetype i = 0; i < count; ++i) {
        if (fromOffsets.contains(i)) {
            moved.append(m_list[i]);
            if (i < toOffset)
                ++movedBelow;
        } else {
            rest.append(m_list[i]);
        }
    }
    QList<Account> updated = rest;
    const qsizetype insertAt = toOffset - movedBelow;
    for (qsizetype i = 0; i < moved.size(); ++i)
        updated.insert(insertAt + i, moved[i]);
    commit(std::move(updated));
}

int AccountStore::importAccounts(const QList<std::pair<QString, QString>>& pairs) {
    std::lock_guard guard(m_lock);
    QList<Account> updated = m_list;
    QSet<QString> taken;
    for (const Account& account : updated)
        taken.insert(account.name);
    int added = 0;
    for (const auto& [name, url] : pairs) {
        if (taken.contains(name))
            continue;
        taken.insert(name);
        updated.append(Account{QUuid::createUuid(), name, url});
        ++added;
    }
    if (added > 0)
        commit(std::move(updated));
    return added;
}

void AccountStore::replaceAll(const QList<Account>& accounts) {
    std::lock_guard guard(m_lock);
    commit(accounts);
}

QList<AccountCode> AccountStore::codes(Instant at) const {
    const QList<Account> snapshot = accounts();
    QList<AccountCode> result;
    result.reserve(snapshot.size());
    for (const Account& account : snapshot)
        result.append(code(account, at));
    return result;
}

std::optional<AccountCode> AccountStore::code(const QString& name, Instant at) const {
    const QList<Account> snapshot = accounts();
    for (const Account& account : snapshot) {
        if (account.name == name)
            return code(account, at);
    }
    return std::nullopt;
}

AccountCode AccountStore::code(const Account& account, Instant at) {
    try {
        const TOTP totp = OTPAuthURL::parse(account.url).totp;
        return AccountCode{account, totp.code(at), totp.secondsRemaining(at), totp.validUntil(at)};
    } catch (const OTPAuthURLError& error) {
        return AccountCode{account, error, std::nullopt, std::nullopt};
    }
}

} // namespace corvane
