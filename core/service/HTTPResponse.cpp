#include "service/HTTPResponse.h"

namespace corvane {

HTTPResponse HTTPResponse::text(const QString& body, int status) {
    return {status, QStringLiteral("text/plain; charset=utf-8"), body};
}

HTTPResponse HTTPResponse::html(const QString& body, int status) {
    return {status, QStringLiteral("text/html; charset=utf-8"), body};
}

const char* HTTPResponse::reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    default:
        return "Error";
    }
}

QByteArray HTTPResponse::serialized() const {
    const QByteArray content = body.toUtf8();
    QByteArray out;
    out.reserve(320 + contentType.size() + content.size());
    out += "HTTP/1.1 ";
    out += QByteArray::number(status);
    out += ' ';
    out += reasonPhrase(status);
    out += "\r\nContent-Type: ";
    out += contentType.toUtf8();
    out += "\r\nContent-Length: ";
    out += QByteArray::number(content.size());
    // Pages of other sites may neither embed these answers nor read them as scripts or styles.
    out += "\r\nCache-Control: no-store\r\n"
           "X-Content-Type-Options: nosniff\r\n"
           "Cross-Origin-Resource-Policy: same-origin\r\n"
           "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n"
           "Connection: close\r\n\r\n";
    out += content;
    return out;
}

} // namespace corvane
