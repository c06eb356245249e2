#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace corvane {

// The user-defaults store: one preference dictionary (persistent domain) per application
// identifier, kept as a JSON object in "{directory}/{identifier}.json".
class UserDefaults {
public:
    explicit UserDefaults(QString directory) : m_directory(std::move(directory)) {}
    // The store under $XDG_CONFIG_HOME.
    static UserDefaults inConfigHome();

    const QString& directory() const { return m_directory; }
    // Nothing when the file is missing or holds no JSON object.
    std::optional<QVariantMap> persistentDomain(const QString& identifier) const;
    // Atomic, mode 0600; creates the folder. Throws FileError.
    void setPersistentDomain(const QVariantMap& domain, const QString& identifier) const;
    // The file of an identifier's preferences.
    QString path(const QString& identifier) const;

private:
    QString m_directory;
};

} // namespace corvane
