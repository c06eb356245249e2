/*
 * Repeats the two-computer sync with a real Syncthing pair carrying the files between two separate
 * folders. A change takes four steps: a command alters one data directory, merge() writes it to
 * that side's folder, replicate() makes Syncthing copy it across, and merge() on the other side
 * reads it. initTestCase() configures, starts and connects the two instances once, and the tests
 * share them along with the data directories. The second test searches what the first one left in
 * the folders, so their order matters.
 */
#include "accounts/AccountStore.h"
#include "storage/AccountsFile.h"

#include "CommandRuns.h"
#include "ReservedPort.h"

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace corvane;

namespace {

const QString password = QStringLiteral("correct horse battery");
// Both instances register their folder under this ID, which is how Syncthing recognises two local
// paths as the same shared folder.
const QString folderId = QStringLiteral("corvane-sync");
// Handed to each instance on its command line and sent back with every REST call; the two have to
// match for a call to be accepted.
const QString apiKey = QStringLiteral("corvane-test-api-key");
// The strings in these URLs are the ones that theFolderRevealsNothing() searches for, so the two
// places must be changed together.
const QString alice = QStringLiteral("otpauth://totp/Acme:alice?secret=JBFHX9CSUMMI2IFV&issuer=Acme");
const QString bob = QStringLiteral("otpauth://totp/Globex:bob?secret=GEZDGNBVGY3TQOJQ&issuer=Globex");
const QString carol = QStringLiteral("otpauth://totp/Initech:carol?secret=MFRGGZDFMZTWQ2LK&issuer=Initech");

using corvane::testing::Run;

// Polls until the condition holds, giving the event loop time in between.
bool waitFor(const std::function<bool()>& condition, int milliseconds = 90000) {
    QDeadlineTimer deadline(milliseconds);
    // The condition is tried before the deadline is looked at, so one that comes true during the
    // last pause still counts.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // A plain sleep would not do: QProcess and the network classes need the event loop to run
        // between two tries.
        QTest::qWait(100);
    }
    return true;
}

// The sync files of a folder (folder.json and every computer's file) with their bytes.
QMap<QString, QByteArray> syncFiles(const QString& folder) {
    QMap<QString, QByteArray> files;
    // The filter leaves out what Syncthing keeps in the folder for itself, such as its marker and
    // temporary files, which may differ between the two sides.
    for (const QString& name : QDir(folder).entryList({"folder.json", "*.cvsync"}, QDir::Files)) {
        QFile file(QDir(folder).filePath(name));
        // A file that disappears or cannot be opened is left out, so the two maps differ and the
        // caller polls again.
        if (file.open(QIODevice::ReadOnly))
            files.insert(name, file.readAll());
    }
    return files;
}

// One Syncthing instance on 127.0.0.1 with discovery, relays and NAT traversal off.
class Syncthing {
public:
    // Both paths have to be set before generate(), start() and share() use them.
    QString home;
    QString folder;
    // Held for the instance's life, so a parallel test never takes them (Syncthing listens with SO_REUSEADDR).
    testing::ReservedPort guiReservation, listenReservation;
    // Members are initialised in the order of declaration, so the reservations must stay above the
    // two ports read from them.
    const quint16 guiPort = guiReservation.port();
    const quint16 listenPort = listenReservation.port();
    // Filled in by generate(). The other instance needs it in share(), so both must be generated
    // before either shares.
    QString deviceId;
    QProcess process;
    QNetworkAccessManager network;

