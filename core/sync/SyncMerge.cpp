/*
 * Reduces several record lists to one winner per account id, then settles clashing names among the
 * winners that are live. The second step works through pointers into the winners map, so a rename
 * or a deletion made there shows both in the returned records and in the account list built at the
 * end. Sorting at each point where hashing or source order could leak in keeps the result
 * repeatable.
 */
#include "sync/SyncMerge.h"

#include "formats/AuthenticatorImport.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>

#include <algorithm>

namespace corvane {

namespace {

// Equal stamps with different contents cannot come from this program; still, every computer
// must pick the same one.
bool wins(const SyncRecord& candidate, const SyncRecord& current) {
    if (candidate.stamp != current.stamp)
        return candidate.stamp > current.stamp;
    // The usual case (an account no one changed since the last merge) needs no bytes compared.
    if (candidate == current)
        return false;
    const auto bytes = [](const SyncRecord& record) {
        return QJsonDocument(record.toJson().toObject()).toJson(QJsonDocument::Compact);
    };
    // Comparing the serialized bytes has no meaning beyond giving a fixed order that does not
    // depend on which source came first.
    return bytes(candidate) > bytes(current);
}

bool listOrder(const SyncRecord& a, const SyncRecord& b) {
    if (a.position != b.position)
        return a.position < b.position;
    // Two computers can give different accounts the same position, so the id settles the order.
    return a.id < b.id;
}

} // namespace

SyncMerge::Result SyncMerge::merge(const QList<QList<SyncRecord>>& sources,
                                   const std::function<SyncStamp()>& nextStamp) {
    QMap<QUuid, SyncRecord> winners;
    for (const QList<SyncRecord>& source : sources) {
        for (const SyncRecord& record : source) {
            const auto current = winners.find(record.id);
            if (current == winners.end())
                winners.insert(record.id, record);
            else if (wins(record, *current))
                *current = record;
        }
    }

    QList<SyncRecord*> live;
    QSet<QString> taken;
    QHash<QString, QList<SyncRecord*>> byName;
    // The pointers collected here stay valid because nothing is inserted into or removed from the
    // map afterwards; a tombstoned record stays in it.
    for (SyncRecord& record : winners) {
        if (record.deleted)
            continue;
        live.append(&record);
        taken.insert(record.name);
        byName[record.name].append(&record);
    }

    Result result;
    // Names in sorted order, so that the variants handed out do not depend on hashing.
    QStringList clashing;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
        if (it->size() > 1)
            clashing.append(it.key());
    }
    clashing.sort();
    for (const QString& name : clashing) {
        QList<SyncRecord*> group = byName.value(name);
        std::sort(group.begin(), group.end(),
                  [](const SyncRecord* a, const SyncRecord* b) { return a->stamp < b->stamp; });
        // The record with the oldest stamp keeps the name. With stamps 5, 7 and 9 and URLs x, y
        // and x, the first is untouched, the second gets a numbered variant and the third becomes
        // a tombstone.
        const SyncRecord* keeper = group.front();
        for (qsizetype i = 1; i < group.size(); ++i) {
            SyncRecord* later = group[i];
            later->stamp = nextStamp();
            if (later->url == keeper->url) {
                later->deleted = true;
                later->name.clear();
                later->url.clear();
                ++result.duplicates;
            } else {
                later->name = AuthenticatorImport::numberedVariant(
                    name, [&](const QString& variant) { return taken.contains(variant); });
                // The next record of this group, or of a later one, must not be given the same
                // variant.
                taken.insert(later->name);
                ++result.renamed;
            }
        }
    }

    // Records tombstoned as duplicates in the loop above were already in this list.
    live.removeIf([](const SyncRecord* record) { return record->deleted; });
    std::sort(live.begin(), live.end(), [](const SyncRecord* a, const SyncRecord* b) { return listOrder(*a, *b); });
    for (const SyncRecord* record : live)
        result.accounts.append(Account{record->id, record->name, record->url});
    result.records = winners.values();
    return result;
}

} // namespace corvane
