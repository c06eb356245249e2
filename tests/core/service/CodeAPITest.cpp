/*
 * Checks the status, body and headers that CodeAPI gives for a request, mostly through a real
 * LocalHTTPServer on loopback, and by direct calls where the exact index page or the percent
 * encoding matters. initTestCase fills one in-memory store and starts the server that most tests
 * share; its handler passes each request to CodeAPI::handle with a fixed instant, so expected
 * codes are constants. The _data slots supply the rows for the slots of the same name. The last
 * test builds its own store and server, because it changes the list while requests are being
 * answered.
 */
#include "service/CodeAPI.h"

#include "LoopbackClient.h"
#include "accounts/AccountStore.h"
#include "service/LocalHTTPServer.h"

#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using namespace corvane;

namespace {

// Stands in for a file: the last saved list is what the next load returns, and it lasts only as
// long as the store that owns this object.
class MemoryStorage : public AccountStorage {
public:
    QList<Account> accounts;
    QList<Account> load() override { return accounts; }
    void save(const QList<Account>& list) override { accounts = list; }
};

std::unique_ptr<AccountStore> storeWith(const QList<ImportEntry>& entries) {
    auto store = std::make_unique<AccountStore>(std::make_unique<MemoryStorage>());
    store->importAccounts(entries);
    return store;
}

const QString rfcURL = QStringLiteral("otpauth://totp/RFC?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&digits=8");
const QString otherURL = QStringLiteral("otpauth://totp/x?secret=JBFHX9CSUMMI2IFV");
// The digit 1 is not in the Base32 alphabet, so this account can be listed but yields no code.
const QString brokenURL = QStringLiteral("otpauth://totp/x?secret=1");
// RFC 6238's first SHA-1 vector: the code at 59 seconds.
constexpr Instant rfcInstant = 59;
// The URL names no period, so the default of 30 seconds applies: 59 / 30 gives time step 1, and
// every instant from 30 to 59 has this same code.
const QByteArray rfcCode("94287082");

// The head ends with a line feed and the tail begins with one, so items are separated by line
// feeds and an empty list leaves a blank line between the two.
const QString pageHead = QStringLiteral("<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Corvane</title>"
                                        "</head>\n<body><h3>Verification code list:</h3>\n<ul>\n");
const QString pageTail = QStringLiteral("\n</ul></body></html>");

// The ampersand has to be replaced last. "&amp;lt;" stands for the text "&lt;"; with the ampersand
// first, it would become "&lt;" and then wrongly "<".
QString unescapedHTML(QString text) {
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

} // namespace

class CodeAPITest : public QObject {
    Q_OBJECT

    std::unique_ptr<AccountStore> m_store;
    std::unique_ptr<LocalHTTPServer> m_server;

    // The path goes out exactly as given, with no encoding, so tests can send malformed ones. Each
    // header line must bring its own line ending; the blank line that ends the head is added here.
    ParsedResponse get(const QByteArray& path, const QByteArray& headers = "Host: localhost\r\n") {
        return parseResponse(exchange(m_server->listeningPort(), "GET " + path + " HTTP/1.1\r\n" + headers + "\r\n"));
    }

private slots:
    // The names are picked for the routes and index tests: a space, a slash, non-ASCII text, HTML
    // characters, and two names whose percent signs are not usable escapes.
    void initTestCase() {
        m_store = storeWith({{"RFC", rfcURL},
                             {"With space", otherURL},
                             {"a/b", otherURL},
                             {QStringLiteral("中文"), otherURL},
                             {"x<y&z", otherURL},
                             {"100%", otherURL},
                             {"%FF", otherURL},
                             {"Broken", brokenURL}});
        // The handler keeps a plain pointer, so m_store must outlive the server.
        m_server = std::make_unique<LocalHTTPServer>(0, [store = m_store.get()](const HTTPRequest& request) {
            return CodeAPI::handle(request, *store, rfcInstant);
        });
        m_server->start();
        // The start is not complete when start() returns; requests need the listening port, so the
        // tests wait for the running state.
        QVERIFY(QTest::qWaitFor([&] { return m_server->state().kind == LocalHTTPServer::State::Kind::running; }));
    }

    // The server goes first, since its handler still points at the store.
    void cleanupTestCase() { m_server.reset(); }