    // Creates the instance's keys and config.xml under home, picks up the device ID and rewrites
    // the settings that would reach beyond this machine. It must run before start(), as the edited
    // file is what the instance loads.
    bool generate() {
        QProcess generate;
        generate.start(QStringLiteral("syncthing"),
                       {"generate", "--home=" + home, "--no-default-folder", "--skip-port-probing"});
        if (!generate.waitForFinished(60000) || generate.exitCode() != 0)
            return false;
        // Both streams are searched, so it does not matter which of them carries the line with the
        // ID.
        const QString output = QString::fromUtf8(generate.readAllStandardOutput() + generate.readAllStandardError());
        // Without a match captured(1) is empty, which the next check turns into a failure.
        deviceId = QRegularExpression(QStringLiteral("Device ID: ([A-Z0-9-]+)")).match(output).captured(1);
        QFile config(QDir(home).filePath("config.xml"));
        if (deviceId.isEmpty() || !config.open(QIODevice::ReadOnly))
            return false;
        QString xml = QString::fromUtf8(config.readAll());
        config.close();
        // Replaces the text of every element of that name, so <natEnabled>true</natEnabled>
        // becomes <natEnabled>false</natEnabled>. An element that is absent from the file is left
        // absent, without an error.
        const auto set = [&xml](const QString& element, const QString& value) {
            xml.replace(QRegularExpression("<" + element + ">[^<]*</" + element + ">"),
                        "<" + element + ">" + value + "</" + element + ">");
        };
        set("listenAddress", "tcp://127.0.0.1:" + QString::number(listenPort));
        set("globalAnnounceEnabled", "false");
        set("localAnnounceEnabled", "false");
        set("relaysEnabled", "false");
        set("natEnabled", "false");
        set("startBrowser", "false");
        set("urAccepted", "-1");
        set("autoUpgradeIntervalH", "0");
        set("crashReportingEnabled", "false");
        // Truncating matters because the new text can be shorter than the old, whose end would
        // otherwise remain and break the XML.
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        config.write(xml.toUtf8());
        // The QFile is closed as it goes out of scope here, which puts the text on disk before
        // start() can run.
        return true;
    }

    // Returns without waiting for the instance to come up; initTestCase() polls answers() for
    // that. No call() can succeed before then.
    void start() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("STNOUPGRADE", "1");
        process.setProcessEnvironment(environment);
        // With both streams in one, readAll() in a failed check shows the complete log.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("syncthing"),
                      {"serve", "--home=" + home, "--no-browser", "--no-restart",
                       "--gui-address=http://127.0.0.1:" + QString::number(guiPort), "--gui-apikey=" + apiKey});
    }

    // Asks for a clean exit first and kills the process if that takes more than ten seconds. The
    // last wait gives a killed process time to end, and returns at once if it has already
    // finished.
    void stop() {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished(5000);
    }

    // The REST answer; nothing when it fails.
    std::optional<QJsonDocument> call(const QByteArray& method, const QString& path, const QJsonDocument& body = {}) {
        QNetworkRequest request(QUrl("http://127.0.0.1:" + QString::number(guiPort) + path));
        request.setRawHeader("X-API-Key", apiKey.toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        // A null document, the default, sends an empty body instead of JSON text.
        QNetworkReply* reply = network.sendCustomRequest(request, method, body.isNull() ? QByteArray() : body.toJson());
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Makes the request synchronous for the caller. The reply signals its end from the event
        // loop, so connecting after sending misses nothing.
        loop.exec();
        // Deletion waits until control is back in an event loop, so the reply can still be read
        // below.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError)
            return std::nullopt;
        const QByteArray bytes = reply->readAll();
        // A success without a body becomes an empty object, so callers can tell it from the
        // nullopt of a failure.
        return bytes.isEmpty() ? QJsonDocument(QJsonObject()) : QJsonDocument::fromJson(bytes);
    }

    bool answers() {
        const auto pong = call("GET", "/rest/system/ping");
        return pong && pong->object().value("ping").toString() == QLatin1String("pong");
    }

    // Makes the other instance known and offers it the folder. It has to be called on both sides,
    // since Syncthing shares a folder when each device lists the other.
    bool share(const Syncthing& other) {
        // The address is written out because discovery is switched off and the instances could not
        // find each other without it.
        const QJsonObject device{{"deviceID", other.deviceId},
                                 {"name", other.home},
                                 {"addresses", QJsonArray{"tcp://127.0.0.1:" + QString::number(other.listenPort)}}};
        // With the watcher off and an hour between rescans, new files are noticed when scan() asks
        // for it. This leaves the timing of each copy to the test.
        const QJsonObject shared{
            {"id", folderId},
            {"label", folderId},
            {"path", folder},
            {"type", "sendreceive"},
            {"rescanIntervalS", 3600},
            {"fsWatcherEnabled", false},
            {"devices", QJsonArray{QJsonObject{{"deviceID", deviceId}}, QJsonObject{{"deviceID", other.deviceId}}}}};
        // The device goes first because the folder's device list refers to it; if that call fails
        // the folder is not posted.
        return call("POST", "/rest/config/devices", QJsonDocument(device)) &&
               call("POST", "/rest/config/folders", QJsonDocument(shared));
    }

    bool connectedTo(const Syncthing& other) {
        const auto connections = call("GET", "/rest/system/connections");
        // A missing key anywhere on the way gives an undefined value, which differs from true, so
        // an unknown device counts as not connected.
        return connections && connections->object()
                                      .value("connections")
                                      .toObject()
                                      .value(other.deviceId)
                                      .toObject()
                                      .value("connected") == QJsonValue(true);
    }

    // Tells Syncthing to look at the folder now instead of at its next interval.
    bool scan() { return call("POST", "/rest/db/scan?folder=" + folderId).has_value(); }
};

} // namespace

