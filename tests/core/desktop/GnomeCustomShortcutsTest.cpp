// The ten keys written to and removed from GNOME's custom shortcuts through the real gsettings tool, against a
// dconf service of the test's own on its private session bus (no GNOME Shell needed), beside a shortcut of the
// user's that must stay as it is.
#include "desktop/KeyBindings.h"
#include "desktop/ProcessRunner.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>

using namespace corvane;

namespace {

// This schema holds the list of paths of the active shortcuts. An entry's own name, command and
// binding live under the schema below, which has no fixed path: the path is appended after its
// colon.
const QString listSchema = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");
const QString entrySchema = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:");
const QString usersEntry = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/");

// Returns the value as gsettings prints it, in GVariant text form, so strings come with their
// quotes. A failure is returned as text too, so a comparison shows the tool's own message. The set
// calls below ignore the result; if one fails, a later check notices.
QString gsettings(const QStringList& arguments) {
    const ProcessResult result = ProcessRunner::run(QStringLiteral("gsettings"), arguments, 10);
    return result.status == 0 ? result.output.trimmed() : QStringLiteral("failed: ") + result.output;
}

} // namespace

class GnomeCustomShortcutsTest : public QObject {
    Q_OBJECT

    QProcess m_dconf;

private slots:
    void initTestCase() {
        m_dconf.start(QStringLiteral("/usr/libexec/dconf-service"), {});
        QVERIFY(m_dconf.waitForStarted());
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        QVERIFY(bus);
        // A started process has not yet claimed its bus name. Waiting for the name makes sure that
        // the first gsettings call finds this service.
        QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered(QStringLiteral("ca.desrt.dconf")).value(), 10000);
    }

    void cleanupTestCase() {
        // Stops the service and waits for it, because a QProcess destroyed while its program still
        // runs kills it and prints a warning.
        m_dconf.terminate();
        m_dconf.waitForFinished();
    }

    // Follows one installation through its life: a user's shortcut alone, ours added, ours
    // changed, ours removed. The steps build on each other and on the settings left by the step
    // before.
    void theKeysAreAddedChangedAndRemovedLeavingTheUsersOwn() {
        gsettings(
            {QStringLiteral("set"), entrySchema + usersEntry, QStringLiteral("binding"), QStringLiteral("'<Super>t'")});
        gsettings({QStringLiteral("set"), listSchema, QStringLiteral("custom-keybindings"),
                   QStringLiteral("['%1']").arg(usersEntry)});
        const GnomeCustomShortcuts shortcuts;
        // The user's own shortcut is in the list, so a list that isn't empty is not enough to
        // count as installed.
        QVERIFY(!shortcuts.installed());

        // The space in the path makes the quoting inside the command matter.
        const QString executable = QStringLiteral("/opt/my apps/corvane");
        shortcuts.install(HotkeyModifiers::controlOptionCommand, executable);
        QVERIFY(shortcuts.installed());
        // Kept to be compared with the list after the second installation.
        const QString list = gsettings({QStringLiteral("get"), listSchema, QStringLiteral("custom-keybindings")});
        // The user's path must still come first, with ours appended after it.
        QVERIFY2(list.startsWith(QStringLiteral("['%1', ").arg(usersEntry)), qPrintable(list));
        QCOMPARE(list.count(QStringLiteral("corvane-fill-")), 10);
        // Entry paths and keys count from 0, the fill command and the visible name from 1: entry 0
        // is key 0 and runs "fill 1".
        const QString first = entrySchema + GnomeCustomShortcuts::entryPath(0);
        QCOMPARE(gsettings({QStringLiteral("get"), first, QStringLiteral("binding")}),
                 QStringLiteral("'<Control><Alt><Super>0'"));
        // The command itself contains single quotes, so gsettings prints it between double quotes.
        QCOMPARE(gsettings({QStringLiteral("get"), first, QStringLiteral("command")}),
                 QStringLiteral("\"'/opt/my apps/corvane' fill 1\""));
        QCOMPARE(gsettings({QStringLiteral("get"), first, QStringLiteral("name")}),
                 QStringLiteral("'填入第 1 条验证码'"));

        // Another choice rewrites ours in place: still ten, with the new keys.
        shortcuts.install(HotkeyModifiers::controlOption, executable);
        // The list must be the same text as before: no path added, lost or moved.
        QCOMPARE(gsettings({QStringLiteral("get"), listSchema, QStringLiteral("custom-keybindings")}), list);
        QCOMPARE(gsettings({QStringLiteral("get"), entrySchema + GnomeCustomShortcuts::entryPath(9),
                            QStringLiteral("binding")}),
                 QStringLiteral("'<Control><Alt>9'"));

        shortcuts.remove();
        QVERIFY(!shortcuts.installed());
        QCOMPARE(gsettings({QStringLiteral("get"), listSchema, QStringLiteral("custom-keybindings")}),
                 QStringLiteral("['%1']").arg(usersEntry));
        QCOMPARE(gsettings({QStringLiteral("get"), entrySchema + usersEntry, QStringLiteral("binding")}),
                 QStringLiteral("'<Super>t'"));
        // An empty command shows that the entry's own values were reset as well. Taking only its
        // path off the list would leave the old command stored.
        QCOMPARE(gsettings({QStringLiteral("get"), first, QStringLiteral("command")}), QStringLiteral("''"));
    }

    // Asking whether the shortcuts are installed answers no without the tool, while installing
    // must throw, so that the failure reaches the caller.
    void aMissingToolIsAClearError() {
        const GnomeCustomShortcuts shortcuts(QStringLiteral("/nonexistent/gsettings"));
        QVERIFY(!shortcuts.installed());
        try {
            shortcuts.install(HotkeyModifiers::controlOption, QStringLiteral("/usr/bin/corvane"));
            QFAIL("installed without gsettings");
        } catch (const GnomeShortcutsError& error) {
            // Only the fixed beginning of the message is compared; the rest is left open.
            QVERIFY2(error.description().startsWith(QStringLiteral("无法修改 GNOME 自定义快捷键：")),
                     qPrintable(error.description()));
        }
    }
};

QTEST_GUILESS_MAIN(GnomeCustomShortcutsTest)
#include "GnomeCustomShortcutsTest.moc"
