// The built program with a real StatusNotifierItem host: waybar's tray on sway and on KWin (Qt's Wayland platform),
// GNOME Shell's AppIndicator extension (the program on XWayland) or xfce4-panel's systray on Xvfb (X11). The test
// reads and drives the exported menu over D-Bus with the calls a panel makes (AboutToShow, GetLayout, Event) and
// reads the clipboard as another program would: wl-paste on Wayland, xclip on X11 and XWayland. Where the launcher
// lets the test run the panel (CORVANE_TEST_PANEL), the panel also comes late and restarts.
#include "accounts/AccountStore.h"
#include "storage/AccountsFile.h"

#include "CommandRuns.h"
#include "DBusMenu.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

namespace {

const QString aliceURL = QStringLiteral("otpauth://totp/Example:alice?secret=JBSWY3DPEHPK3PXP&issuer=Example");
// A code that expires within four seconds, so that its removal can be watched.
const QString quickURL = QStringLiteral("otpauth://totp/Example:quick?secret=GEZDGNBVGY3TQOJQ&period=2");

using corvane::testing::ByteRun;

// A reader that does not answer within milliseconds is killed and counts as a failed run.
ByteRun run(const QString& program, const QStringList& arguments, int milliseconds = 10000) {
    return corvane::testing::runChildBytes(program, arguments, QProcessEnvironment::systemEnvironment(), {}, {},
                                           milliseconds);
}

// Wayland without XWayland: the program uses Qt's Wayland platform. With XWayland (GNOME) it chooses itself.
bool onWayland() {
    return qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && !qEnvironmentVariableIsSet("DISPLAY");
}

// KWin never answers wl-paste while the clipboard is empty: a reader that does not answer soon finds nothing there.
constexpr int clipboardReadMilliseconds = 3000;

QByteArray clipboardText() {
    if (onWayland())
        return run(QStringLiteral("wl-paste"),
                   {QStringLiteral("--no-newline"), QStringLiteral("--type"), QStringLiteral("text/plain")},
                   clipboardReadMilliseconds)
            .out;
    return run(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                         QStringLiteral("-o"), QStringLiteral("-t"), QStringLiteral("text/plain")})
        .out;
}

QList<QByteArray> clipboardTypes() {
    const ByteRun types =
        onWayland()
            ? run(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")}, clipboardReadMilliseconds)
            : run(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                            QStringLiteral("-o"), QStringLiteral("-t"), QStringLiteral("TARGETS")});
    return types.status == 0 ? types.out.split('\n') : QList<QByteArray>{};
}

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

bool hasPanel() {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(watcherService);
}

QStringList registeredItems() {
    QDBusInterface watcher(watcherService, QStringLiteral("/StatusNotifierWatcher"), watcherService);
    return watcher.property("RegisteredStatusNotifierItems").toStringList();
}

// Whether the desktop shows a window of that title, asked the way each desktop answers.
bool showsWindow(const QString& title) {
    if (qEnvironmentVariableIsSet("SWAYSOCK"))
        return run(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree")})
            .out.contains("\"name\": \"" + title.toUtf8() + '"');
    if (qEnvironmentVariable("XDG_CURRENT_DESKTOP") == QLatin1String("KDE")) {
        // KWin's window search, as KRunner uses it: a list of matches.
        QDBusMessage match =
            QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/WindowsRunner"),
                                           QStringLiteral("org.kde.krunner1"), QStringLiteral("Match"));
        match.setArguments({title});
        const QDBusMessage matches = QDBusConnection::sessionBus().call(match);
        if (matches.type() != QDBusMessage::ReplyMessage || matches.arguments().size() != 1)
            return false;
        const QDBusArgument list = matches.arguments().first().value<QDBusArgument>();
        list.beginArray();
        return !list.atEnd();
    }
    return run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--name"), QLatin1String("^") + title + QLatin1String("$")})
               .status == 0;
}

} // namespace

class TrayStatusNotifierTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    QProcess m_tray;
    QProcess m_panel;
    QString m_service;
    QString m_itemPath;
    QString m_menuPath;
    QList<QDBusMessage> m_menuSignals;

    QString dataDirectory() const { return m_home.filePath(QStringLiteral("data/Corvane")); }

    QDBusMessage callMenu(const QString& method, const QVariantList& arguments) {
        return DBusMenu(m_service, m_menuPath).call(method, arguments);
    }

    MenuNode layout() { return DBusMenu(m_service, m_menuPath).layout(); }

    void sendMenuEvent(int id, const QString& kind) { QVERIFY(DBusMenu(m_service, m_menuPath).send(id, kind)); }

    QString secondsLine() {
        const MenuNode menu = layout();
        const MenuNode* line = menu.find(QRegularExpression(QStringLiteral("^\\d+ 秒后过期$")));
        return line ? line->label() : QString();
    }

    // The codes of the account a moment before, now and a moment after.
    QStringList codesAround(int index) {
        const Account account = AccountsFile::openStore(dataDirectory())->accounts().at(index);
        const Instant at = now();
        QStringList codes;
        for (Instant step : {at - 30, at - 2, at, at + 2, at + 30})
            codes.append(std::get<QString>(AccountStore::code(account, step).result));
        return codes;
    }

    static void stop(QProcess& process) {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished();
        }
    }

    // The launcher's panel, run by the test so that it can come late and restart.
    void startPanel() {
        const QString panel = qEnvironmentVariable("CORVANE_TEST_PANEL");
        QVERIFY2(!panel.isEmpty(), "no StatusNotifierWatcher on the bus and no panel to start");
        m_panel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_panel.setStandardOutputFile(QProcess::nullDevice());
        m_panel.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), panel});
        QVERIFY(m_panel.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(hasPanel(), 30000);
    }

    void startProgram() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("zh_CN"));
        if (onWayland())
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        else if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
            environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        m_tray.setProcessEnvironment(environment);
        m_tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_tray.start(QStringLiteral(CORVANE_EXECUTABLE), {});
        QVERIFY(m_tray.waitForStarted());
    }

    // The host lists the item once the program has registered it: "service", "service/path" or (GNOME)
    // "service@/path".
    void findItem() {
        QStringList items;
        QTRY_VERIFY_WITH_TIMEOUT(!(items = registeredItems()).isEmpty(), 30000);
        QCOMPARE(items.size(), 1);
        const QString registered = items.first();
        const qsizetype slash = registered.indexOf(u'/');
        m_service = slash < 0 ? registered : registered.left(slash).chopped(registered.at(slash - 1) == u'@' ? 1 : 0);
        m_itemPath = slash < 0 ? QStringLiteral("/StatusNotifierItem") : registered.mid(slash);
        QDBusInterface item(m_service, m_itemPath, QStringLiteral("org.kde.StatusNotifierItem"));
        m_menuPath = item.property("Menu").value<QDBusObjectPath>().path();
        QVERIFY2(m_menuPath.startsWith(u'/') && m_menuPath != QStringLiteral("/NO_DBUSMENU"), qPrintable(m_menuPath));
        QCOMPARE(item.property("Title").toString(), QStringLiteral("Corvane"));
    }

public slots:
    void menuSignal(const QDBusMessage& message) { m_menuSignals.append(message); }

