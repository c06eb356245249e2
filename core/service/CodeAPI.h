#pragma once

#include "Clock.h"
#include "service/HTTPRequest.h"
#include "service/HTTPResponse.h"

#include <QString>

namespace corvane {

class AccountStore;

// The routes of the local code service: "/" lists every account with its code as HTML,
// "/code/{name}" answers one account's bare code. Only loopback Host names are served.
class CodeAPI {
public:
    // Never fails: every refusal is a plain-text response.
    static HTTPResponse handle(const HTTPRequest& request, const AccountStore& store, Instant now);

    // The Host value without its port, as compared against the loopback names (before case folding).
    static QString hostWithoutPort(const QString& host);
    // The name as a path segment: UTF-8, upper-case hex, only letters, digits and !$&'()*+,-.:=@_~ kept.
    static QString percentEncoded(const QString& name);
    // The decoded text, or nothing for a malformed escape or bytes that are not UTF-8. "+" stays "+".
    static std::optional<QString> percentDecoded(QStringView text);
    static QString escapedHTML(QString text);
    static QString indexPage(const AccountStore& store, Instant now);
};

} // namespace corvane
