#pragma once

#include "settings/UserDefaults.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace corvane {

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
