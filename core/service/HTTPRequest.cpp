/*
 * Finds the end of a request head in raw bytes and splits the head into method, path and headers.
 * The bytes are decoded once, the lines and words are views into that text, and what the request
 * keeps is copied out of them.
 */
#include "service/HTTPRequest.h"

#include "PlainText.h"

#include <QStringDecoder>

#include <string_view>

namespace corvane {

namespace {

// Where the first CR LF at or after from begins, or -1 when none follows (the last line).
qsizetype lineEndAfter(QStringView text, qsizetype from) {
    // A CR without LF is part of the line: in "a\rb\r\n" the one at 1 is skipped and 3 is
    // returned.
    for (qsizetype at = text.indexOf(QLatin1Char('\r'), from); at >= 0 && at + 1 < text.size();
         at = text.indexOf(QLatin1Char('\r'), at + 1)) {
        if (text[at + 1] == QLatin1Char('\n'))
            return at;
    }
    return -1;
}

} // namespace

qsizetype HTTPRequest::headEnd(QByteArrayView data, qsizetype from) {
    const std::string_view bytes(data.data(), size_t(data.size()));
    // A caller resuming on a grown buffer must start three bytes before the old end, as the
    // four-byte mark may straddle it.
    const size_t found = bytes.find("\r\n\r\n", size_t(from));
    return found == std::string_view::npos ? -1 : qsizetype(found);
}

std::optional<HTTPRequest> HTTPRequest::parse(QByteArrayView data) {
    const qsizetype end = headEnd(data);
    if (end < 0)
        return std::nullopt;

    // Keep a leading byte-order mark: the method is taken exactly as sent.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    // Just the head is decoded, so a body that is not UTF-8 does no harm.
    const QString decoded = decoder.decode(data.first(end));
    if (decoder.hasError())
        return std::nullopt;
    const QStringView head(decoded);

    // Lines end at CR LF only; the request line's words are separated by runs of spaces.
    qsizetype lineEnd = lineEndAfter(head, 0);
    const QStringView requestLine = head.first(lineEnd < 0 ? head.size() : lineEnd);
    QStringView words[2];
    qsizetype found = 0;
    // Stops after two words: "GET  /x HTTP/1.1" gives "GET" and "/x", and the version is not
    // looked at.
    for (qsizetype at = 0; found < 2 && at < requestLine.size();) {
        if (requestLine[at] == QLatin1Char(' ')) {
            ++at;
            continue;
        }
        const qsizetype space = requestLine.indexOf(QLatin1Char(' '), at);
        const qsizetype wordEnd = space < 0 ? requestLine.size() : space;
        words[found++] = requestLine.sliced(at, wordEnd - at);
        at = wordEnd;
    }
    if (found < 2)
        return std::nullopt;

    HTTPRequest request;
    request.method = words[0].toString();
    request.path = words[1].toString();
    while (lineEnd >= 0) {
        // Steps over CR LF. The blank line was cut off with the body, so the last header has no
        // line end; it runs to the end of the head and ends the loop.
        const qsizetype lineStart = lineEnd + 2;
        lineEnd = lineEndAfter(head, lineStart);
        const QStringView line = head.sliced(lineStart, (lineEnd < 0 ? head.size() : lineEnd) - lineStart);
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        // Splitting at the first colon keeps later ones in the value: "Host: localhost:8000" gives
        // "host" and "localhost:8000".
        request.headers.insert(trimmedHorizontally(line.first(colon)).toString().toLower(),
                               trimmedHorizontally(line.sliced(colon + 1)).toString());
    }
    return request;
}

} // namespace corvane
