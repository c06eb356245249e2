#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace corvane {

namespace PropertyList {

// A binary or XML property list as Qt values: dictionaries become QVariantMap, arrays
// QVariantList, strings QString, integers qint64, reals double, booleans bool, data QByteArray,
// dates QDateTime (UTC). Nothing when the bytes are no property list.
std::optional<QVariant> parse(const QByteArray& bytes);

// The file's top-level dictionary; nothing when it cannot be read or holds something else.
std::optional<QVariantMap> readDictionary(const QString& path);

} // namespace PropertyList

} // namespace corvane
