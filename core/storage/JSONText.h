#pragma once

#include "accounts/AccountStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace corvane {

// The JSON our data files have always been written in: UTF-8, every "/" escaped as "\/".
namespace JSONText {

void appendString(QByteArray& out, const QString& text);
// The quoted 36-character hyphenated form, in upper case.
void appendUUID(QByteArray& out, const QUuid& id);
// An account object {"id", "name", "url"}; nothing when a member is missing, of another type,
// or the id is not a hyphenated UUID. Other members are ignored.
std::optional<Account> account(const QJsonValue& value);
// A JSON number that is a whole number a 64-bit integer (and a double) holds exactly; nothing otherwise.
std::optional<int64_t> integer(const QJsonValue& value);
// Internet date and time in UTC: seconds required, no fractions, "Z" or a numeric offset; nothing otherwise.
std::optional<QDateTime> date(const QJsonValue& value);

} // namespace JSONText

} // namespace corvane
