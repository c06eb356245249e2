/*
 * Copies chosen keys from one preferences domain into another and records which keys were
 * considered, so that a value the user later changes or deletes is not brought back. carryOver
 * reads both domains, gets the candidates from keys, has carriedOver work out the new domain in
 * memory, and writes it if there is one.
 */
#include "data/LegacyPreferences.h"

#include "Error.h"
#include "storage/FileStorage.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace corvane {

QStringList LegacyPreferences::keys(const std::optional<QVariantMap>& legacy) {
    QStringList result{QLatin1String(languagesKey)};
    // The languages key is a candidate even without a legacy domain, so it gets recorded as
    // considered and a domain appearing later does not supply it.
    if (!legacy)
        return result;
    QStringList statusItems;
    for (auto it = legacy->cbegin(); it != legacy->cend(); ++it) {
        if (it.key().startsWith(QLatin1String(statusItemPrefix)))
            statusItems.append(it.key());
    }
    std::sort(statusItems.begin(), statusItems.end()); // UTF-16 order equals code-point order here
    return result + statusItems;
}

std::optional<QVariantMap> LegacyPreferences::carriedOver(const QStringList& candidates,
                                                          const std::optional<QVariantMap>& legacy,
                                                          const std::optional<QVariantMap>& current) {
    QVariantMap result = current.value_or(QVariantMap());
    QSet<QString> done;
    const auto recorded = result.constFind(QLatin1String(carriedOverKey));
    if (recorded != result.cend()) {
        const QVariant value = *recorded;
        const QVariantList list = value.toList();
        // An empty list passes as well, since all_of is true for no elements; then no key counts
        // as done.
        const bool textArray =
            value.typeId() == QMetaType::QVariantList &&
            std::all_of(list.cbegin(), list.cend(), [](const QVariant& v) { return v.typeId() == QMetaType::QString; });
        if (textArray || value.typeId() == QMetaType::QStringList) {
            for (const QString& key : value.toStringList())
                done.insert(key);
        } else {
            // A record of another type still shows that a carry-over took place, so the languages
            // key counts as done while status item keys remain open.
            done.insert(QLatin1String(languagesKey));
        }
    }

    QStringList pending;
    for (const QString& key : candidates) {
        if (!done.contains(key) && !pending.contains(key))
            pending.append(key);
    }
    if (pending.isEmpty())
        return std::nullopt;

    for (const QString& key : pending) {
        // A value already in the current domain wins. The key is recorded below even if nothing
        // was copied for it.
        if (!result.contains(key) && legacy && legacy->contains(key))
            result.insert(key, legacy->value(key));
    }
    // pending holds no key from done, so the joined list has no duplicates; sorting removes the
    // arbitrary order of the set.
    QStringList all(done.cbegin(), done.cend());
    all += pending;
    std::sort(all.begin(), all.end());
    result.insert(QLatin1String(carriedOverKey), all);
    return result;
}

void LegacyPreferences::carryOver(const QString& from, const QString& to, const UserDefaults& defaults) {
    if (from == to)
        return;
    const std::optional<QVariantMap> legacy = defaults.persistentDomain(from);
    const std::optional<QVariantMap> current = defaults.persistentDomain(to);
    const std::optional<QVariantMap> result = carriedOver(keys(legacy), legacy, current);
    if (!result)
        return;
    try {
        // A preferences file that cannot be read is the user's: it goes aside before a new one is
        // written, and when it cannot, nothing is carried over.
        const QString path = defaults.path(to);
        const QFileInfo existing(path);
        if (!current && (existing.exists() || existing.isSymLink()))
            FileStorage::moveAside(path, FileStorage::keptCopy(path));
        defaults.setPersistentDomain(*result, to);
    } catch (const Error&) {
        // Nothing to tell the user: the preferences simply stay as they were.
    }
}

} // namespace corvane
