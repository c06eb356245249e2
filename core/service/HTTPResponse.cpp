/*
 * Builds a response from a status, a content type and a body, and turns it into the bytes to send.
 * The headers that never vary sit in one constant block, and the connection is announced as
 * closing after each answer.
 */
#include "service/HTTPResponse.h"

#include <charconv>
#include <iterator>
#include <string_view>

namespace corvane {

HTTPResponse HTTPResponse::text(const QString& body, int status) {
    return {status, QStringLiteral("text/plain; charset=utf-8"), body};
}

HTTPResponse HTTPResponse::html(const QString& body, int status) {
    return {status, QStringLiteral("text/html; charset=utf-8"), body};
}

// A status missing here is still sent with its number, under the phrase "Error".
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
    // Pages of other sites may neither embed these answers nor read them as scripts or styles.
    static constexpr std::string_view fixedHeaders =
        "\r\nCache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\n"
        "Cross-Origin-Resource-Policy: same-origin\r\n"
        "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n"
        "Connection: close\r\n\r\n";
    // Converted before the length is taken, since Content-Length counts bytes: "é" is one
    // character but two bytes.
    const QByteArray content = body.toUtf8();
    const QByteArray type = contentType.toUtf8();
    const std::string_view reason = reasonPhrase(status);
    // An int needs at most 11 characters and a 64-bit size at most 20, so neither conversion can
    // run out of room.
    char statusDigits[16];
    const char* statusEnd = std::to_chars(statusDigits, std::end(statusDigits), status).ptr;
    char lengthDigits[24];
    const char* lengthEnd = std::to_chars(lengthDigits, std::end(lengthDigits), content.size()).ptr;

    // One allocation: every piece is appended into room reserved for all of them.
    QByteArray out;
    // The 64 covers the literal pieces below, which take 9 + 1 + 16 + 18 = 44 bytes.
    out.reserve(64 + (statusEnd - statusDigits) + qsizetype(reason.size()) + type.size() + (lengthEnd - lengthDigits) +
                qsizetype(fixedHeaders.size()) + content.size());
    // The fixed block must come right before the content: it starts by ending the Content-Length
    // line and finishes with the blank line that closes the head.
    out.append("HTTP/1.1 ")
        .append(statusDigits, statusEnd - statusDigits)
        .append(' ')
        .append(reason.data(), qsizetype(reason.size()))
        .append("\r\nContent-Type: ")
        .append(type)
        .append("\r\nContent-Length: ")
        .append(lengthDigits, lengthEnd - lengthDigits)
        .append(fixedHeaders.data(), qsizetype(fixedHeaders.size()))
        .append(content);
    return out;
}

} // namespace corvane
