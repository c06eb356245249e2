#pragma once

#include "accounts/AccountStore.h"
#include "data/LegacyBaseline.h"
#include "data/LegacyData.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// What an older version changed in "cv.secrets" after the baseline was taken.
struct LegacyChanges {
    struct Import {
        enum class Kind { added, changed };
        Kind kind;
        QString name;       // the entry's name in "cv.secrets"
        QString importName; // the name the account gets: name, or name with " (0.1.x)" on a clash
        QString url;        // as stored in "cv.secrets"

        static QString rawValue(Kind kind);
        bool operator==(const Import&) const = default;
    };

    QList<Import> imports;
    // Current accounts, unchanged since the migration, whose legacy entry was deleted.
    QStringList removed;
    LegacyDictionary legacy;
    LegacyBaseline baseline;

    bool isEmpty() const { return imports.isEmpty() && removed.isEmpty(); }
    // "added:{name}", "changed:{name}", then "removed:{name}".
    QStringList summary() const;

    // The changes in directory's "cv.secrets" against its baseline; nothing when either is
    // missing or unreadable, or nothing changed. Never fails.
    static std::optional<LegacyChanges> detect(const QString& directory, const QList<Account>& accounts);
    static std::optional<LegacyChanges> compare(const LegacyDictionary& legacy, const LegacyBaseline& baseline,
                                                const QList<Account>& accounts);

    // Adds the chosen imports (by entry name) to the store, then records the new baseline, which
    // settles every change; returns how many were added. Throws the store's error (baseline
    // untouched) or the baseline's FileError.
    int importAccounts(const QSet<QString>& names, AccountStore& store, const QString& directory) const;
    // Records the baseline of legacy. Throws FileError.
    void acknowledge(const QString& directory) const;
};

} // namespace corvane
