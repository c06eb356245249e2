#pragma once

#include "accounts/AccountStore.h"
#include "sync/SyncRecord.h"

#include <QList>

#include <functional>

namespace corvane {

// The merge of what every computer knows: per account id the record or tombstone with the
// greatest stamp, the live ones in position order. It depends on nothing but its input, so every
// computer that has read the same files arrives at the same list.
namespace SyncMerge {

struct Result {
    QList<SyncRecord> records; // every id's winner, tombstones included, by id
    QList<Account> accounts;   // the live records in list order, names unique
    int renamed = 0;           // given a numbered variant because the name was taken
    int duplicates = 0;        // the same name and URL added on two computers: kept once

    bool operator==(const Result&) const = default;
};

// `sources` are this computer's records (first) and those of each readable file. Two accounts that
// end up with the same name: the one changed later is renamed "name (2)"; when it also has the same
// URL it is the same account added twice, and becomes a tombstone. Either is a new change, stamped
// by `nextStamp`.
Result merge(const QList<QList<SyncRecord>>& sources, const std::function<SyncStamp()>& nextStamp);

} // namespace SyncMerge

} // namespace corvane
