// `corvane fill 1` in real Wayland compositors; the first account's code must arrive in a focused Qt line edit on
// Qt's Wayland platform (this executable again, started with --line-edit), typed rather than pasted.
// - sway (headless) runs the command for Ctrl+Alt+Super+1 pressed through a virtual keyboard (wtype), and the
//   clipboard keeps what it held; once the command types by itself and once it asks the running tray copy, whose
//   accounts file it then cannot read.
// - KWin (virtual) grants its fake input to the command, which a desktop entry names.
#include "accounts/AccountStore.h"
#include "data/AppBundle.h"
#include "desktop/RunningCopies.h"
#include "storage/AccountsFile.h"

#include "CommandRuns.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace corvane;

namespace {

const QString aliceURL = QStringLiteral("otpauth://totp/Example:alice?secret=JBSWY3DPEHPK3PXP&issuer=Example");

// The window: a line edit that reports when it has the keyboard and every change of its text, one line each.
int runLineEdit(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QLineEdit edit;
    edit.show();
    edit.activateWindow();
    const auto say = [](const QString& line) {
        std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
        std::fflush(stdout);
    };
    QTimer focus;
    QObject::connect(&focus, &QTimer::timeout, [&] {
        if (edit.hasFocus() && QGuiApplication::applicationState() == Qt::ApplicationActive) {
            say(QStringLiteral("focused"));
            focus.stop();
        }
    });
    focus.start(20);
    QObject::connect(&edit, &QLineEdit::textChanged, [&](const QString& text) { say(QStringLiteral("text:") + text); });
    return application.exec();
}

bool onSway() {
    return qEnvironmentVariableIsSet("SWAYSOCK");
}

// What the program wrote, or "failed" when it did not end well within 10 s.
QByteArray run(const QString& program, const QStringList& arguments) {
    const corvane::testing::ByteRun result =
        corvane::testing::runChildBytes(program, arguments, QProcessEnvironment::systemEnvironment(), {}, {}, 10000);
    return result.status == 0 ? result.out : QByteArray("failed");
}

// The line edit of runLineEdit, started as a process of its own, and what it has said so far.
class LineEditWindow {
public:
    explicit LineEditWindow(const QProcessEnvironment& environment) {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--line-edit")});
    }
    ~LineEditWindow() {
        m_process.kill();
        m_process.waitForFinished();
    }
    LineEditWindow(const LineEditWindow&) = delete;
    LineEditWindow& operator=(const LineEditWindow&) = delete;

    bool heard(const QByteArray& line) {
        m_said += m_process.readAllStandardOutput();
        return m_said.split('\n').contains(line);
    }
    // Whether its text became one of the codes.
    bool heardOneOf(const QStringList& codes) {
        return std::any_of(codes.cbegin(), codes.cend(),
                           [this](const QString& code) { return heard("text:" + code.toUtf8()); });
    }

private:
    QProcess m_process;
    QByteArray m_said;
};

} // namespace

class FillEndToEndTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // A virtual keyboard on the seat for the whole test: without one no window gets the keyboard.
    QProcess m_keyboard;

    QString dataDirectory() const { return m_home.filePath(QStringLiteral("data/Corvane")); }
    QString accountsFile() const { return dataDirectory() + QStringLiteral("/accounts.json"); }

    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        return environment;
    }

    // The first account's codes a moment before, now and a moment after.
    QStringList codesAround() {
        const Account account = AccountsFile::openStore(dataDirectory())->accounts().at(0);
        QStringList codes;
        for (Instant step : {-2.0, 0.0, 2.0})
            codes.append(std::get<QString>(AccountStore::code(account, now() + step).result));
        return codes;
    }