    // Each row is a whole header block for the same valid path, so the status depends on Host
    // alone. The name is compared without regard to case, and an IPv6 address needs its brackets.
    void onlyLoopbackHostsAreServed_data() {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("status");

        QTest::newRow("no Host header is forbidden, even for a valid path") << QByteArray() << 403;
        QTest::newRow("an empty Host is forbidden") << QByteArray("Host:\r\n") << 403;
        QTest::newRow("localhost") << QByteArray("Host: localhost\r\n") << 200;
        // The server listens on a port chosen by the system, yet 17304 here and 80 below are
        // accepted: the port in Host is not compared with the real one.
        QTest::newRow("localhost in capitals with a port") << QByteArray("Host: LocalHost:17304\r\n") << 200;
        QTest::newRow("the IPv4 loopback address without a port") << QByteArray("Host: 127.0.0.1\r\n") << 200;
        QTest::newRow("the IPv4 loopback address with a port") << QByteArray("Host: 127.0.0.1:80\r\n") << 200;
        QTest::newRow("the bracketed IPv6 loopback address with a port") << QByteArray("Host: [::1]:17304\r\n") << 200;
        QTest::newRow("a header name in capitals and a padded value") << QByteArray("HOST: \tlocalhost \r\n") << 200;
        QTest::newRow("a name that merely begins with localhost")
            << QByteArray("Host: localhost.example.com\r\n") << 403;
        QTest::newRow("an opening bracket without the closing one") << QByteArray("Host: [::1\r\n") << 403;
        QTest::newRow("only a colon and a port") << QByteArray("Host: :17304\r\n") << 403;
        QTest::newRow("only colons") << QByteArray("Host: ::\r\n") << 403;
        QTest::newRow("the IPv6 loopback address without brackets") << QByteArray("Host: ::1\r\n") << 403;
        QTest::newRow("another IPv4 address") << QByteArray("Host: 127.0.0.2\r\n") << 403;
        // This row and the next send the same two lines in opposite order, which shows that the
        // later line decides and the earlier one is ignored.
        QTest::newRow("of two Host lines the second wins over a foreign first")
            << QByteArray("Host: evil.example\r\nHost: localhost\r\n") << 200;
        QTest::newRow("of two Host lines a foreign second wins")
            << QByteArray("Host: localhost\r\nHost: evil.example\r\n") << 403;
    }

    void onlyLoopbackHostsAreServed() {
        QFETCH(QByteArray, headers);
        QFETCH(int, status);
        const ParsedResponse response = get("/code/RFC", headers);
        QCOMPARE(response.status, status);
        // Each refusal has the same body, so it does not tell which rule was broken.
        QCOMPARE(response.body, status == 200 ? rfcCode : QByteArray("forbidden"));
    }

    void webPagesAreRefused_data() {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("status");

        const QByteArray host("Host: localhost:17304\r\n");
        QTest::newRow("curl, which sends no fetch metadata and no Origin")
            << host + "User-Agent: curl/7.88.1\r\nAccept: */*\r\n"
            << 200;
        QTest::newRow("the address typed into the browser")
            << host + "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n"
            << 200;
        QTest::newRow("a link followed from the index page") << host + "Sec-Fetch-Site: same-origin\r\n" << 200;
        QTest::newRow("a request naming this service as its origin")
            << host + "Origin: http://localhost:17304\r\nSec-Fetch-Site: same-origin\r\n"
            << 200;
        QTest::newRow("a script tag on another site") << host + "Sec-Fetch-Site: cross-site\r\n" << 403;
        QTest::newRow("a frame on a page of another port of this computer") << host + "Sec-Fetch-Site: same-site\r\n"
                                                                            << 403;
        QTest::newRow("the fetch metadata in capitals") << host + "SEC-FETCH-SITE: Cross-Site\r\n" << 403;
        QTest::newRow("a foreign origin from a browser without fetch metadata")
            << host + "Origin: http://evil.example\r\n"
            << 403;
        QTest::newRow("the null origin of a sandboxed page") << host + "Origin: null\r\n" << 403;
        // Scheme and port both count in the comparison: this row differs from the service's
        // address in the port alone, the next in the scheme alone.
        QTest::newRow("an origin on another port of the same name") << host + "Origin: http://localhost:8080\r\n"
                                                                    << 403;
        QTest::newRow("an origin over https") << host + "Origin: https://localhost:17304\r\n" << 403;
    }

