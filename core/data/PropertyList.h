#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace corvane {

namespace PropertyList {

// Bounds on what libplist is given. It copies a shared object of a binary list once for every
// reference to it, and frees nested lists recursively, so a file of a few hundred bytes can cost
// gigabytes or the stack. Honest files stay far below: a .secrets backup of a thousand accounts
// is about 6,000 objects, two levels deep.
inline constexpr qint64 maxFileSize = 8 * 1024 * 1024;
inline constexpr qint64 maxObjects = 100'000;
inline constexpr qint64 maxExpandedBytes = 64 * 1024 * 1024;
inline constexpr int maxDepth = 64;

enum class Screening {
    accepted,
    tooComplex, // larger, deeper or with more objects (as libplist would expand them) than the bounds
    malformed,  // a binary list whose trailer, offsets or references do not fit the file or with a key
                // that is no text or holds a NUL; an XML list with a NUL byte
};

// Checks the bytes against the bounds, and for NUL characters libplist cannot take, without parsing
// them: for a binary list a walk of its offset table counting each shared object once per use, for
// anything else the element nesting.
Screening screen(const QByteArray& bytes);

// A binary or XML property list as Qt values: dictionaries become QVariantMap, arrays
// QVariantList, strings QString, integers qint64, reals double, booleans bool, data QByteArray,
// dates QDateTime (UTC). Nothing when the bytes are no property list or fail the screening.
std::optional<QVariant> parse(const QByteArray& bytes);

// The file's top-level dictionary; nothing when it cannot be read, is larger than maxFileSize or
// holds something else.
std::optional<QVariantMap> readDictionary(const QString& path);

} // namespace PropertyList

} // namespace corvane
