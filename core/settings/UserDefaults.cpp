/*
 * Reads and replaces one JSON file of preferences per identifier, keeping no contents between
 * calls.
 */
#include "settings/UserDefaults.h"

#include "storage/FileStorage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace corvane {

UserDefaults UserDefaults::inConfigHome() {
    return UserDefaults(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

QString UserDefaults::path(const QString& identifier) const {
    return QDir(m_directory).filePath(identifier + QStringLiteral(".json"));
}

std::optional<QVariantMap> UserDefaults::persistentDomain(const QString& identifier) const {
    QFile file(path(identifier));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A failed parse gives a null document, which the object check below turns into nothing.
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    return document.object().toVariantMap();
}

// Replaces the whole file, so a caller changing one key must start from the map persistentDomain
// gives, or the other keys are lost.
void UserDefaults::setPersistentDomain(const QVariantMap& domain, const QString& identifier) const {
    // The folder must exist first, since writeProtected creates its temporary file there.
    if (!QDir().mkpath(m_directory))
        throw FileError(path(identifier), QCoreApplication::translate("UserDefaults", "无法创建文件夹。"));
    FileStorage::writeProtected(QJsonDocument(QJsonObject::fromVariantMap(domain)).toJson(QJsonDocument::Indented),
                                path(identifier));
}

} // namespace corvane
