/*
 * Checks how HTTPRequest::parse turns raw bytes into an optional request. Each row of parse_data
 * pairs one input with whether it parses and, if it does, the method, path and headers to expect.
 * Qt Test runs parse once per row, matching the two slots by the _data suffix. The rows cover
 * where the head ends, how the request line splits, how header names and values are normalised,
 * and which byte sequences fail as UTF-8.
 */
#include "service/HTTPRequest.h"

#include <QTest>

using namespace corvane;

using Headers = QHash<QString, QString>;

class HTTPRequestTest : public QObject {
    Q_OBJECT

private slots:
    // Rejected rows still fill the method, path and headers columns, because a row must supply a
    // value for each column; parse returns before it reads them.
    void parse_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Headers>("headers");

        QTest::newRow("a complete head gives the method, the path and the headers")
            << QByteArray("GET /code/a HTTP/1.1\r\nHost: localhost\r\nAccept: */*\r\n\r\n") << true << "GET"
            << "/code/a" << Headers{{"host", "localhost"}, {"accept", "*/*"}};
        QTest::newRow("without the blank line there is no request yet")
            << QByteArray("GET / HTTP/1.1\r\nHost: localhost\r\n") << false << ""
            << "" << Headers{};
        QTest::newRow("bare line feeds do not end lines, so they make no blank line")
            << QByteArray("GET / HTTP/1.1\nHost: a\n\n") << false << ""
            << "" << Headers{};
        QTest::newRow("a bare line feed stays inside its header line")
            << QByteArray("GET / HTTP/1.1\r\nX: a\nHost: b\r\n\r\n") << true << "GET"
            << "/" << Headers{{"x", "a\nHost: b"}};
        QTest::newRow("a method written in lower case stays in lower case")
            << QByteArray("get / HTTP/1.1\r\n\r\n") << true << "get"
            << "/" << Headers{};
        QTest::newRow("the path keeps its query and its escapes undecoded")
            << QByteArray("GET /code/a%20b?x=1#f HTTP/1.1\r\n\r\n") << true << "GET"
            << "/code/a%20b?x=1#f" << Headers{};
        QTest::newRow("runs of spaces in the request line separate words once")
            << QByteArray("  GET    /p   HTTP/1.1  \r\n\r\n") << true << "GET"
            << "/p" << Headers{};
        QTest::newRow("a request line without a version is enough") << QByteArray("GET /\r\n\r\n") << true << "GET"
                                                                    << "/" << Headers{};
        // Only the space splits words, so the tab joins GET and the slash into the first word, and
        // HTTP/1.1 lands in the path's place as the second.
        QTest::newRow("a tab does not separate the words of the request line")
            << QByteArray("GET\t/ HTTP/1.1\r\n\r\n") << true << "GET\t/"
            << "HTTP/1.1" << Headers{};
        QTest::newRow("a request line of one word is no request")
            << QByteArray("GET\r\nHost: localhost\r\n\r\n") << false << ""
            << "" << Headers{};
        QTest::newRow("a blank line before the request line leaves an empty request line")
            << QByteArray("\r\nGET / HTTP/1.1\r\n\r\n") << false << ""
            << "" << Headers{};
        QTest::newRow("a name in capitals is lowered and a padded value trimmed")
            << QByteArray("GET / HTTP/1.1\r\nHOST:   localhost  \r\n\r\n") << true << "GET"
            << "/" << Headers{{"host", "localhost"}};
        // C2 A0 is U+00A0 and E3 80 80 is U+3000 in UTF-8, so trimming has to act on decoded
        // characters; stripping ASCII whitespace from the bytes would leave both in the value.
        QTest::newRow("tabs, no-break and ideographic spaces are trimmed too")
            << QByteArray("GET / HTTP/1.1\r\n\tX-Name \t:\t\xC2\xA0value\xE3\x80\x80\r\n\r\n") << true << "GET"
            << "/" << Headers{{"x-name", "value"}};
        QTest::newRow("a value holding colons keeps everything after the first colon")
            << QByteArray("GET / HTTP/1.1\r\nHost: localhost:17304\r\n\r\n") << true << "GET"
            << "/" << Headers{{"host", "localhost:17304"}};
        QTest::newRow("of two Host lines the second wins")
            << QByteArray("GET / HTTP/1.1\r\nHost: evil.example\r\nhost: localhost\r\n\r\n") << true << "GET"
            << "/" << Headers{{"host", "localhost"}};
        QTest::newRow("a line without a colon is skipped")
            << QByteArray("GET / HTTP/1.1\r\nnonsense\r\nA: 1\r\n\r\n") << true << "GET"
            << "/" << Headers{{"a", "1"}};
        QTest::newRow("an empty name is stored like any other")
            << QByteArray("GET / HTTP/1.1\r\n : v\r\n\r\n") << true << "GET"
            << "/" << Headers{{"", "v"}};
        // The trailing FF FE is not UTF-8, yet the request parses: the decoding check must stop at
        // the end of the head, and B: 2 must not reach the headers.
        QTest::newRow("only the first blank line ends the head; what follows is ignored")
            << QByteArray("GET /a HTTP/1.1\r\nA: 1\r\n\r\nB: 2\r\n\r\n\xff\xfe") << true << "GET"
            << "/a" << Headers{{"a", "1"}};
        QTest::newRow("Chinese text in the path is decoded as UTF-8")
            << QByteArray("GET /code/\xE4\xB8\xAD HTTP/1.1\r\n\r\n") << true << "GET" << QStringLiteral("/code/中")
            << Headers{};
        QTest::newRow("a byte that is not UTF-8 makes no request")
            << QByteArray("GET /\xff HTTP/1.1\r\n\r\n") << false << ""
            << "" << Headers{};
        // Decoded loosely, C0 AF would give 2F, a slash, which UTF-8 allows only as the single
        // byte 2F.
        QTest::newRow("an overlong encoding is not UTF-8")
            << QByteArray("GET /\xC0\xAF HTTP/1.1\r\n\r\n") << false << ""
            << "" << Headers{};
        // ED A0 80 would decode to U+D800. The bytes sit in a header value, so the check has to
        // cover the whole head and not just the request line.
        QTest::newRow("an encoded surrogate is not UTF-8")
            << QByteArray("GET / HTTP/1.1\r\nX: \xED\xA0\x80\r\n\r\n") << false << ""
            << "" << Headers{};
        QTest::newRow("a character cut off before the blank line is not UTF-8")
            << QByteArray("GET / HTTP/1.1\r\nX: \xE4\xB8\r\n\r\n") << false << ""
            << "" << Headers{};
    }

    void parse() {
        QFETCH(QByteArray, data);
        QFETCH(bool, parsed);
        const std::optional<HTTPRequest> request = HTTPRequest::parse(data);
        QCOMPARE(request.has_value(), parsed);
        // A rejected row ends here, its parsed flag already compared; going on would dereference
        // an empty optional.
        if (!request)
            return;
        QFETCH(QString, method);
        QFETCH(QString, path);
        // The alias is needed here: the comma in QHash<QString, QString> would split the type into
        // two macro arguments.
        QFETCH(Headers, headers);
        QCOMPARE(request->method, method);
        QCOMPARE(request->path, path);
        QCOMPARE(request->headers, headers);
    }
};

QTEST_GUILESS_MAIN(HTTPRequestTest)
#include "HTTPRequestTest.moc"
