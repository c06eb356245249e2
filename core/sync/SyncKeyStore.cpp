/*
 * Keeps one key in a secret item as a compact JSON object with two Base64 strings, the salt and
 * the key. The item is looked up again on each call, by account name and data directory.
 */
#include "sync/SyncKeyStore.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace corvane {

std::unique_ptr<SecretItem> SyncKeyStore::item() const {
    const QFileInfo info(m_dataDirectory);
    // canonicalFilePath() is empty for a path that does not exist; otherwise it resolves symbolic
    // links, so two routes to one directory name one item.
    const QString directory = info.canonicalFilePath().isEmpty() ? info.absoluteFilePath() : info.canonicalFilePath();
    return m_items->item(QLatin1String(itemAccount), tr("Corvane 同步密钥"), directory);
}

std::optional<QByteArray> SyncKeyStore::read(const QByteArray& salt) const {
    const std::optional<QByteArray> bytes = item()->read();
    if (!bytes)
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(*bytes).object();
    const QByteArray storedSalt = QByteArray::fromBase64(object.value(QLatin1String("salt")).toString().toLatin1());
    const QByteArray key = QByteArray::fromBase64(object.value(QLatin1String("key")).toString().toLatin1());
    // Bytes that are not JSON, and the "{}" that forget() writes, parse to an object without a
    // salt and so count as no key.
    if (storedSalt.isEmpty() || storedSalt != salt || key.isEmpty())
        return std::nullopt;
    return key;
}

void SyncKeyStore::write(const QByteArray& salt, const QByteArray& key) const {
    const QJsonObject object{{QStringLiteral("salt"), QString::fromLatin1(salt.toBase64())},
                             {QStringLiteral("key"), QString::fromLatin1(key.toBase64())}};
    item()->write(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void SyncKeyStore::forget() const {
    item()->write(QByteArrayLiteral("{}"));
}

} // namespace corvane
