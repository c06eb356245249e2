/*
 * Reads, checks and writes the small JSON record that tells where a data directory's accounts are
 * kept. load fetches the bytes and hands them to decode, which checks in a fixed order: syntax,
 * format version, field types, then storage kind. That order decides which error a caller sees
 * when several things are wrong.
 */
#include "storage/AccountsMarker.h"

#include "storage/CorruptFile.h"
#include "storage/FileStorage.h"
#include "storage/JSONText.h"
#include "storage/SecretItems.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace corvane {

namespace {

QString wrongShape() {
    return QCoreApplication::translate("AccountsMarker", "标记文件的内容不完整。");
}

} // namespace

// encode writes whole seconds only, so a fraction kept here would be lost in the file, and the
// marker read back would compare unequal.
AccountsMarker::AccountsMarker(QString service, std::optional<QString> migratedFrom, const QDateTime& migratedAt)
    : service(std::move(service)), migratedFrom(std::move(migratedFrom)),
      migratedAt(QDateTime::fromSecsSinceEpoch(migratedAt.toSecsSinceEpoch(), Qt::UTC)) {}

std::optional<AccountsMarker> AccountsMarker::load(const QString& directory) {
    const QString path = QDir(directory).filePath(QLatin1String(fileName));
    const std::optional<QByteArray> bytes = FileStorage::readExisting(path);
    if (!bytes)
        return std::nullopt;
    return decode(*bytes, path);
}

AccountsMarker AccountsMarker::decode(const QByteArray& bytes, const QString& path) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw UnreadableDataFileError(path, parseError.errorString());
    // A root that is not an object gives an empty object here; the isObject checks below keep it
    // from passing as a marker.
    const QJsonObject object = document.object();
    // A newer format is refused before anything else of it is judged.
    const std::optional<int64_t> version = JSONText::integer(object.value(QLatin1String("formatVersion")));
    // Version 3 stops here even if its other fields are missing or have changed type; 2 and lower
    // go on to the checks below.
    if (document.isObject() && version && *version > currentFormatVersion)
        throw KeychainError::newerFormat(*version);

    const QJsonValue storage = object.value(QLatin1String("storage"));
    const QJsonValue service = object.value(QLatin1String("service"));
    const QJsonValue migratedFrom = object.value(QLatin1String("migratedFrom"));
    const std::optional<QDateTime> migratedAt = JSONText::date(object.value(QLatin1String("migratedAt")));
    // migratedFrom may be missing or null, and both become nullopt, but a number there is an
    // error.
    if (!document.isObject() || !version || !storage.isString() || !service.isString() || !migratedAt ||
        !(migratedFrom.isString() || migratedFrom.isUndefined() || migratedFrom.isNull()))
        throw UnreadableDataFileError(path, wrongShape());
    if (storage.toString() != QLatin1String("keychain"))
        throw UnreadableDataFileError(path, fileReadCorruptReason());

    AccountsMarker marker(service.toString(),
                          migratedFrom.isString() ? std::optional<QString>(migratedFrom.toString()) : std::nullopt,
                          *migratedAt);
    // The constructor leaves the current version in place, so the file's own must be put back.
    // storage needs no copy, as only its default value gets past the check above.
    marker.formatVersion = *version;
    return marker;
}

QByteArray AccountsMarker::encode() const {
    QJsonObject object{
        {QStringLiteral("formatVersion"), qint64(formatVersion)},
        {QStringLiteral("migratedAt"), migratedAt.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"))},
        {QStringLiteral("service"), service},
        {QStringLiteral("storage"), storage},
    };
    // Without a value the key is left out, not written as null.
    if (migratedFrom)
        object.insert(QStringLiteral("migratedFrom"), *migratedFrom);
    // QJsonObject keeps its keys sorted.
    return QJsonDocument(object).toJson(QJsonDocument::Indented).trimmed();
}

void AccountsMarker::write(const QString& directory) const {
    FileStorage::writeProtected(encode(), QDir(directory).filePath(QLatin1String(fileName)));
}

} // namespace corvane
