#pragma once

#include "accounts/AccountStore.h"

#include <QList>
#include <QString>

namespace corvane {

// The plain text list of otpauth URLs, each optionally named by a "# name" comment line above it.
namespace OTPAuthList {

struct Parsed {
    QList<ImportEntry> entries; // (name, url) in text order
    QList<int> invalidLines;    // 1-based, ascending

    bool operator==(const Parsed&) const = default;
};

// One "# name" line and the URL per account, blocks separated by an empty line, ending in "\n".
QString render(const QList<Account>& accounts);

// Never fails: lines that are not usable otpauth URLs end up in invalidLines.
Parsed parse(const QString& text);

// The list in a UTF-8 text file. Throws UnreadableDataFileError when it cannot be read or is not UTF-8.
Parsed read(const QString& path);

} // namespace OTPAuthList

} // namespace corvane
