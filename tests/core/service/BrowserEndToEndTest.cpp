/*
 * Runs the built service and a headless Chromium against each other and checks what an extension
 * and a web page each learn about the accounts. The accounts are written to a temporary data
 * folder before the service starts; Collector then serves the page and takes in a JSON report from
 * the extension and another from the page. The test's own event loop drives Collector, so the test
 * must wait with that loop running. Both processes are stopped before entriesOf turns the reports
 * into keyed entries for comparison.
 */
#include "accounts/AccountStore.h"
#include "storage/AccountsFile.h"

#include "CommandRuns.h"
#include "ReservedPort.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <unistd.h>

using namespace corvane;
using namespace corvane::testing;

namespace {

// With digits=8 the codes differ from the usual six digits, and the pattern check on the
// extension's report relies on that.
const QString rfcURL = QStringLiteral("otpauth://totp/RFC?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&digits=8");
const QString otherURL = QStringLiteral("otpauth://totp/x?secret=JBFHX9CSUMMI2IFV");
// The build defines this folder; it has to hold page.html and the extension folder.
const QString browserFiles = QStringLiteral(CORVANE_BROWSER_FILES);

// The test's own web server on loopback: it serves the page and keeps the reports the page and the extension POST
// to /report/WHO. One request per connection, as the browser sends them here.
class Collector : public QObject {
public:
    // The handler is connected before listening starts, and a failed listen shows only through
    // isListening.
    explicit Collector(quint16 port) {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several pending sockets, hence the loop.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
        m_server.listen(QHostAddress::LocalHost, port);
    }

