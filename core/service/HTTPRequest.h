#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <optional>

namespace corvane {

// The head of one request as the loopback server received it.
struct HTTPRequest {
    // The first word of the request line, exactly as sent.
    QString method;
    // The second word, exactly as sent: query included, nothing decoded.
    QString path;
    // Names trimmed and in lower case, values trimmed; a later line replaces an earlier one.
    QHash<QString, QString> headers;

    // The request held by the bytes received so far, or nothing while they hold no complete,
    // well-formed head (no blank line yet, bytes that are not UTF-8, a request line of one word).
    static std::optional<HTTPRequest> parse(QByteArrayView data);
    // Where the first blank line (CR LF CR LF) at or after from begins, or -1.
    static qsizetype headEnd(QByteArrayView data, qsizetype from = 0);

    bool operator==(const HTTPRequest&) const = default;
};

} // namespace corvane