// Two computers, each a Corvane data directory and a Syncthing instance sharing the sync folder.
class SyncthingEndToEndTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    // Their ports are reserved as soon as the test object is built, well before either process
    // starts.
    Syncthing m_syncthingA, m_syncthingB;
    QString m_dataA, m_dataB;

    Run corvane(const QStringList& arguments, const QString& dataDirectory, const QByteArray& input = {}) {
        return corvane::testing::runChild(QStringLiteral(CORVANE_EXECUTABLE),
                                          arguments + QStringList{"--data-dir", dataDirectory},
                                          QProcessEnvironment::systemEnvironment(), input);
    }

    // A sync without --folder or password, so it needs an earlier one that stored both. The error
    // text is logged here because callers see just the bool.
    bool merge(const QString& dataDirectory) {
        const Run run = corvane({"sync"}, dataDirectory);
        if (run.status != 0)
            qWarning("%s", qPrintable(run.err));
        return run.status == 0;
    }

    // Scans both folders and waits until they hold the same sync files.
    bool replicate() {
        if (!m_syncthingA.scan() || !m_syncthingB.scan())
            return false;
        // Both names and bytes have to agree. If the folders are equal already, this returns at
        // the first try.
        return waitFor([&] { return syncFiles(m_syncthingA.folder) == syncFiles(m_syncthingB.folder); });
    }

    static QStringList names(const QString& dataDirectory) {
        QStringList result;
        for (const Account& account : AccountsFile::openStore(dataDirectory)->accounts())
            result.append(account.name);
        return result;
    }