    void webPagesAreRefused() {
        QFETCH(QByteArray, headers);
        QFETCH(int, status);
        // The three paths cover a code, the index and a name without an account. A row with 403
        // expects 403 for all of them, so a refused page cannot tell whether a name exists; a row
        // with 200 expects 200, 200 and 404.
        for (const QByteArray path : {"/code/RFC", "/", "/code/Nobody"}) {
            const ParsedResponse response = get(path, headers);
            QCOMPARE(response.status, status == 200 && path == "/code/Nobody" ? 404 : status);
            if (status == 403)
                QCOMPARE(response.body, QByteArray("forbidden"));
        }
    }

    // A browser sends an extension's own origin only for the extension's requests, whatever site it says they are
    // for; a page's origin is its own address, and a page's request without one still says where it comes from.
    void extensionsAreAnsweredPagesAreNot_data() {
        QTest::addColumn<QByteArray>("origin"); // empty: no Origin header
        QTest::addColumn<QByteArray>("site");   // empty: no Sec-Fetch-Site header
        QTest::addColumn<int>("status");

        // The empty entry means that the header is not sent at all, which is a different case from
        // the value "none".
        const QList<QByteArray> sites{"", "none", "same-origin", "same-site", "cross-site"};
        // Crosses one origin with the five site values and asks statusFor for the status of each.
        // The 15 origins below therefore make 75 rows.
        const auto addRows = [&](const QByteArray& origin, const std::function<int(const QByteArray&)>& statusFor) {
            for (const QByteArray& site : sites)
                QTest::addRow("origin %s, site %s", origin.isEmpty() ? "none" : origin.constData(),
                              site.isEmpty() ? "unsent" : site.constData())
                    << origin << site << statusFor(site);
        };
        // The inner lambda copies status, because it is called after the outer one has returned.
        const auto always = [](int status) { return [status](const QByteArray&) { return status; }; };
        // Only the sites a page names refuse a request that carries no origin of another address.
        const auto unlessAPageSite = [](const QByteArray& site) {
            return site == "same-site" || site == "cross-site" ? 403 : 200;
        };

        // An extension's origin is accepted even with "cross-site", and the scheme is matched
        // without regard to case.
        for (const QByteArray origin : {"moz-extension://0f3b6a2e-54c1-4f2e-9a0b-5d1c7e8f9a10",
                                        "chrome-extension://dnenefchhghmkpkcclbpcgeeifoienem",
                                        "safari-web-extension://6C1F0A52-3D5E-4B7A-9F2E-1A2B3C4D5E6F",
                                        "MOZ-EXTENSION://0F3B6A2E-54C1-4F2E-9A0B-5D1C7E8F9A10"})
            addRows(origin, always(200));
        // With no Origin, or with the service's own, the site header alone decides, so "same-site"
        // and "cross-site" give 403 and the other three values 200.
        addRows("", unlessAPageSite);
        addRows("http://localhost:17304", unlessAPageSite);
        // The later entries come close to an extension's origin without being one: the scheme's
        // name inside a host, a longer scheme that begins the same way, and the bare word without
        // "://".
        for (const QByteArray origin :
             {"http://evil.example", "https://evil.example", "null", "http://localhost:8080", "https://localhost:17304",
              "http://moz-extension.example", "chrome-extension-evil://dnenefchhghmkpkcclbpcgeeifoienem", "file://",
              "moz-extension"})
            addRows(origin, always(403));
    }

    void extensionsAreAnsweredPagesAreNot() {
        QFETCH(QByteArray, origin);
        QFETCH(QByteArray, site);
        QFETCH(int, status);
        QByteArray headers("Host: localhost:17304\r\n");
        if (!origin.isEmpty())
            headers += "Origin: " + origin + "\r\n";
        if (!site.isEmpty())
            headers += "Sec-Fetch-Site: " + site + "\r\n";
        const ParsedResponse response = get("/code/RFC", headers);
        QCOMPARE(response.status, status);
        QCOMPARE(response.body, status == 200 ? rfcCode : QByteArray("forbidden"));
    }

    void everyAnswerForbidsEmbedding() {
        // One request each for a page, an unknown name and a refusal, because an error answer must
        // carry the headers as well: a browser acts on them whatever the status.
        for (const QByteArray& request : {QByteArray("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"),
                                          QByteArray("GET /code/Nobody HTTP/1.1\r\nHost: localhost\r\n\r\n"),
                                          QByteArray("GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n")}) {
            const ParsedResponse response = parseResponse(exchange(m_server->listeningPort(), request));
            // The leading line break ties the match to the start of a header line. The policy
            // check further down has no closing line break, so more directives may follow the two
            // named there.
            QVERIFY2(response.head.contains("\r\nX-Content-Type-Options: nosniff\r\n"), response.head.constData());
            QVERIFY2(response.head.contains("\r\nCross-Origin-Resource-Policy: same-origin\r\n"),
                     response.head.constData());
            QVERIFY2(response.head.contains("\r\nContent-Security-Policy: default-src 'none'; frame-ancestors 'none'"),
                     response.head.constData());
        }
    }

