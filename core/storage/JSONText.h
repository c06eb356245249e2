#pragma once

#include "accounts/AccountStore.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QUuid>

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

} // namespace JSONText

} // namespace corvane
