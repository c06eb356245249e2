/*
 * Stores the account list as one JSON payload in a secret store item and pairs it with a marker
 * file, so that a lost item can be told from a first start. Loading reads the item first and asks
 * for the marker only when there is none. Saving writes the marker before the item, while
 * migrating and adopting write it last, once the item has proved readable. Payloads are built by
 * encode and checked by decode, which refuses a list as a whole.
 */
#include "storage/KeychainAccountStorage.h"

#include "storage/AccountsMarker.h"
#include "storage/FileStorage.h"
#include "storage/JSONText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace corvane {

QString KeychainError::description() const {
    switch (m_kind) {
    case Kind::newerFormat:
        return tr("数据来自更新版本的 Corvane（数据格式 %1），请升级后再打开。").arg(m_value);
    case Kind::failed:
        return tr("密钥环操作失败（错误 %1）。").arg(m_value);
    case Kind::missing:
        return tr("密钥环里找不到 Corvane 的账号数据。");
    case Kind::denied:
        return tr("没有获得读取密钥环的授权。");
    case Kind::locked:
        return tr("密钥环已锁定，请先解锁。");
    case Kind::unreadable:
        return tr("密钥环里的账号数据无法识别。");
    case Kind::notVerified:
        return tr("写入密钥环的账号和原来的不一致，迁移没有完成，原来的数据文件没有改动。");
    case Kind::unavailable:
        return tr("没有找到桌面的密码管理器（Secret Service）。请启动或解锁桌面的密码管理器（如 GNOME "
                  "密钥环、KWallet 或 KeePassXC），然后再试。");
    }
    // The switch names every kind and has no default, so this is reached only for a value outside
    // the enum.
    return {};
}

KeychainAccountStorage::KeychainAccountStorage(std::shared_ptr<SecretItems> items, QString service, QString directory,
                                               QString itemDirectory)
    : m_items(std::move(items)), m_service(std::move(service)), m_directory(std::move(directory)),
      m_itemDirectory(std::move(itemDirectory)) {}

// m_service is not passed on: the items object stands for a service of its own, and m_service goes
// only into the marker.
std::unique_ptr<SecretItem> KeychainAccountStorage::item(const QString& account) const {
    return m_items->item(account, QLatin1String(itemLabel), m_itemDirectory);
}

// Reads the secret itself, so a locked or unreachable store throws instead of counting as no item.
bool KeychainAccountStorage::hasItem() const {
    return item(QLatin1String(itemAccount))->read().has_value();
}

void KeychainAccountStorage::writeMarker(const std::optional<QString>& migratedFrom) const {
    AccountsMarker(m_service, migratedFrom, QDateTime::currentDateTimeUtc()).write(m_directory);
}

QByteArray KeychainAccountStorage::encode(const QList<Account>& accounts) {
    QByteArray out = "{\"accounts\":[";
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        const Account& account = accounts[i];
        out += i == 0 ? "{\"id\":" : ",{\"id\":";
        JSONText::appendUUID(out, account.id);
        out += ",\"name\":";
        JSONText::appendString(out, account.name);
        out += ",\"url\":";
        JSONText::appendString(out, account.url);
        out += '}';
    }
    // This 2 is written out and must change together with formatVersion: a larger number here
    // alone would make decode refuse what encode writes.
    out += "],\"formatVersion\":2}";
    return out;
}

QList<Account> KeychainAccountStorage::decode(const QByteArray& payload) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &parseError);
    const std::optional<int64_t> version = JSONText::integer(document.object().value(QLatin1String("formatVersion")));
    if (parseError.error != QJsonParseError::NoError || !document.isObject() || !version)
        throw KeychainError::unreadable();
    // Checked before the accounts, so a version 3 payload with another layout is reported as
    // newer, not as unreadable.
    if (*version > formatVersion)
        throw KeychainError::newerFormat(*version);

    const QJsonValue list = document.object().value(QLatin1String("accounts"));
    if (!list.isArray())
        throw KeychainError::unreadable();
    QList<Account> accounts;
    const QJsonArray array = list.toArray();
    accounts.reserve(array.size());
    for (const QJsonValue& element : array) {
        std::optional<Account> account = JSONText::account(element);
        // One bad entry fails the whole list; if it were skipped, the next save would drop that
        // account for good.
        if (!account)
            throw KeychainError::unreadable();
        accounts.append(std::move(*account));
    }
    return accounts;
}

QList<Account> KeychainAccountStorage::load() {
    if (const std::optional<QByteArray> payload = item(QLatin1String(itemAccount))->read())
        return decode(*payload);
    // A marker says the list was in the keychain: its loss must not look like a fresh start.
    if (AccountsMarker::load(m_directory))
        throw KeychainError::missing();
    return {};
}

void KeychainAccountStorage::save(const QList<Account>& accounts) {
    // True only when this call creates the marker. One from an earlier save must survive a failed
    // write, since it still vouches for the item stored then.
    const bool markerWritten = !AccountsMarker::load(m_directory);
    if (markerWritten)
        writeMarker(std::nullopt);
    try {
        item(QLatin1String(itemAccount))->write(encode(accounts));
    } catch (const KeychainError&) {
        // A marker without its item would read as a lost list at the next start.
        if (markerWritten)
            QFile::remove(QDir(m_directory).filePath(QLatin1String(AccountsMarker::fileName)));
        throw;
    }
}

void KeychainAccountStorage::migrate(const QList<Account>& accounts, const QString& from) {
    const std::unique_ptr<SecretItem> current = item(QLatin1String(itemAccount));
    // The old list is copied before the item is overwritten, so a failure while copying leaves it
    // in place.
    if (const std::optional<QByteArray> previous = current->read()) {
        // Two migrations within one second keep both earlier lists.
        const QString replaced = QLatin1String(replacedPrefix) + FileStorage::timestamp(now());
        std::unique_ptr<SecretItem> copy = item(replaced);
        // Stops at the first name that holds nothing: if the plain name is taken, "-2" is tried,
        // then "-3". A read that throws ends the migration before anything is written.
        for (int n = 2; copy->read(); ++n)
            copy = item(replaced + QLatin1Char('-') + QString::number(n));
        copy->write(*previous);
    }
    current->write(encode(accounts));

    const std::optional<QByteArray> stored = current->read();
    bool verified = false;
    if (stored) {
        try {
            // Compares decoded lists, not bytes, so the number and order of the accounts must
            // match too.
            verified = decode(*stored) == accounts;
        } catch (const KeychainError&) {
            // A payload that cannot be decoded counts as a failed check and is reported as
            // notVerified; an error from the read above passes through unchanged.
            verified = false;
        }
    }
    if (!verified)
        throw KeychainError::notVerified();
    // Comes last, so a migration that fails earlier records no source file.
    writeMarker(from);
}

bool KeychainAccountStorage::adoptExistingItem() {
    const std::optional<QByteArray> payload = item(QLatin1String(itemAccount))->read();
    if (!payload)
        return false;
    // Called only for its exceptions: a payload that is damaged or too new throws here, before a
    // marker is written for it.
    decode(*payload);
    writeMarker(std::nullopt);
    return true;
}

} // namespace corvane
