#pragma once

#include <QString>
#include <QStringList>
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

// Carries chosen preferences of the earlier generation's identifier over to the current one,
// each key once.
namespace LegacyPreferences {

inline constexpr const char* carriedOverKey = "CVLegacyPreferencesCarriedOver";
inline constexpr const char* languagesKey = "AppleLanguages";
inline constexpr const char* statusItemPrefix = "NSStatusItem ";

// "AppleLanguages", then the earlier domain's "NSStatusItem …" keys in code-point order.
QStringList keys(const std::optional<QVariantMap>& legacy);
// The new current domain, or nothing when every candidate was considered before.
std::optional<QVariantMap> carriedOver(const QStringList& candidates, const std::optional<QVariantMap>& legacy,
                                       const std::optional<QVariantMap>& current);
// Never fails: missing domains count as empty and a failed write is dropped.
void carryOver(const QString& from, const QString& to, const UserDefaults& defaults);

} // namespace LegacyPreferences

} // namespace corvane