private slots:
    void initTestCase() {
        QVERIFY(qEnvironmentVariableIsSet("WAYLAND_DISPLAY"));
        QVERIFY(m_home.isValid());
        QVERIFY(QDir().mkpath(dataDirectory()));
        AccountsFile::openStore(dataDirectory())->add(QStringLiteral("Alice"), aliceURL);
        if (!onSway())
            return;
        m_keyboard.start(QStringLiteral("wtype"), {QStringLiteral("-s"), QStringLiteral("600000"), QStringLiteral("-k"),
                                                   QStringLiteral("Shift_L")});
        QVERIFY(m_keyboard.waitForStarted());
        const QString binding = QStringLiteral("bindsym Ctrl+Mod1+Mod4+1 exec '%1' fill 1 --data-dir '%2'")
                                    .arg(QStringLiteral(CORVANE_EXECUTABLE), dataDirectory());
        QCOMPARE(run(QStringLiteral("swaymsg"), {binding}).contains("failed"), false);
    }

    void kwinGrantsFakeInputToTheProgramItsDesktopEntryNames() {
        if (onSway())
            QSKIP("KWin only");
        const QString applications = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
        QVERIFY(QDir().mkpath(applications));
        QFile entry(applications + QStringLiteral("/corvane-typing.desktop"));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Corvane\nNoDisplay=true\n"
                    "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\nExec=" +
                    QFileInfo(QStringLiteral(CORVANE_EXECUTABLE)).canonicalFilePath().toUtf8() + '\n');
        entry.close();

        const QStringList codes = codesAround();
        LineEditWindow window(environment());
        QTRY_VERIFY_WITH_TIMEOUT(window.heard("focused"), 30000);
        QCOMPARE(run(QStringLiteral(CORVANE_EXECUTABLE),
                     {QStringLiteral("fill"), QStringLiteral("1"), QStringLiteral("--data-dir"), dataDirectory()}),
                 QByteArray());
        QTRY_VERIFY_WITH_TIMEOUT(window.heardOneOf(codes), 20000);
    }

    void cleanupTestCase() {
        if (m_keyboard.state() == QProcess::NotRunning)
            return;
        m_keyboard.kill();
        m_keyboard.waitForFinished();
    }

    void theChordTypesTheCodeAndLeavesTheClipboard_data() {
        QTest::addColumn<bool>("throughTrayCopy");
        QTest::newRow("the command types by itself") << false;
        QTest::newRow("the command asks the tray copy, which types") << true;
    }

    void theChordTypesTheCodeAndLeavesTheClipboard() {
        if (!onSway())
            QSKIP("sway only");
        QFETCH(bool, throughTrayCopy);
        const QStringList codes = codesAround();
        QProcess tray;
        tray.setProcessEnvironment(environment());
        tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const auto stopTray = qScopeGuard([&] {
            QFile::setPermissions(accountsFile(), QFile::ReadOwner | QFile::WriteOwner);
            tray.terminate();
            tray.waitForFinished();
        });
        if (throughTrayCopy) {
            tray.start(QStringLiteral(CORVANE_EXECUTABLE), {});
            const QString identifier =
                AppBundle::ofExecutable(QStringLiteral(CORVANE_EXECUTABLE)).text(QStringLiteral("CFBundleIdentifier"));
            const QString socket = RunningCopies().socketPath(identifier);
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 30000);
            // Only the tray copy, which read the accounts at its start, can fill now.
            QVERIFY(QFile::setPermissions(accountsFile(), {}));
        }

        QVERIFY(run(QStringLiteral("wl-copy"), {QStringLiteral("kept")}) != "failed");
        LineEditWindow window(environment());
        QTRY_VERIFY_WITH_TIMEOUT(window.heard("focused"), 30000);

        QVERIFY(run(QStringLiteral("wtype"),
                    {QStringLiteral("-M"), QStringLiteral("ctrl"), QStringLiteral("-M"), QStringLiteral("alt"),
                     QStringLiteral("-M"), QStringLiteral("logo"), QStringLiteral("1"), QStringLiteral("-m"),
                     QStringLiteral("logo"), QStringLiteral("-m"), QStringLiteral("alt"), QStringLiteral("-m"),
                     QStringLiteral("ctrl")}) != "failed");
        QTRY_VERIFY_WITH_TIMEOUT(window.heardOneOf(codes), 20000);
        QCOMPARE(run(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")}), QByteArray("kept"));
    }
};

int main(int argc, char* argv[]) {
    if (argc == 2 && qstrcmp(argv[1], "--line-edit") == 0)
        return runLineEdit(argc, argv);
    QCoreApplication application(argc, argv);
    FillEndToEndTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "FillEndToEndTest.moc"
