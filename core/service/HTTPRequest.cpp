#include "service/HTTPRequest.h"

#include <QStringDecoder>

namespace corvane {

namespace {

// Spaces and tabs of any kind, but never a line break: a bare LF inside a header line stays.
bool isHorizontalSpace(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QStringView trimmedHorizontally(QStringView text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && isHorizontalSpace(text[begin]))
        ++begin;
    while (end > begin && isHorizontalSpace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace

std::optional<HTTPRequest> HTTPRequest::parse(QByteArrayView data) {
    const qsizetype end = data.indexOf(QByteArrayView("\r\n\r\n"));
    if (end < 0)
        return std::nullopt;

    // Keep a leading byte-order mark: the method is taken exactly as sent.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    const QString head = decoder.decode(data.first(end));
    if (decoder.hasError())
        return std::nullopt;

    const QList<QStringView> lines = QStringView(head).split(u"\r\n");
    const QList<QStringView> words = lines.first().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 2)
        return std::nullopt;

    HTTPRequest request;
    request.method = words[0].toString();
    request.path = words[1].toString();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringView line = lines[i];
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        request.headers.insert(trimmedHorizontally(line.first(colon)).toString().toLower(),
                               trimmedHorizontally(line.sliced(colon + 1)).toString());
    }
    return request;
}

} // namespace corvane
