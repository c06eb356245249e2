// A whole update from the status menu: a signed copy of the built program runs as the tray program beside a real
// StatusNotifierItem host, the test chooses "check for updates" in its exported menu and accepts the offer of a
// signed newer copy from a feed on 127.0.0.1. The old bundle must land in the Trash, the new copy's data check
// must run before that, and the new copy must start with the relaunch options and show its notice. The unsigned
// development build, offered the same release, may only point at the release page. Quitting while a download runs
// ends the program at once and leaves nothing in the update cache.
#include "FeedServer.h"
#include "UpdateBundles.h"

#include "CommandRuns.h"
#include "DBusMenu.h"

#include "data/AppBundle.h"
#include "storage/AccountsFile.h"
#include "update/CodeSignature.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvane;
using corvane::testing::Run;
using corvane::testing::runChild;

namespace {

// Newer than the signed copy the tray runs first, and than the development build.
const QString newVersion = QStringLiteral("99.1.0");
const QString aliceURL = QStringLiteral("otpauth://totp/Example:alice?secret=JBSWY3DPEHPK3PXP&issuer=Example");

QStringList commandLineOf(pid_t pid) {
    QStringList words;
    for (const QByteArray& word : UpdateBundles::readAll(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0'))
        words.append(QString::fromLocal8Bit(word));
    if (!words.isEmpty() && words.last().isEmpty())
        words.removeLast();
    return words;
}

// The processes whose parent is this one. The test is their reaper: what the tray program starts detached ends up
// here when the tray program quits.
QList<pid_t> childProcesses() {
    QList<pid_t> found;
    const QString self = QString::number(::getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number)
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, the last ')' ends it.
        const QByteArray stat = UpdateBundles::readAll(QStringLiteral("/proc/%1/stat").arg(pid));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1] == self.toLatin1())
            found.append(pid);
    }
    return found;
}

// Ends a process that is a child of this one and collects it.
void endChild(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) != 0)
            return;
        QTest::qWait(50);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

Run run(const QString& program, const QStringList& arguments) {
    return runChild(program, arguments, QProcessEnvironment::systemEnvironment(), {}, {}, 10000);
}

// The visible top-level windows of a process (Qt sets _NET_WM_PID on its windows).
QStringList visibleWindowsOf(qint64 pid) {
    return run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--pid"), QString::number(pid)})
        .out.split(u'\n', Qt::SkipEmptyParts);
}

// Gives the window the keyboard (there is no window manager to do it) and types the keys into it.
bool typeInto(const QString& window, const QStringList& keys) {
    return run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}).status ==
               0 &&
           run(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys).status == 0;
}

// What happened in the watched folders, in order: "name event" lines.
class FolderEvents {
public:
    FolderEvents() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~FolderEvents() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool watch(const QString& folder, uint32_t mask) {
        const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), mask);
        return wd >= 0;
    }
    // Everything that arrived since the last call.
    QStringList read() {
        char buffer[64 * 1024] __attribute__((aligned(__alignof__(struct inotify_event))));
        for (;;) {
            const ssize_t size = ::read(m_fd, buffer, sizeof buffer);
            if (size <= 0)
                break;
            for (char* at = buffer; at < buffer + size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                const QString name = event->len ? QString::fromLocal8Bit(event->name) : QString();
                const char* kind = event->mask & IN_OPEN         ? "open"
                                   : event->mask & IN_MOVED_FROM ? "moved-from"
                                   : event->mask & IN_MOVED_TO   ? "moved-to"
                                                                 : "other";
                m_events.append(name + QLatin1Char(' ') + QLatin1String(kind));
                at += sizeof(inotify_event) + event->len;
            }
        }
        return m_events;
    }

private:
    int m_fd;
    QStringList m_events;
};

} // namespace

class UpdateEndToEndTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    FeedServer m_server;
    QProcess m_tray;

    QString path(const QString& relative) const { return m_home.filePath(relative); }
    QString target() const { return path(QStringLiteral("apps/Corvane.app")); }
    static QString package() { return QStringLiteral("/Corvane-%1.zip").arg(newVersion); }
    QString dataDirectory() const { return path(QStringLiteral("data/Corvane")); }

    // Ends the tray copy and what it started (a relaunched copy, or the shell still waiting to start it); false
    // when the tray copy did not end on request and had to be killed.
    bool stopTheTrayAndItsChildren() {
        bool endedOnRequest = true;
        if (m_tray.state() != QProcess::NotRunning) {
            m_tray.terminate();
            endedOnRequest = m_tray.waitForFinished(10000);
            if (!endedOnRequest) {
                m_tray.kill();
                m_tray.waitForFinished();
            }
        }
        for (pid_t pid : childProcesses())
            endChild(pid);
        return endedOnRequest;
    }

    // The menu the tray copy of pid exports through the panel's StatusNotifierItem host.
    DBusMenu menuOf(qint64 pid) {
        QDBusInterface watcher(QStringLiteral("org.kde.StatusNotifierWatcher"),
                               QStringLiteral("/StatusNotifierWatcher"),
                               QStringLiteral("org.kde.StatusNotifierWatcher"));
        for (const QString& registered : watcher.property("RegisteredStatusNotifierItems").toStringList()) {
            const qsizetype slash = registered.indexOf(u'/');
            const QString service = slash < 0 ? registered : registered.left(slash);
            const QString itemPath = slash < 0 ? QStringLiteral("/StatusNotifierItem") : registered.mid(slash);
            const auto owner = QDBusConnection::sessionBus().interface()->servicePid(service);
            if (!owner.isValid() || qint64(owner.value()) != pid)
                continue;
            QDBusInterface item(service, itemPath, QStringLiteral("org.kde.StatusNotifierItem"));
            return DBusMenu(service, item.property("Menu").value<QDBusObjectPath>().path());
        }
        return {};
    }

    // The copy started by the update: a child of this test once the tray copy is gone.
    pid_t relaunchedCopy() {
        const QString executable = target() + QStringLiteral("/Contents/MacOS/corvane");
        for (pid_t pid : childProcesses()) {
            const QStringList words = commandLineOf(pid);
            if (!words.isEmpty() && words.first() == executable)
                return pid;
        }
        return 0;
    }

    // Chooses "check for updates" in the menu of the tray copy of pid and waits for the window it opens.
    QString checkForUpdatesIn(qint64 pid) {
        DBusMenu menu;
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!(menu = menuOf(pid)).layout().children.isEmpty(), 30000); }();
        menu.call(QStringLiteral("AboutToShow"), {0});
        const MenuNode layout = menu.layout();
        const MenuNode* check = layout.find(QRegularExpression(QStringLiteral("^检查更新…$")));
        if (!check || !menu.send(check->id, QStringLiteral("clicked")) || !menu.send(0, QStringLiteral("closed")))
            return {};
        QStringList windows;
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!(windows = visibleWindowsOf(pid)).isEmpty(), 30000); }();
        return windows.value(0);
    }

    // The addresses given to the browser so far.
    QStringList opened() const {
        return QString::fromUtf8(UpdateBundles::readAll(path(QStringLiteral("opened"))))
            .split(u'\n', Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase() {
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QVERIFY(m_home.isValid());
        // The relaunched copy is started detached; as the reaper of everything below it this test can end it.
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
        for (const char* folder : {"config", "runtime", "cache", "bin"})
            QVERIFY(QDir(m_home.path()).mkpath(QLatin1String(folder)));
        QVERIFY(QFile::setPermissions(path(QStringLiteral("runtime")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(QDir().mkpath(dataDirectory()));
        AccountsFile::openStore(dataDirectory())->add(QStringLiteral("Alice"), aliceURL);
        // The browser: writes down what it was asked to open.
        UpdateBundles::writeFile(
            path(QStringLiteral("bin/xdg-open")),
            "#!/bin/sh\nprintf '%s\\n' \"$1\" >>\"" + path(QStringLiteral("opened")).toUtf8() + "\"\n", 0755);

        const QByteArray key = UpdateBundles::newKey();
        UpdateBundles::signedCopy(QStringLiteral(CORVANE_EXECUTABLE), target(), QStringLiteral("1.0.0"), key);
        QVERIFY(CodeSignature::teamIdentifier(target()));
        const QString release = path(QStringLiteral("release"));
        UpdateBundles::signedCopy(QStringLiteral(CORVANE_EXECUTABLE),
                                  release + QStringLiteral("/Corvane-%1/Corvane.app").arg(newVersion), newVersion, key);
        const QString zip = path(QStringLiteral("Corvane-%1.zip").arg(newVersion));
        UpdateBundles::zipFolder(release, zip);
        const QByteArray bytes = UpdateBundles::readAll(zip);
        m_server.json(QStringLiteral("/compat.json"), "{\"dataFormat\":1}");
        m_server.json(package(), bytes);
        m_server.json(QStringLiteral("/latest"),
                      UpdateBundles::releaseJSON(newVersion, m_server.url(QStringLiteral("/compat.json")),
                                                 m_server.url(package()), bytes));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("CV_UPDATE_FEED_URL"), m_server.url(QStringLiteral("/latest")).toString());
        environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("zh_CN"));
        environment.insert(QStringLiteral("PATH"),
                           path(QStringLiteral("bin")) + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        m_tray.setProcessEnvironment(environment);
        m_tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_tray.start(target() + QStringLiteral("/Contents/MacOS/corvane"), {});
        QVERIFY(m_tray.waitForStarted());
    }

    void cleanupTestCase() { stopTheTrayAndItsChildren(); }

    void theMenuInstallsTheNewerCopyAndStartsIt() {
        const qint64 oldPid = m_tray.processId();
        FolderEvents events;
        QVERIFY(events.watch(dataDirectory(), IN_OPEN));
        QVERIFY(events.watch(path(QStringLiteral("apps")), IN_MOVED_FROM | IN_MOVED_TO));

        // The offer: its first button, the default one, downloads and installs.
        const QString offer = checkForUpdatesIn(oldPid);
        QVERIFY(!offer.isEmpty());
        QCOMPARE(m_server.requestsFor(QStringLiteral("/latest")), 1);
        QCOMPARE(m_server.requestsFor(package()), 0);
        QVERIFY(typeInto(offer, {QStringLiteral("Return")}));

        const QString trashed = path(QStringLiteral("data/Trash/files/Corvane.app"));
        QTRY_COMPARE_WITH_TIMEOUT(AppBundle::at(trashed).text(QStringLiteral("CFBundleShortVersionString")),
                                  QStringLiteral("1.0.0"), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(m_tray.state(), QProcess::NotRunning, 30000);
        QCOMPARE(m_tray.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_tray.exitCode(), 0);
        QCOMPARE(AppBundle::at(target()).text(QStringLiteral("CFBundleShortVersionString")), newVersion);
        QVERIFY(CodeSignature::teamIdentifier(target()));
        QVERIFY(!QFile::exists(path(QStringLiteral("apps/.Corvane.app.updating"))));

        // The staged copy read the accounts before the old bundle was touched, then took its place.
        const QStringList seen = events.read();
        const qsizetype dataRead = seen.indexOf(QStringLiteral("accounts.json open"));
        const qsizetype oldGone = seen.indexOf(QStringLiteral("Corvane.app moved-from"));
        const qsizetype newIn = seen.indexOf(QStringLiteral("Corvane.app moved-to"));
        QVERIFY2(dataRead >= 0 && dataRead < oldGone && oldGone < newIn, qPrintable(seen.join(u", ")));
        QVERIFY2(seen.indexOf(QStringLiteral(".Corvane.app.updating moved-from")) == newIn - 1,
                 qPrintable(seen.join(u", ")));

        pid_t newPid = 0;
        QTRY_VERIFY_WITH_TIMEOUT((newPid = relaunchedCopy()) != 0, 30000);
        QCOMPARE(commandLineOf(newPid),
                 QStringList({target() + QStringLiteral("/Contents/MacOS/corvane"), QStringLiteral("--after-update"),
                              QString::number(oldPid), QStringLiteral("--updated-from"), QStringLiteral("1.0.0")}));

        // The notice after the update; its second button opens the notes of the version now running.
        QStringList notice;
        QTRY_VERIFY_WITH_TIMEOUT(!(notice = visibleWindowsOf(newPid)).isEmpty(), 30000);
        QVERIFY(typeInto(notice.first(), {QStringLiteral("Tab"), QStringLiteral("space")}));
        QTRY_VERIFY_WITH_TIMEOUT(opened().value(0).endsWith(QStringLiteral("/releases/tag/v") + newVersion), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindowsOf(newPid).isEmpty(), 10000);

        // The new copy is the tray program now: its menu is there, and nothing is left in the update cache.
        QTRY_VERIFY_WITH_TIMEOUT(!menuOf(newPid).layout().children.isEmpty(), 30000);
        QCOMPARE(::waitpid(newPid, nullptr, WNOHANG), 0);
        QVERIFY(!QFile::exists(path(QStringLiteral("cache/org.corvane.Corvane/Updates"))));
        QCOMPARE(m_server.requestsFor(package()), 1);
    }

    void aDevelopmentBuildOnlyOffersTheReleasePage() {
        // The unsigned build itself runs as the tray program now.
        QVERIFY(stopTheTrayAndItsChildren());
        const QByteArray before = UpdateBundles::treeFingerprint(path(QStringLiteral("data/Trash")));
        const int downloads = m_server.requestsFor(package());
        const qsizetype pages = opened().size();
        m_tray.start(QStringLiteral(CORVANE_EXECUTABLE), {});
        QVERIFY(m_tray.waitForStarted());

        // Without "download and install" the default button is the release page.
        const QString offer = checkForUpdatesIn(m_tray.processId());
        QVERIFY(!offer.isEmpty());
        QVERIFY(typeInto(offer, {QStringLiteral("Return")}));
        QTRY_COMPARE_WITH_TIMEOUT(opened().size(), pages + 1, 30000);
        QCOMPARE(opened().last(), QStringLiteral("https://example.org/p"));
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindowsOf(m_tray.processId()).isEmpty(), 10000);
        QCOMPARE(m_tray.state(), QProcess::Running);
        QCOMPARE(m_server.requestsFor(package()), downloads);
        QCOMPARE(UpdateBundles::treeFingerprint(path(QStringLiteral("data/Trash"))), before);
    }

    void oneQuitDuringTheDownloadEndsTheProgram() {
        QVERIFY(stopTheTrayAndItsChildren());
        // The signed copy, at the new version now, is offered a later one whose package stops arriving.
        const QString later = QStringLiteral("99.2.0");
        const QString stalled = QStringLiteral("/Corvane-%1.zip").arg(later);
        FeedRoute package;
        package.body = QByteArray(1 << 20, 'x');
        package.stallAfter = 64 * 1024;
        m_server.route(stalled, package);
        m_server.json(QStringLiteral("/latest"),
                      UpdateBundles::releaseJSON(later, m_server.url(QStringLiteral("/compat.json")),
                                                 m_server.url(stalled), package.body));
        m_tray.start(target() + QStringLiteral("/Contents/MacOS/corvane"), {});
        QVERIFY(m_tray.waitForStarted());
        const qint64 pid = m_tray.processId();
        const QString offer = checkForUpdatesIn(pid);
        QVERIFY(!offer.isEmpty());
        QVERIFY(typeInto(offer, {QStringLiteral("Return")}));
        const QString updates = path(QStringLiteral("cache/org.corvane.Corvane/Updates"));
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo(updates + QStringLiteral("/") + later + QStringLiteral("/package.zip")).size() > 0, 30000);

        const DBusMenu menu = menuOf(pid);
        menu.call(QStringLiteral("AboutToShow"), {0});
        const MenuNode layout = menu.layout();
        const MenuNode* quit = layout.find(QRegularExpression(QStringLiteral("^退出(\\t|$)")));
        QVERIFY(quit);
        QVERIFY(menu.send(quit->id, QStringLiteral("clicked")));
        QTRY_COMPARE_WITH_TIMEOUT(m_tray.state(), QProcess::NotRunning, 20000);
        QCOMPARE(m_tray.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_tray.exitCode(), 0);
        QVERIFY(!QFile::exists(updates));
        QCOMPARE(AppBundle::at(target()).text(QStringLiteral("CFBundleShortVersionString")), newVersion);
    }
};

QTEST_GUILESS_MAIN(UpdateEndToEndTest)
#include "UpdateEndToEndTest.moc"
