#pragma once

#include <QString>

#include <optional>

namespace corvane::PositionKey {

// Keys are base-62 fractions (digits 0-9A-Za-z in ASCII order, never ending in "0"), compared as
// plain strings: between any two there is always room for another, so a move or an insertion
// changes the key of the moved account alone.

bool isValid(const QString& key);

// A key after `before` (or the first one when empty) and before `after` (unbounded when absent);
// `before` < `after`. `jitter` appends random digits so that two computers inserting at the same
// place rarely pick the same key.
QString between(const QString& before, const std::optional<QString>& after, bool jitter = true);

} // namespace corvane::PositionKey
