#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace corvane::PositionKey {

// Keys are base-62 fractions (digits 0-9A-Za-z in ASCII order, never ending in "0"), compared as
// plain strings: between any two there is always room for another, so a move or an insertion
// changes the key of the moved account alone.

// The longest key a reader takes.
inline constexpr qsizetype maximumLength = 1024;
// Past this length the keys of a list are spread anew (see spread()): a key made between two keys is
// at most three digits longer than they are, so keys never grow past what a reader takes.
inline constexpr qsizetype respaceLength = 64;

bool isValid(const QString& key);

// A key after `before` (or the first one when empty) and before `after` (unbounded when absent);
// `before` < `after`. `jitter` appends random digits so that two computers inserting at the same
// place rarely pick the same key.
QString between(const QString& before, const std::optional<QString>& after, bool jitter = true);

// `count` short keys in increasing order, evenly spread, each with random digits after it (see between()).
QStringList spread(qsizetype count);

} // namespace corvane::PositionKey