    bool isListening() const { return m_server.isListening(); }
    // Keyed by what follows /report/ in the path, here "extension" and "page"; a second report
    // under the same key replaces the first.
    QHash<QString, QByteArray> reports;

private:
    void read(QTcpSocket* socket) {
        // TCP may deliver a request in pieces, so bytes gather here per socket, and each call
        // parses again from the start until head and body are complete.
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.first(headEnd).split('\n');
        qsizetype length = 0;
        // Without this header the length stays 0, so a GET is complete at the end of its head.
        // "content-length:" has 15 characters; trimming drops the carriage return left by
        // splitting at line feeds.
        for (const QByteArray& line : lines)
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        // The blank line takes 4 bytes: with headEnd at 120 and a length of 30, 154 bytes must
        // have arrived before the request is answered.
        if (buffer.size() < headEnd + 4 + length)
            return;
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        const QByteArray path = requestLine.value(1);
        QByteArray status("404 Not Found"), type("text/plain"), body;
        if (requestLine.first() == "GET" && path.startsWith("/page?")) {
            QFile page(browserFiles + QStringLiteral("/page.html"));
            if (page.open(QIODevice::ReadOnly))
                status = "200 OK", type = "text/html; charset=utf-8", body = page.readAll();
        } else if (requestLine.first() == "POST" && path.startsWith("/report/")) {
            // "/report/" is 8 characters long, so a POST to /report/page is stored as "page".
            reports.insert(QString::fromUtf8(path.sliced(8)), buffer.sliced(headEnd + 4, length));
            status = "200 OK";
        }
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // The socket closes only after its pending bytes are written, so the answer is not cut
        // short.
        socket->disconnectFromHost();
        // This has to come last, because buffer refers to the entry removed here.
        m_buffers.remove(socket);
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

// One report's entries by "service name" (and, for the page, " way"), each with its outcome.
QHash<QString, QJsonObject> entriesOf(const QByteArray& report) {
    // Text that is not a JSON array gives no entries, and of two entries with the same key the
    // later one stays, so the caller has to check counts or values.
    QHash<QString, QJsonObject> entries;
    for (const QJsonValue& value : QJsonDocument::fromJson(report).array()) {
        const QJsonObject entry = value.toObject();
        QString key =
            entry[QLatin1String("service")].toString() + QLatin1Char(' ') + entry[QLatin1String("name")].toString();
        if (entry.contains(QLatin1String("way")))
            key += QLatin1Char(' ') + entry[QLatin1String("way")].toString();
        entries.insert(key, entry);
    }
    return entries;
}

// Takes only the files directly in the folder, not its subfolders, and gives up at the first
// failure, which includes a target file that already exists.
bool copyFolder(const QString& from, const QString& to) {
    if (!QDir().mkpath(to))
        return false;
    for (const QString& name : QDir(from).entryList(QDir::Files))
        if (!QFile::copy(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
            return false;
    return true;
}

} // namespace

class BrowserEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    // Chromium with an unpacked extension: the extension's service worker reads a code, and a page from another
    // port of this computer, trying every way a page has, cannot tell an existing account from a missing one.
    void anExtensionReadsCodesAPageLearnsNothing() {
        const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        QVERIFY2(!chromium.isEmpty(), "chromium is not installed");

        // Declared before both QProcess objects: when a failed check returns early, they are
        // destroyed, and their processes killed, before this folder is removed.
        QTemporaryDir home;
        const QString dataDir = home.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(dataDir));
        AccountsFile::openStore(dataDir)->importAccounts({{"RFC", rfcURL}, {"Mail", otherURL}});

        QProcess service;
        service.setProcessEnvironment(homeEnvironment(home.path()));
        // Port 0 leaves the choice to the system, so the address is known only once the running
        // service has announced it.
        service.start(QStringLiteral(CORVANE_EXECUTABLE), {QStringLiteral("serve"), QStringLiteral("--port"),
                                                           QStringLiteral("0"), QStringLiteral("--data-dir"), dataDir});
        QVERIFY(service.waitForStarted(20000));
        const quint16 servicePort = announcedPort(service);
        QVERIFY2(servicePort != 0, service.readAllStandardError().constData());

        const ReservedPort collectorPort;
        Collector collector(collectorPort.port());
        QVERIFY(collector.isListening());

        // From the page on localhost, the service at localhost is another port of the same site, and the one at
        // 127.0.0.1 another site: the browser says so in the two ways it refuses pages.
        const QStringList services{QStringLiteral("http://localhost:%1").arg(servicePort),
                                   QStringLiteral("http://127.0.0.1:%1").arg(servicePort)};
        const QStringList names{QStringLiteral("RFC"), QStringLiteral("Nobody")};

        const QString extension = home.filePath(QStringLiteral("extension"));
        QVERIFY(copyFolder(browserFiles + QStringLiteral("/extension"), extension));
        // Opening for writing empties a config.json that came with the copy; the source folder
        // stays untouched.
        QFile config(extension + QStringLiteral("/config.json"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QJsonDocument(QJsonObject{
                                       {"services", QJsonArray::fromStringList(services)},
                                       {"names", QJsonArray::fromStringList(names)},
                                       {"collector", QStringLiteral("http://127.0.0.1:%1").arg(collectorPort.port())},
                                   })
                         .toJson());
        // Closing flushes the file, which must happen before Chromium loads the extension.
        config.close();

        // Repeated keys are kept, so the page receives two service items and two name items.
        QUrlQuery query;
        for (const QString& address : services)
            query.addQueryItem(QStringLiteral("service"), address);
        for (const QString& name : names)
            query.addQueryItem(QStringLiteral("name"), name);
        const QString page =
            QStringLiteral("http://localhost:%1/page?").arg(collectorPort.port()) + query.toString(QUrl::FullyEncoded);

        QProcess browser;
        browser.setProcessEnvironment(homeEnvironment(home.path()));
        browser.setStandardOutputFile(QProcess::nullDevice());
        // The new headless mode is the one that runs extensions. The profile lies in the temporary
        // folder, so no earlier browser state plays a part.
        QStringList arguments{QStringLiteral("--headless=new"),
                              QStringLiteral("--disable-gpu"),
                              QStringLiteral("--no-first-run"),
                              QStringLiteral("--no-default-browser-check"),
                              QStringLiteral("--disable-background-networking"),
                              QStringLiteral("--user-data-dir=") + home.filePath(QStringLiteral("profile")),
                              QStringLiteral("--load-extension=") + extension,
                              page};
        // Chromium's sandbox cannot start as root (CI runs as root).
        if (::geteuid() == 0)
            arguments.prepend(QStringLiteral("--no-sandbox"));
        // Its own messages about the missing session and system buses are noise here.
        browser.setStandardErrorFile(home.filePath(QStringLiteral("chromium.log")));
        browser.start(chromium, arguments);
        QVERIFY(browser.waitForStarted(20000));
        // qWaitFor keeps the event loop running, without which Collector could not answer the
        // browser. The result is checked only after both processes have been stopped, so that a
        // timeout can show the end of the browser's log.
        const bool reported = QTest::qWaitFor(
            [&] { return collector.reports.contains("extension") && collector.reports.contains("page"); }, 90000);
        browser.terminate();
        if (!browser.waitForFinished(10000)) {
            browser.kill();
            browser.waitForFinished(10000);
        }
        service.terminate();
        service.waitForFinished(10000);
        QVERIFY2(reported, contents(home.filePath(QStringLiteral("chromium.log"))).right(4000).constData());

        const QHash<QString, QJsonObject> read = entriesOf(collector.reports.value("extension"));
        // An entry absent from the report reads as an empty object with status 0, which fails the
        // comparison with 200.
        for (const QString& address : services) {
            const QJsonObject code = read.value(address + QStringLiteral(" RFC"));
            QCOMPARE(code[QLatin1String("status")].toInt(), 200);
            // The service uses the real clock, so only the code's shape can be checked, not its
            // value.
            QVERIFY2(
                QRegularExpression(QStringLiteral("^\\d{8}$")).match(code[QLatin1String("text")].toString()).hasMatch(),
                qPrintable(code[QLatin1String("text")].toString()));
            const QJsonObject missing = read.value(address + QStringLiteral(" Nobody"));
            QCOMPARE(missing[QLatin1String("status")].toInt(), 404);
            QCOMPARE(missing[QLatin1String("text")].toString(), QStringLiteral("key does not exists!"));
        }

        const QHash<QString, QJsonObject> tried = entriesOf(collector.reports.value("page"));
        const QStringList ways{"fetch cors", "fetch no-cors", "script", "img", "link"};
        // Two services, two names and five ways make 20 entries. Without this count, entries
        // absent for both names would give two empty outcomes and pass as equal below.
        QCOMPARE(tried.size(), services.size() * names.size() * ways.size());
        for (const QString& address : services) {
            for (const QString& way : ways) {
                const QString existing = tried.value(address + QStringLiteral(" RFC ") + way)["outcome"].toString();
                const QString missing = tried.value(address + QStringLiteral(" Nobody ") + way)["outcome"].toString();
                QVERIFY2(existing == missing, qPrintable(address + ' ' + way + ": " + existing + " / " + missing));
                // Nothing the service sent reaches the page's script.
                QVERIFY2(!existing.contains(QLatin1String(" 200 ")) && !existing.contains(QLatin1String("forbidden")),
                         qPrintable(address + ' ' + way + ": " + existing));
            }
        }
    }
};

QTEST_GUILESS_MAIN(BrowserEndToEndTest)
#include "BrowserEndToEndTest.moc"
