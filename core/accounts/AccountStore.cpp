/*
 * Holds the account list in memory, keeps it in step with the storage and computes one-time codes
 * from it. The changing methods take m_lock, build an altered copy of the list and hand it to
 * commit(), which saves it, swaps it in and calls the listeners; an exception before the swap
 * leaves the list as it was. Readers get copies. Codes are computed from copies after the lock is
 * released, with the parsed URLs remembered between calls.
 */
#include "accounts/AccountStore.h"

#include <QSet>

#include <algorithm>

namespace corvane {

QString AccountCode::displayCode() const {
    // The result holds either the code or the parse error; an error is shown as a fixed
    // placeholder.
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

// If load() throws, the exception leaves the constructor and no store comes into being.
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

// Reads the list without locking, so the caller must hold m_lock. Names are compared exactly,
// including case. The excluded id lets an account keep its own name in a rename; with nullopt,
// every account counts.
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
    // Listeners run on the calling thread with m_lock and this lock both held, so a slow one holds
    // up other threads that use the store. The locks are taken in this order.
    std::lock_guard guard(m_listenersLock);
    for (const auto& [token, listener] : m_listeners)
        listener();
}

int AccountStore::addChangeListener(std::function<void()> listener) {
    std::lock_guard guard(m_listenersLock);
    // The counter only goes up, so the token of a removed listener is not handed out again.
    const int token = m_nextListener++;
    m_listeners.emplace(token, std::move(listener));
    return token;
}

void AccountStore::removeChangeListener(int token) {
    // Waits for a notification running on another thread, so afterwards that listener is no longer
    // called. An unknown token is ignored.
    std::lock_guard guard(m_listenersLock);
    m_listeners.erase(token);
}

// Moves the accounts as one block, in front of the given account or to the end. In A B C D, moving
// D and B before A gives B D A C: the block keeps the list's order, not that of the ids.
void AccountStore::moveAccounts(const QList<QUuid>& ids, const std::optional<QUuid>& before) {
    std::lock_guard guard(m_lock);
    const auto indexOf = [this](const QUuid& id) -> std::optional<qsizetype> {
        for (qsizetype i = 0; i < m_list.size(); ++i) {
            if (m_list[i].id == id)
                return i;
        }
        return std::nullopt;
    };
    // Collecting positions in a set drops repeated ids and sorts the block. An unknown id throws
    // before anything has changed.
    std::set<qsizetype> from;
    for (const QUuid& id : ids) {
        const std::optional<qsizetype> index = indexOf(id);
        if (!index)
            throw AccountStoreError::notFound();
        from.insert(*index);
    }
    if (from.empty())
        return;
    QList<Account> moved;
    QList<Account> rest;
    for (qsizetype i = 0; i < m_list.size(); ++i)
        (from.contains(i) ? moved : rest).append(m_list[i]);
    qsizetype insertAt = rest.size();
    if (before) {
        if (!indexOf(*before))
            throw AccountStoreError::notFound();
        // An account moved before itself stays in the block; the block goes before the next one that stays.
        const qsizetype beforeIndex = *indexOf(*before);
        // Counts the staying accounts ahead of the target. Moving B and D before B in A B C D
        // counts only A, so the block goes in at 1 and gives A B D C.
        insertAt = 0;
        for (qsizetype i = 0; i < beforeIndex; ++i) {
            if (!from.contains(i))
                ++insertAt;
        }
    }
    QList<Account> updated = rest;
    for (qsizetype i = 0; i < moved.size(); ++i)
        updated.insert(insertAt + i, moved[i]);
    // A move that changes nothing is neither saved nor announced.
    if (updated == m_list)
        return;
    commit(std::move(updated));
}

Account AccountStore::add(const QString& name, const QString& url) {
    const QString trimmedURL = url.trimmed();
    // Called only for its exception: a URL that does not parse is refused before the lock is taken
    // or anything is stored.
    OTPAuthURL::parse(trimmedURL);
    const QString trimmedName = name.trimmed();

    std::lock_guard guard(m_lock);
    // Checked after trimming, so a name made only of spaces is refused as empty.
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
    // Comes after the lookup, so a missing account is reported as not found even when the new name
    // is also unusable.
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

// Both the offsets and the destination refer to the list before the move. In A B C D, moving
// offsets 0 and 2 to 3 leaves B D; both moved items lay below 3, so the block goes in at 3 - 2 = 1
// and gives B A C D.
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
    // Each moved account below the destination has left a gap there, so the index shrinks by that
    // number.
    const qsizetype insertAt = toOffset - movedBelow;
    for (qsizetype i = 0; i < moved.size(); ++i)
        updated.insert(insertAt + i, moved[i]);
    commit(std::move(updated));
}

// Skips names already in the list and repeats within the import, so the first entry of a name
// wins. Names and URLs are stored as given; a URL that does not parse shows up later as an error
// result in codes().
int AccountStore::importAccounts(const QList<ImportEntry>& entries) {
    std::lock_guard guard(m_lock);
    QList<Account> updated = m_list;
    QSet<QString> taken;
    for (const Account& account : updated)
        taken.insert(account.name);
    int added = 0;
    for (const auto& [name, url] : entries) {
        if (taken.contains(name))
            continue;
        taken.insert(name);
        updated.append(Account{QUuid::createUuid(), name, url});
        ++added;
    }
    // If every entry was skipped, nothing is saved and no listener is called.
    if (added > 0)
        commit(std::move(updated));
    return added;
}

// Saves and announces the list even when it equals the current one.
void AccountStore::replaceAll(const QList<Account>& accounts) {
    std::lock_guard guard(m_lock);
    commit(accounts);
}

QList<AccountCode> AccountStore::codes(Instant at) const {
    QList<std::pair<Account, ParsedURL>> entries;
    {
        // The lock covers only copying and parsing, so other threads need not wait while the codes
        // are computed.
        std::lock_guard guard(m_lock);
        entries.reserve(m_list.size());
        for (const Account& account : m_list)
            entries.append({account, parsedLocked(account.url)});
    }
    QList<AccountCode> result;
    result.reserve(entries.size());
    for (const auto& [account, url] : entries)
        result.append(codeOf(account, url, at));
    return result;
}

std::optional<AccountCode> AccountStore::code(const QString& name, Instant at) const {
    std::optional<std::pair<Account, ParsedURL>> found;
    {
        std::lock_guard guard(m_lock);
        for (const Account& account : m_list) {
            if (account.name == name) {
                found.emplace(account, parsedLocked(account.url));
                break;
            }
        }
    }
    if (!found)
        return std::nullopt;
    return codeOf(found->first, found->second, at);
}

// Parses afresh without the lock or the memo, so the account need not be in the list.
AccountCode AccountStore::code(const Account& account, Instant at) {
    return codeOf(account, parsed(account.url), at);
}

// Returning the parse error as a value lets one bad URL yield an error entry instead of aborting
// the whole list, and lets failures be remembered too.
AccountStore::ParsedURL AccountStore::parsed(const QString& url) {
    try {
        return OTPAuthURL::parse(url).totp;
    } catch (const OTPAuthURLError& error) {
        return error;
    }
}

// Parsing is a function of the text alone, so a remembered result never goes stale; the memo is emptied when
// it has outgrown the list (URLs changed or removed), and the codes are computed afresh for every instant.
AccountStore::ParsedURL AccountStore::parsedLocked(const QString& url) const {
    if (const auto known = m_parsed.constFind(url); known != m_parsed.cend())
        return *known;
    // With 10 accounts the memo is emptied once it holds more than 2 * 10 + 16 = 36 entries. It
    // changes even in const methods, so the caller must hold m_lock.
    if (m_parsed.size() > 2 * m_list.size() + 16)
        m_parsed.clear();
    return *m_parsed.insert(url, parsed(url));
}

// For an error the two time fields stay empty, so they may be read only when the result is a code.
AccountCode AccountStore::codeOf(const Account& account, const ParsedURL& url, Instant at) {
    if (const auto* error = std::get_if<OTPAuthURLError>(&url))
        return AccountCode{account, *error, std::nullopt, std::nullopt};
    const TOTP& totp = std::get<TOTP>(url);
    return AccountCode{account, totp.code(at), totp.secondsRemaining(at), totp.validUntil(at)};
}

} // namespace corvane
