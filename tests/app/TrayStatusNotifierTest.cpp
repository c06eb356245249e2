// The built program with a real StatusNotifierItem host: waybar's tray on sway (Qt's Wayland platform) or
// xfce4-panel's systray on Xvfb (X11). The test reads and drives the exported menu over D-Bus with the calls a
// panel makes (AboutToShow, GetLayout, Event) and reads the clipboard as another program would: wl-paste on
// Wayland, xclip on X11.
#include "accounts/AccountStore.h"
#include "storage/AccountsFile.h"

#include "DBusMenu.h"

#include <QDBusConnection>
#include <QDBusInterface>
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

struct Run {
    int status = -1;
    QByteArray out;
};

// The program under test answers the clipboard tools itself, so waiting here without an event loop is fine.
Run run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput()};
}

bool onWayland() {
    return qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

QByteArray clipboardText() {
    if (onWayland())
        return run(QStringLiteral("wl-paste"),
                   {QStringLiteral("--no-newline"), QStringLiteral("--type"), QStringLiteral("text/plain")})
            .out;
    return run(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                         QStringLiteral("-o"), QStringLiteral("-t"), QStringLiteral("text/plain")})
        .out;
}

QList<QByteArray> clipboardTypes() {
    const Run types = onWayland() ? run(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")})
                                  : run(QStringLiteral("xclip"),
                                        {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                         QStringLiteral("-o"), QStringLiteral("-t"), QStringLiteral("TARGETS")});
    return types.status == 0 ? types.out.split('\n') : QList<QByteArray>{};
}

} // namespace

class TrayStatusNotifierTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    QProcess m_tray;
    QString m_service;
    QString m_menuPath;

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

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("zh_CN"));
        if (onWayland())
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        m_tray.setProcessEnvironment(environment);
        m_tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_tray.start(QStringLiteral(CORVANE_EXECUTABLE), {});
        QVERIFY(m_tray.waitForStarted());

        // The host lists the item once the program has registered it: "service" or "service/path".
        QDBusInterface watcher(QStringLiteral("org.kde.StatusNotifierWatcher"),
                               QStringLiteral("/StatusNotifierWatcher"),
                               QStringLiteral("org.kde.StatusNotifierWatcher"));
        QStringList items;
        QTRY_VERIFY_WITH_TIMEOUT(!(items = watcher.property("RegisteredStatusNotifierItems").toStringList()).isEmpty(),
                                 30000);
        QCOMPARE(items.size(), 1);
        const QString registered = items.first();
        const qsizetype slash = registered.indexOf(u'/');
        m_service = slash < 0 ? registered : registered.left(slash);
        const QString itemPath = slash < 0 ? QStringLiteral("/StatusNotifierItem") : registered.mid(slash);
        QDBusInterface item(m_service, itemPath, QStringLiteral("org.kde.StatusNotifierItem"));
        m_menuPath = item.property("Menu").value<QDBusObjectPath>().path();
        QVERIFY2(m_menuPath.startsWith(u'/') && m_menuPath != QStringLiteral("/NO_DBUSMENU"), qPrintable(m_menuPath));
        QCOMPARE(item.property("Title").toString(), QStringLiteral("Corvane"));
    }

    void cleanupTestCase() {
        if (m_tray.state() != QProcess::NotRunning) {
            m_tray.terminate();
            if (!m_tray.waitForFinished(5000)) {
                m_tray.kill();
                m_tray.waitForFinished();
            }
        }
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
        if (onWayland()) {
            QVERIFY(!menu.find(QRegularExpression(QStringLiteral("\\t|Super\\+\\d"))));
            const MenuNode* note =
                menu.find(QRegularExpression(QStringLiteral("^此桌面不让程序注册全局快捷键，请在桌面设置中绑定$")));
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

    void activatingTheItemOnWaylandOpensNoWindow() {
        if (!onWayland())
            QSKIP("On X11 a left click opens the menu at the pointer.");
        QDBusInterface item(m_service, QStringLiteral("/StatusNotifierItem"),
                            QStringLiteral("org.kde.StatusNotifierItem"));
        QVERIFY(item.call(QStringLiteral("Activate"), 10, 10).type() == QDBusMessage::ReplyMessage);
        // A popup without an input event of ours would be mapped as a window filling the screen.
        QTest::qWait(500);
        const Run tree = run(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree")});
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
};

QTEST_GUILESS_MAIN(TrayStatusNotifierTest)
#include "TrayStatusNotifierTest.moc"
