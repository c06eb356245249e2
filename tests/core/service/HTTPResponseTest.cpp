/*
 * Compares the bytes that HTTPResponse::serialized produces with complete responses put together
 * by the test. Each row builds a response through text, html or direct initialisation, and
 * expected assembles the status line, headers and body it should yield. The comparison is byte for
 * byte, so a change to a header, to the header order or to a line end fails the test.
 */
#include "service/HTTPResponse.h"

#include <QTest>

using namespace corvane;

// Lets a QVariant carry the response, which the test table and QFETCH need; the macro has to stand
// outside any namespace, hence the qualified name.
Q_DECLARE_METATYPE(corvane::HTTPResponse)

namespace {

// The caller passes length as a literal instead of having it taken from body, so each row states
// the count on its own and can catch a serializer that counts wrongly.
QByteArray expected(const char* statusLine, const char* type, int length, const QByteArray& body) {
    return QByteArray(statusLine) + "\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(length) +
           "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nCross-Origin-Resource-Policy: "
           "same-origin\r\n"
           "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\nConnection: close\r\n\r\n" +
           body;
}

const char* const plain = "text/plain; charset=utf-8";

} // namespace

class HTTPResponseTest : public QObject {
    Q_OBJECT

private slots:
    void serialized_data() {
        QTest::addColumn<HTTPResponse>("response");
        QTest::addColumn<QByteArray>("bytes");

        QTest::newRow("the bad-request response") << HTTPResponse::text(QStringLiteral("bad request"), 400)
                                                  << expected("HTTP/1.1 400 Bad Request", plain, 11, "bad request");
        // No status is passed, so this row also pins the default of 200.
        QTest::newRow("a code is sent bare with 200 OK")
            << HTTPResponse::text(QStringLiteral("123456")) << expected("HTTP/1.1 200 OK", plain, 6, "123456");
        QTest::newRow("a page is sent as HTML")
            << HTTPResponse::html(QStringLiteral("<ul></ul>"))
            << expected("HTTP/1.1 200 OK", "text/html; charset=utf-8", 9, "<ul></ul>");
        QTest::newRow("403 is Forbidden") << HTTPResponse::text(QStringLiteral("forbidden"), 403)
                                          << expected("HTTP/1.1 403 Forbidden", plain, 9, "forbidden");
        QTest::newRow("404 is Not Found") << HTTPResponse::text(QStringLiteral("not found"), 404)
                                          << expected("HTTP/1.1 404 Not Found", plain, 9, "not found");
        QTest::newRow("405 is Method Not Allowed")
            << HTTPResponse::text(QStringLiteral("method not allowed"), 405)
            << expected("HTTP/1.1 405 Method Not Allowed", plain, 18, "method not allowed");
        QTest::newRow("500 is sent with the reason Error")
            << HTTPResponse::text(QStringLiteral("boom"), 500) << expected("HTTP/1.1 500 Error", plain, 4, "boom");
        QTest::newRow("any status outside the table is sent with Error")
            << HTTPResponse::text(QStringLiteral("x"), 201) << expected("HTTP/1.1 201 Error", plain, 1, "x");
        // The string holds one QChar but becomes E4 B8 AD in UTF-8, so a Content-Length taken from
        // the string's size would say 1 and cut the body short.
        QTest::newRow("a body of one three-byte character is three bytes long")
            << HTTPResponse::text(QStringLiteral("中")) << expected("HTTP/1.1 200 OK", plain, 3, "\xE4\xB8\xAD");
        QTest::newRow("an empty body has a length of zero")
            << HTTPResponse::text(QString(), 404) << expected("HTTP/1.1 404 Not Found", plain, 0, "");
        QTest::newRow("a content type is sent exactly as given")
            << HTTPResponse{200, QStringLiteral("application/json"), QStringLiteral("{}")}
            << expected("HTTP/1.1 200 OK", "application/json", 2, "{}");
    }

    void serialized() {
        QFETCH(HTTPResponse, response);
        QFETCH(QByteArray, bytes);
        QCOMPARE(response.serialized(), bytes);
    }
};

QTEST_GUILESS_MAIN(HTTPResponseTest)
#include "HTTPResponseTest.moc"
