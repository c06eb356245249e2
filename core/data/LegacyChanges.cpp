/*
 * Finds out how a legacy dictionary differs from the fingerprints in a baseline and turns the
 * differences into accounts to import and accounts to report as removed. detect reads both from
 * disk and passes them to compare, which works purely in memory. The result keeps the dictionary
 * and the baseline it came from: importAccounts runs compare on them again, and it and acknowledge
 * record the kept dictionary, not a fresh reading of the file, as the new baseline.
 */
#include "data/LegacyChanges.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace corvane {

QString LegacyChanges::Import::rawValue(Kind kind) {
    return kind == Kind::added ? QStringLiteral("added") : QStringLiteral("changed");
}

QStringList LegacyChanges::summary() const {
    QStringList lines;
    for (const Import& change : imports)
        lines.append(Import::rawValue(change.kind) + QLatin1Char(':') + change.name);
    for (const QString& name : removed)
        lines.append(QStringLiteral("removed:") + name);
    return lines;
}

std::optional<LegacyChanges> LegacyChanges::detect(const QString& directory, const QList<Account>& accounts) {
    const QString secrets = QDir(directory).filePath(QLatin1String(LegacyData::secretsFileName));
    const QFileInfo info(secrets);
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    try {
        const std::optional<LegacyBaseline> baseline = LegacyBaseline::load(directory);
        if (!baseline)
            return std::nullopt;
        return compare(LegacyData::readDictionary(secrets), *baseline, accounts);
    } catch (const Error&) {
        // A read or decoding error gives the same answer as no change, so callers cannot tell the
        // two apart.
        return std::nullopt;
    }
}

std::optional<LegacyChanges> LegacyChanges::compare(const LegacyDictionary& legacy, const LegacyBaseline& baseline,
                                                    const QList<Account>& accounts) {
    QStringList candidates;
    for (auto it = legacy.cbegin(); it != legacy.cend(); ++it) {
        // An entry is a candidate when its name is new or its URL's fingerprint differs from the
        // recorded one.
        const auto known = baseline.entries.constFind(it.key());
        if (known == baseline.entries.cend() || *known != LegacyBaseline::fingerprint(it.value()))
            candidates.append(it.key());
    }
    QMap<QString, QString> vanished;
    for (auto it = baseline.entries.cbegin(); it != baseline.entries.cend(); ++it) {
        if (!legacy.contains(it.key()))
            vanished.insert(it.key(), it.value());
    }
    // Past this point the result has a value even if both lists stay empty, for instance when
    // accounts already hold the URL of every candidate, so callers need isEmpty as well.
    if (candidates.isEmpty() && vanished.isEmpty())
        return std::nullopt;

    QSet<QString> knownURLs;
    QSet<QString> usedNames;
    for (const Account& account : accounts) {
        knownURLs.insert(account.url.trimmed());
        usedNames.insert(account.name);
    }

    // Sort before names are given out, since the suffix a clashing entry gets depends on its turn.
    sortLocalizedStandard(candidates);

    LegacyChanges changes{{}, {}, legacy, baseline};
    for (const QString& name : candidates) {
        const QString url = legacy.value(name);
        if (knownURLs.contains(url.trimmed()))
            continue;
        QString importName = name;
        if (usedNames.contains(importName))
            importName = name + QStringLiteral(" (0.1.x)");
        // Runs while the name is still taken: if "Home" and "Home (0.1.x)" are both in use, n = 2
        // gives "Home (0.1.x 2)".
        for (int n = 2; usedNames.contains(importName); ++n)
            importName = name + QStringLiteral(" (0.1.x %1)").arg(n);
        // Reserve the name, so that a later candidate in this loop cannot get it too.
        usedNames.insert(importName);
        const Import::Kind kind = baseline.entries.contains(name) ? Import::Kind::changed : Import::Kind::added;
        changes.imports.append(Import{kind, name, importName, url});
    }

    for (const Account& account : accounts) {
        const auto entry = vanished.constFind(account.name);
        // Name and URL must both match the vanished entry; an account renamed or edited since then
        // is not listed.
        if (entry != vanished.cend() && *entry == LegacyBaseline::fingerprint(account.url))
            changes.removed.append(account.name);
    }
    sortLocalizedStandard(changes.removed);
    return changes;
}

int LegacyChanges::importAccounts(const QSet<QString>& names, AccountStore& store, const QString& directory) const {
    // The store may have changed since detection, so clashes and known URLs are worked out afresh
    // against its present accounts. Chosen names that no longer appear among the imports are
    // passed over.
    const std::optional<LegacyChanges> current = compare(legacy, baseline, store.accounts());
    if (!current)
        return 0;
    QList<ImportEntry> entries;
    for (const Import& change : current->imports) {
        if (names.contains(change.name))
            entries.append({change.importName, change.url});
    }
    // Import before recording: if the store throws, the old baseline still shows these changes as
    // open.
    const int added = store.importAccounts(entries);
    LegacyBaseline::record(legacy, directory);
    return added;
}

void LegacyChanges::acknowledge(const QString& directory) const {
    LegacyBaseline::record(legacy, directory);
}

} // namespace corvane