private slots:
    void initTestCase() {
        // Syncthing is required: without it the setup fails with this message, and the tests do
        // not run.
        QVERIFY2(!QStandardPaths::findExecutable("syncthing").isEmpty(), "syncthing is not installed");
        QVERIFY(m_root.isValid());
        m_dataA = m_root.filePath("corvane-a");
        m_dataB = m_root.filePath("corvane-b");
        // Pointers are used because a Syncthing holds a QProcess and cannot be copied into the
        // list.
        for (auto [syncthing, name] : {std::pair{&m_syncthingA, "a"}, std::pair{&m_syncthingB, "b"}}) {
            syncthing->home = m_root.filePath(QStringLiteral("syncthing-") + name);
            syncthing->folder = m_root.filePath(QStringLiteral("folder-") + name);
            QVERIFY(QDir().mkpath(syncthing->folder));
            QVERIFY(syncthing->generate());
            syncthing->start();
        }
        // A second loop, so that both instances start up side by side before either is waited for.
        for (Syncthing* syncthing : {&m_syncthingA, &m_syncthingB})
            QVERIFY2(waitFor([&] { return syncthing->answers(); }), syncthing->process.readAll().constData());
        QVERIFY(m_syncthingA.share(m_syncthingB));
        QVERIFY(m_syncthingB.share(m_syncthingA));
        // Asking A alone is enough, as one connection serves both directions. Without it the first
        // replicate() could spend its waiting time on the connection.
        QVERIFY2(waitFor([&] { return m_syncthingA.connectedTo(m_syncthingB); }),
                 m_syncthingA.process.readAll().constData());
    }

    // Qt Test calls this after a failure as well. stop() returns at once for an instance that
    // never ran.
    void cleanupTestCase() {
        m_syncthingA.stop();
        m_syncthingB.stop();
    }

    void accountsTravelBothWays() {
        QCOMPARE(corvane({"add", "Alice"}, m_dataA, alice.toUtf8() + '\n').status, 0);
        QCOMPARE(corvane({"add", "Bob"}, m_dataA, bob.toUtf8() + '\n').status, 0);
        QCOMPARE(corvane({"sync", "--folder", m_syncthingA.folder}, m_dataA, password.toUtf8() + '\n').status, 0);
        // B's folder needs folder.json and A's file before B joins; otherwise B would find an
        // empty folder and set up one of its own.
        QVERIFY(replicate());

        // Added on A: appears on B.
        const Run join = corvane({"sync", "--folder", m_syncthingB.folder}, m_dataB, password.toUtf8() + '\n');
        QVERIFY2(join.status == 0, qPrintable(join.err));
        QCOMPARE(names(m_dataB), (QStringList{"Alice", "Bob"}));
        QVERIFY(replicate());

        // Deleted on B: disappears on A.
        QCOMPARE(corvane({"remove", "Bob"}, m_dataB).status, 0);
        // The deletion takes the full route: written to B's folder here, copied by replicate(),
        // then read by the merge on A.
        QVERIFY(merge(m_dataB));
        QVERIFY(replicate());
        QVERIFY(merge(m_dataA));
        QCOMPARE(names(m_dataA), QStringList{"Alice"});

        // Changes on both before they see each other converge to one list.
        QCOMPARE(corvane({"add", "Carol"}, m_dataA, carol.toUtf8() + '\n').status, 0);
        QCOMPARE(corvane({"rename", "Alice", "Alice at home"}, m_dataA).status, 0);
        // Nothing is replicated between this merge and the one on B, so each side publishes its
        // change without knowing the other's.
        QVERIFY(merge(m_dataA));
        QCOMPARE(corvane({"rename", "Alice", "Alice at work"}, m_dataB).status, 0);
        QVERIFY(merge(m_dataB));
        QVERIFY(replicate());
        // Each side now reads what the other wrote and updates its own file. The second
        // replicate() carries those updates over, and the last merge on A takes in the one from B.
        QVERIFY(merge(m_dataA));
        QVERIFY(merge(m_dataB));
        QVERIFY(replicate());
        QVERIFY(merge(m_dataA));
        QCOMPARE(AccountsFile::openStore(m_dataA)->accounts(), AccountsFile::openStore(m_dataB)->accounts());
        // As with a single shared folder, the rename made second is the one that stays, and Carol
        // is kept beside it.
        QCOMPARE(names(m_dataA), (QStringList{"Alice at work", "Carol"}));
    }

    void theFolderRevealsNothing() {
        QByteArray everything;
        QStringList conflicts;
        for (const QString& folder : {m_syncthingA.folder, m_syncthingB.folder}) {
            // Subdirectories are searched here, unlike in the plain sync test, because Syncthing
            // may put files of its own below the folder.
            QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                const QString path = files.next();
                // Syncthing puts "sync-conflict" into the name of the copy it keeps when two
                // devices have changed the same file.
                if (path.contains("sync-conflict"))
                    conflicts.append(path);
                QFile file(path);
                QVERIFY(file.open(QIODevice::ReadOnly));
                everything += file.readAll();
            }
        }
        // Each computer writes only its own file: the engine never sees two writers of one file.
        QCOMPARE(conflicts, QStringList());
        // Without this the search below would also pass on empty folders, for instance when the
        // test before it had failed early.
        QVERIFY(!everything.isEmpty());
        for (const char* needle : {"JBFHX9CSUMMI2IFV", "GEZDGNBVGY3TQOJQ", "MFRGGZDFMZTWQ2LK", "Alice", "alice", "Bob",
                                   "Carol", "Acme", "Globex", "Initech", "otpauth"})
            QVERIFY2(!everything.contains(needle), needle);
    }
};

// Runs on a QCoreApplication, so no display is needed, while the event loop that QProcess and the
// network calls use is still there.
QTEST_GUILESS_MAIN(SyncthingEndToEndTest)
#include "SyncthingEndToEndTest.moc"