private slots:
    void initTestCase() {
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QVERIFY(m_home.isValid());
        QVERIFY(QDir().mkpath(dataDirectory()));
        const std::unique_ptr<AccountStore> store = AccountsFile::openStore(dataDirectory());
        store->add(QStringLiteral("Alice"), aliceURL);
        store->add(QStringLiteral("Quick"), quickURL);
        for (const char* folder : {"config", "runtime"})
            QVERIFY(QDir(m_home.path()).mkpath(QLatin1String(folder)));
        QVERIFY(QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        if (!hasPanel())
            startPanel();
        QVERIFY(!QTest::currentTestFailed());
        startProgram();
        QVERIFY(!QTest::currentTestFailed());
        findItem();
    }
    void cleanupTestCase() {
        stop(m_tray);
        stop(m_panel);
    }

    void theExportedMenuHasEveryLineWithItsStates() {
        callMenu(QStringLiteral("AboutToShow"), {0});
        const MenuNode menu = layout();
        const MenuNode* alice = menu.find(QRegularExpression(QStringLiteral("^Alice: \\d{6}(\\t|$)")));
        QVERIFY(alice);
        QVERIFY(alice->enabled());
        QVERIFY(menu.find(QRegularExpression(QStringLiteral("^Quick: \\d{6}(\\t|$)"))));
        // On sway, where no program can register a hot key, no line advertises one and the hot-key submenu says how
        // to bind them; the choice picks the keys of the lines it copies.
        const MenuNode* superChoice = menu.find(QRegularExpression(QStringLiteral("^Ctrl\\+Alt\\+Super \\+ 0–9$")));
        QVERIFY(superChoice);
        const MenuNode* note =
            menu.find(QRegularExpression(QStringLiteral("^此桌面不让程序注册全局快捷键，请在桌面设置中绑定$")));
        if (onWayland() && qEnvironmentVariable("XDG_CURRENT_DESKTOP") == QLatin1String("KDE")) {
            // KWin's kglobalaccel takes the keys: the lines name them, and there is nothing to bind by hand.
            QVERIFY(menu.find(QRegularExpression(QStringLiteral("\\t.*Super\\+\\d"))));
            QVERIFY(!note || !note->properties.value(QStringLiteral("visible"), true).toBool());
        } else if (onWayland()) {
            QVERIFY(!menu.find(QRegularExpression(QStringLiteral("\\t|Super\\+\\d"))));
            QVERIFY(note && !note->enabled());
            QVERIFY(menu.find(QRegularExpression(QStringLiteral("^复制快捷键配置（sway / Hyprland）$"))));
        }
        QVERIFY(superChoice->enabled());
        const QString seconds = secondsLine();
        QVERIFY2(!seconds.isEmpty(), "no seconds line");
        for (const char* command :
             {"添加…", "管理（排序 / 重命名）…", "导入…", "开启 HTTP 服务", "开机自动启动", "退出"}) {
            const MenuNode* item = menu.find(QRegularExpression(
                QLatin1String("^") + QRegularExpression::escape(QString::fromUtf8(command)) + QLatin1String("$")));
            QVERIFY2(item, command);
            QVERIFY2(item->enabled(), command);
        }
        const MenuNode* export_ = menu.find(QRegularExpression(QStringLiteral("^导出$")));
        QVERIFY(export_);
        QCOMPARE(export_->properties.value(QStringLiteral("children-display")).toString(), QStringLiteral("submenu"));
        QCOMPARE(export_->children.size(), 4);
        // The language choice that follows the system is checked, the others are not.
        const MenuNode* system = menu.find(QRegularExpression(QStringLiteral("^跟随系统$")));
        QVERIFY(system && system->checkable() && system->checked());
        const MenuNode* english = menu.find(QRegularExpression(QStringLiteral("^English$")));
        QVERIFY(english && english->checkable() && !english->checked());
        const MenuNode* autoStart = menu.find(QRegularExpression(QStringLiteral("^启动时同时开启 HTTP 服务$")));
        QVERIFY(autoStart && autoStart->checkable() && !autoStart->checked());
    }

    void theSecondsLineRefreshesWhileTheMenuIsOpenAndStopsWhenItCloses() {
        callMenu(QStringLiteral("AboutToShow"), {0});
        const QString first = secondsLine();
        QTRY_VERIFY_WITH_TIMEOUT(secondsLine() != first, 3000);

        sendMenuEvent(0, QStringLiteral("closed"));
        const QString closed = secondsLine();
        QTest::qWait(2200);
        QCOMPARE(secondsLine(), closed);
    }

    // Panels open the exported menu themselves on a left click when the item says it is a menu: on Wayland the
    // program could not open it.
    void theItemIsAMenuThatThePanelOpens() {
        QDBusInterface item(m_service, m_itemPath, QStringLiteral("org.kde.StatusNotifierItem"));
        QCOMPARE(item.property("ItemIsMenu").toBool(), true);
        QCOMPARE(item.property("Status").toString(), QStringLiteral("Active"));
        // The icon travels as pixels: the program's own icon is in no theme the panel knows.
        QDBusMessage get = QDBusMessage::createMethodCall(
            m_service, m_itemPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get.setArguments({QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("IconPixmap")});
        const QDBusMessage pixmaps = QDBusConnection::sessionBus().call(get);
        QCOMPARE(pixmaps.type(), QDBusMessage::ReplyMessage);
        const QDBusArgument sizes = pixmaps.arguments().at(0).value<QDBusVariant>().variant().value<QDBusArgument>();
        QCOMPARE(sizes.currentSignature(), QStringLiteral("a(iiay)"));
        sizes.beginArray();
        QVERIFY(!sizes.atEnd());
    }

    // While the menu is open the changed lines are announced alone, with their new labels only, so that panels
    // need not read the whole menu every second.
    void aRefreshWhileOpenAnnouncesOnlyTheChangedLabels() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString interface = QStringLiteral("com.canonical.dbusmenu");
        const QString signal = QStringLiteral("ItemsPropertiesUpdated");
        QVERIFY(bus.connect(m_service, m_menuPath, interface, signal, this, SLOT(menuSignal(QDBusMessage))));
        m_menuSignals.clear();
        callMenu(QStringLiteral("AboutToShow"), {0});
        const QRegularExpression secondsLabel(QStringLiteral("^\\d+ 秒后过期$"));
        QStringList labels;
        const auto readLabels = [&] {
            labels.clear();
            for (const QDBusMessage& update : std::as_const(m_menuSignals)) {
                const QDBusArgument updated = update.arguments().at(0).value<QDBusArgument>();
                updated.beginArray();
                while (!updated.atEnd()) {
                    int id = 0;
                    QVariantMap properties;
                    updated.beginStructure();
                    updated >> id >> properties;
                    updated.endStructure();
                    labels.append(properties.keys() == QStringList{QStringLiteral("label")}
                                      ? properties.value(QStringLiteral("label")).toString()
                                      : QStringLiteral("(not only a label: %1)").arg(properties.keys().join(u',')));
                }
                updated.endArray();
            }
            return !labels.filter(secondsLabel).isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(readLabels(), 3000);
        sendMenuEvent(0, QStringLiteral("closed"));
        bus.disconnect(m_service, m_menuPath, interface, signal, this, SLOT(menuSignal(QDBusMessage)));
        // Only the seconds line and the code lines change; the commands below them are never announced.
        QVERIFY2(labels.filter(QRegularExpression(QStringLiteral("^(\\d+ 秒后过期|(Alice|Quick): \\d{6}(\\t.*)?)$")))
                         .size() == labels.size(),
                 qPrintable(labels.join(u'|')));
    }

    void activatingTheItemOnWaylandOpensNoWindow() {
        if (!qEnvironmentVariableIsSet("SWAYSOCK"))
            QSKIP("sway lists the windows; on X11 a left click opens the menu at the pointer.");
        QDBusInterface item(m_service, m_itemPath, QStringLiteral("org.kde.StatusNotifierItem"));
        QVERIFY(item.call(QStringLiteral("Activate"), 10, 10).type() == QDBusMessage::ReplyMessage);
        // A popup without an input event of ours would be mapped as a window filling the screen.
        QTest::qWait(500);
        const ByteRun tree = run(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree")});
        QCOMPARE(tree.status, 0);
        QVERIFY2(!tree.out.contains("\"app_id\": \"corvane\""), tree.out.constData());
    }

    void clickingAnAccountCopiesItsCodeConcealed() {
        callMenu(QStringLiteral("AboutToShow"), {0});
        const MenuNode menu = layout();
        const MenuNode* alice = menu.find(QRegularExpression(QStringLiteral("^Alice: \\d{6}(\\t|$)")));
        QVERIFY(alice);
        sendMenuEvent(alice->id, QStringLiteral("clicked"));
        sendMenuEvent(0, QStringLiteral("closed"));

        QTRY_VERIFY_WITH_TIMEOUT(clipboardTypes().contains("org.nspasteboard.ConcealedType"), 10000);
        const QList<QByteArray> types = clipboardTypes();
        QVERIFY(types.contains("x-kde-passwordManagerHint"));
        QVERIFY(!types.contains("org.nspasteboard.TransientType"));
        const QByteArray text = clipboardText();
        QVERIFY2(codesAround(0).contains(QString::fromLatin1(text)), text.constData());
    }

    void theCopiedCodeLeavesTheClipboardWhenItExpires() {
        callMenu(QStringLiteral("AboutToShow"), {0});
        const MenuNode menu = layout();
        const MenuNode* quick = menu.find(QRegularExpression(QStringLiteral("^Quick: \\d{6}(\\t|$)")));
        QVERIFY(quick);
        sendMenuEvent(quick->id, QStringLiteral("clicked"));
        sendMenuEvent(0, QStringLiteral("closed"));
        QTRY_VERIFY_WITH_TIMEOUT(codesAround(1).contains(QString::fromLatin1(clipboardText())), 10000);
        // The code is valid for at most two 2-second steps.
        QTRY_VERIFY_WITH_TIMEOUT(clipboardTypes().isEmpty(), 8000);
    }

    // At login the panel may come after the program: the program's window comes first, then the icon replaces it,
    // and a restarted panel gets the icon again.
    void aPanelStartedLaterGetsTheIconAndTheWindowGoes() {
        if (m_panel.state() != QProcess::Running)
            QSKIP("The launcher runs the panel.");
        stop(m_tray);
        stop(m_panel);
        QTRY_VERIFY_WITH_TIMEOUT(!hasPanel(), 10000);
        startProgram();
        QVERIFY(!QTest::currentTestFailed());
        QTRY_VERIFY_WITH_TIMEOUT(showsWindow(QStringLiteral("Corvane")), 30000);

        startPanel();
        QVERIFY(!QTest::currentTestFailed());
        findItem();
        QVERIFY(!QTest::currentTestFailed());
        QTRY_VERIFY_WITH_TIMEOUT(!showsWindow(QStringLiteral("Corvane")), 10000);
        callMenu(QStringLiteral("AboutToShow"), {0});
        QVERIFY(layout().find(QRegularExpression(QStringLiteral("^Alice: \\d{6}(\\t|$)"))));
        sendMenuEvent(0, QStringLiteral("closed"));

        stop(m_panel);
        QTRY_VERIFY_WITH_TIMEOUT(!hasPanel(), 10000);
        startPanel();
        QVERIFY(!QTest::currentTestFailed());
        findItem();
    }
};

QTEST_GUILESS_MAIN(TrayStatusNotifierTest)
#include "TrayStatusNotifierTest.moc"
