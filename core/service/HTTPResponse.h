#pragma once

#include <QByteArray>
#include <QString>

namespace corvane {

// What the handler answers; the server adds the fixed headers and closes the connection after it.
struct HTTPResponse {
    int status = 200;
    // The full value of the Content-Type header.
    QString contentType;
    // Sent as UTF-8.
    QString body;

    static HTTPResponse text(const QString& body, int status = 200);
    static HTTPResponse html(const QString& body, int status = 200);

    // "OK", "Bad Request", "Forbidden", "Not Found", "Method Not Allowed", or "Error" for any other status.
    static const char* reasonPhrase(int status);

    // The status line, Content-Type, Content-Length, the caching and cross-origin headers, Connection, and the body.
    QByteArray serialized() const;

    bool operator==(const HTTPResponse&) const = default;
};

} // namespace corvane