    // Host is checked before the method: the same POST gets 403 from a foreign host and 405 from
    // localhost. Methods are compared with regard to case.
    void onlyGETIsAllowed_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("a POST from a foreign host is forbidden before its method is looked at")
            << QByteArray("POST /code/RFC HTTP/1.1\r\nHost: evil.example\r\n\r\n") << 403 << QByteArray("forbidden");
        QTest::newRow("a POST from the loopback host is not allowed")
            << QByteArray("POST /code/RFC HTTP/1.1\r\nHost: localhost\r\n\r\n") << 405
            << QByteArray("method not allowed");
        QTest::newRow("a GET written in lower case is not allowed")
            << QByteArray("get /code/RFC HTTP/1.1\r\nHost: localhost\r\n\r\n") << 405
            << QByteArray("method not allowed");
        QTest::newRow("HEAD is not allowed")
            << QByteArray("HEAD / HTTP/1.1\r\nHost: localhost\r\n\r\n") << 405 << QByteArray("method not allowed");
    }

    void onlyGETIsAllowed() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // The request is sent whole, since get() can only write GET.
        const ParsedResponse response = parseResponse(exchange(m_server->listeningPort(), request));
        QCOMPARE(response.status, status);
        QCOMPARE(response.body, body);
    }

    void routes_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body"); // empty: a page or a code, checked by status only

        // The wording is part of the interface and is compared byte for byte, here and in the
        // browser test, so a change to it has to reach both.
        const QByteArray missing("key does not exists!");
        QTest::newRow("an account's code, bare") << QByteArray("/code/RFC") << 200 << rfcCode;
        // The query is cut off before the lookup; otherwise the name would be "RFC?x=1&y" and
        // answer 404.
        QTest::newRow("a query after the name is dropped") << QByteArray("/code/RFC?x=1&y") << 200 << rfcCode;
        QTest::newRow("a name escaped needlessly") << QByteArray("/code/%52%46%43") << 200 << rfcCode;
        QTest::newRow("a name with an escaped space") << QByteArray("/code/With%20space") << 200 << QByteArray();
        // Only %20 stands for a space: "With+space" is looked up as written, and no account has
        // that name.
        QTest::newRow("a plus sign stays a plus sign") << QByteArray("/code/With+space") << 404 << missing;
        QTest::newRow("a name with an escaped slash") << QByteArray("/code/a%2Fb") << 200 << QByteArray();
        // All that follows "/code/" is the name, so a slash inside it does not start another path
        // segment.
        QTest::newRow("a name with an unescaped slash") << QByteArray("/code/a/b") << 200 << QByteArray();
        QTest::newRow("a Chinese name escaped") << QByteArray("/code/%E4%B8%AD%E6%96%87") << 200 << QByteArray();
        QTest::newRow("a Chinese name sent as UTF-8")
            << QByteArray("/code/\xE4\xB8\xAD\xE6\x96\x87") << 200 << QByteArray();
        // The percent sign has no two hex digits after it, so decoding fails and the raw text
        // "100%" is looked up, which is an account's name.
        QTest::newRow("a malformed escape leaves the name as sent") << QByteArray("/code/100%") << 200 << QByteArray();
        // The escape decodes to the byte 0xFF, which never occurs in UTF-8, so the lookup falls
        // back to the three characters "%FF".
        QTest::newRow("an escape that is not UTF-8 leaves the name as sent")
            << QByteArray("/code/%FF") << 200 << QByteArray();
        QTest::newRow("a name with escaping characters") << QByteArray("/code/x%3Cy%26z") << 200 << QByteArray();
        QTest::newRow("an unknown name") << QByteArray("/code/Nobody") << 404 << missing;
        QTest::newRow("names are compared exactly") << QByteArray("/code/rfc") << 404 << missing;
        QTest::newRow("nothing after the code prefix looks up the empty name")
            << QByteArray("/code/") << 404 << missing;
        // The account exists, so the answer is 400 with the reason and not the 404 of an unknown
        // name.
        QTest::newRow("a broken account answers its URL error")
            << QByteArray("/code/Broken") << 400 << OTPAuthURLError::invalidSecret().description().toUtf8();
        QTest::newRow("the code prefix without its slash") << QByteArray("/code") << 404 << QByteArray("not found");
        QTest::newRow("another path") << QByteArray("/codes/RFC") << 404 << QByteArray("not found");
        QTest::newRow("a path that begins with a question mark keeps what follows it")
            << QByteArray("?/code/RFC") << 200 << rfcCode;
        // A browser keeps the fragment to itself; sent raw like this, it makes the name "RFC#x".
        QTest::newRow("a fragment is part of the name") << QByteArray("/code/RFC#x") << 404 << missing;
        QTest::newRow("the index") << QByteArray("/") << 200 << QByteArray();
        QTest::newRow("the index with a query") << QByteArray("/?refresh=1") << 200 << QByteArray();
        QTest::newRow("the index with an empty query") << QByteArray("/?") << 200 << QByteArray();
    }

    void routes() {
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        const ParsedResponse response = get(path);
        QCOMPARE(response.status, status);
        if (!body.isEmpty())
            QCOMPARE(response.body, body);
        // Only the index is HTML; codes and error texts are plain. "?/code/RFC" begins with the
        // question mark, not with "/?", so it rightly counts as a code here.
        const bool page = path.startsWith("/?") || path == "/";
        QVERIFY(response.head.contains(page ? "Content-Type: text/html; charset=utf-8"
                                            : "Content-Type: text/plain; charset=utf-8"));
    }

    void everyIndexLinkLeadsBackToItsCode() {
        const ParsedResponse index = get("/");
        QCOMPARE(index.status, 200);
        const QString page = QString::fromUtf8(index.body);
        // Matches the page in its escaped form, arrow included, and captures the link, the name
        // and the code. The dot does not match a line feed, so one match cannot run over two
        // items.
        const QRegularExpression line(QStringLiteral("<li><a href=\"([^\"]*)\">(.*) -&gt; (.*)</a></li>"));
        QStringList names;
        for (auto match = line.globalMatch(page); match.hasNext();) {
            const QRegularExpressionMatch item = match.next();
            const QString name = unescapedHTML(item.captured(2));
            names.append(name);
            // Only the HTML escaping is undone, as a browser would do; the percent escapes are
            // left for the server. "/code/x%3Cy&amp;z" is requested as "/code/x%3Cy&z", which the
            // server resolves to "x<y&z".
            const ParsedResponse code = get(unescapedHTML(item.captured(1)).toUtf8());
            if (name == QLatin1String("Broken")) {
                // The list shows this label where the code would be, while the link itself answers
                // 400.
                QCOMPARE(unescapedHTML(item.captured(3)), QStringLiteral("<无效密钥>"));
                QCOMPARE(code.status, 400);
            } else {
                QCOMPARE(code.status, 200);
                // The two codes can be compared because the handler's instant is fixed; with a
                // running clock, the period could change between the two requests.
                QCOMPARE(code.body, item.captured(3).toUtf8());
            }
        }
        const QStringList expected{"RFC",   "With space", "a/b", QStringLiteral("中文"),
                                   "x<y&z", "100%",       "%FF", "Broken"};
        // Checks the import order as well, and catches a page on which the pattern matched
        // nothing, since the loop above would then have checked nothing.
        QCOMPARE(names, expected);
        // The link is percent-encoded first and HTML-escaped second. The ampersand passes the
        // first step, so it appears as "&amp;" in the link of the last line, while "<" has already
        // become %3C.
        QVERIFY(page.contains(QStringLiteral("<a href=\"/code/With%20space\">With space -&gt; ")));
        QVERIFY(page.contains(QStringLiteral("<a href=\"/code/a%2Fb\">a/b -&gt; ")));
        QVERIFY(page.contains(QStringLiteral("<a href=\"/code/%E4%B8%AD%E6%96%87\">中文 -&gt; ")));
        QVERIFY(page.contains(QStringLiteral("<a href=\"/code/x%3Cy&amp;z\">x&lt;y&amp;z -&gt; ")));
    }

    void theIndexPageExactly() {
        // The second name holds both kinds of quote: the double quote must not end the href
        // attribute and becomes %22 there and &quot; in the text, while the apostrophe stays as it
        // is in both.
        const auto store = storeWith({{"RFC", rfcURL}, {"q\"'>", brokenURL}});
        // No server parses this request, so the Host header is written by hand, with its name in
        // lower case.
        const HTTPRequest request{QStringLiteral("GET"), QStringLiteral("/"), {{QStringLiteral("host"), "localhost"}}};
        QCOMPARE(CodeAPI::handle(request, *store, rfcInstant),
                 HTTPResponse::html(pageHead +
                                    QStringLiteral("<li><a href=\"/code/RFC\">RFC -&gt; 94287082</a></li>\n"
                                                   "<li><a href=\"/code/q%22'%3E\">q&quot;'&gt; -&gt; &lt;无效密钥&gt;"
                                                   "</a></li>") +
                                    pageTail));
        // An empty list still gives a whole page, with nothing between head and tail.
        const auto empty = storeWith({});
        QCOMPARE(CodeAPI::handle(request, *empty, rfcInstant).body, pageHead + pageTail);
    }

    void percentEncoding_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("letters, digits and the allowed punctuation pass")
            << QStringLiteral("aZ09!$&'()*+,-.:=@_~") << QStringLiteral("aZ09!$&'()*+,-.:=@_~");
        // The slash is in this group, so a name such as "a/b" stays one path segment in its link.
        QTest::newRow("the other ASCII punctuation is encoded in upper-case hex")
            << QStringLiteral(" \"#%/;<>?[\\]^`{|}")
            << QStringLiteral("%20%22%23%25%2F%3B%3C%3E%3F%5B%5C%5D%5E%60%7B%7C%7D");
        QTest::newRow("control characters are encoded") << QStringLiteral("\t\n\x7f") << QStringLiteral("%09%0A%7F");
        // Each UTF-8 byte becomes one escape: two for "é", three for "中" and four for the emoji,
        // whose two UTF-16 units must be encoded together.
        QTest::newRow("non-ASCII characters are encoded as UTF-8")
            << QStringLiteral("é中😀") << QStringLiteral("%C3%A9%E4%B8%AD%F0%9F%98%80");
        // Half of a surrogate pair has no UTF-8 form, so there are no bytes to escape.
        QTest::newRow("a lone surrogate cannot be encoded and stays as it is")
            << QString(QChar(0xD800)) << QString(QChar(0xD800));
    }

    void percentEncoding() {
        QFETCH(QString, name);
        QFETCH(QString, encoded);
        QCOMPARE(CodeAPI::percentEncoded(name), encoded);
    }

    // The server's thread reads the list while the tray changes it: every answer is a whole code, and the
    // thread-sanitizer build sees any read of the list that the store does not guard.
    void answersWhileTheListChanges() {
        // Declared before the server, whose handler holds a reference to it, so it is destroyed
        // after the server.
        const std::unique_ptr<AccountStore> store = storeWith({{"RFC", rfcURL}, {"other", otherURL}});
        LocalHTTPServer server(
            0, [&store = *store](const HTTPRequest& request) { return CodeAPI::handle(request, store, rfcInstant); });
        server.start();
        QVERIFY(QTest::qWaitFor([&] { return server.state().kind == LocalHTTPServer::State::Kind::running; }));

        // Written by the client thread and polled by this one, so it has to be atomic. The
        // responses need no lock: the client alone touches them until join, and this thread only
        // afterwards.
        std::atomic<bool> done = false;
        QList<ParsedResponse> responses;
        std::thread client([&] {
            for (int i = 0; i < 100; ++i)
                responses.append(parseResponse(
                    exchange(server.listeningPort(), "GET /code/RFC HTTP/1.1\r\nHost: localhost\r\n\r\n")));
            done = true;
        });
        // The id stays the same across renames, so it is read once; the renamed account is not the
        // one the client asks for.
        const QUuid other = store->accounts().last().id;
        // Even rounds write "renamed" and odd ones "other", so each call really changes the name,
        // for as long as the client is still sending.
        for (int round = 0; !done; ++round)
            store->rename(other, round % 2 ? QStringLiteral("other") : QStringLiteral("renamed"));
        // Nothing between the thread's start and this line may return early: destroying a thread
        // that has not been joined ends the program. That is why the checks, which return on
        // failure, come after it.
        client.join();

        // Each of the 100 requests must have been answered, and each with the full code, although
        // the list was changing around it.
        QCOMPARE(responses.size(), 100);
        for (const ParsedResponse& response : responses) {
            QCOMPARE(response.status, 200);
            QCOMPARE(response.body, rfcCode);
        }
    }
};

QTEST_GUILESS_MAIN(CodeAPITest)
#include "CodeAPITest.moc"
