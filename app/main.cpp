#include "AppDelegate.h"
#include "CommandLine.h"
#include "Language.h"
#include "QtDesktopServices.h"
#include "StatusItem.h"
#include "data/AppBundle.h"
#include "data/LegacyPreferences.h"
#include "desktop/GraphicalSession.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

namespace {

// Every secret passes through this process's memory: no core file may keep a copy. The process stays dumpable:
// the desktop portals refuse a process whose /proc entries they cannot open, and other users cannot attach anyway.
void keepMemoryPrivate() {
    const struct rlimit noCore { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &noCore);
}

// The tray application runs when nothing but an update's relaunch options is given.
bool startsTrayApplication(int argc, char* argv[]) {
    // The data check is what an updater runs in the new copy: it wins wherever it stands, even as an option's value.
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--migrate-data")
            return false;
    }
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if ((argument == "--after-update" || argument == "--updated-from") && i + 1 < argc)
            ++i;
        else
            return false;
    }
    return true;
}

QStringList systemLanguages() {
    return QLocale::system().uiLanguages();
}

int runTrayApplication(int argc, char* argv[]) {
    using namespace corvane;
    // Before the application object exists the executable is found through /proc.
    const AppBundle bundle = AppBundle::ofExecutable(QStringLiteral("/proc/self/exe"));
    if (!GraphicalSession::isReachable()) {
        QCoreApplication app(argc, argv);
        Language::install(app, Language::prefersChinese(systemLanguages(), Language::pinned(bundle.text(
                                                                               QStringLiteral("CFBundleIdentifier")))));
        cli::printLine(
            stderr,
            QCoreApplication::translate(
                "main", "Corvane 需要图形桌面才能显示托盘图标。没有图形会话时可以使用命令行，见 corvane --help。"));
        return 1;
    }
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const UpdateLaunchArguments update(arguments);
    const QString identifier = bundle.text(QStringLiteral("CFBundleIdentifier"));
    const QString legacyIdentifier = bundle.text(QStringLiteral("CVLegacyBundleIdentifier"));
    if (!legacyIdentifier.isEmpty() && !identifier.isEmpty())
        LegacyPreferences::carryOver(legacyIdentifier, identifier, UserDefaults::inConfigHome());

    GraphicalSession::preferXWaylandWithoutDataControl();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(StatusItem::icon());
    Language::install(app, Language::prefersChinese(systemLanguages(), Language::pinned(identifier)));

    QtDesktopServices desktop;
    AppDelegate delegate(desktop, bundle, update);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    return app.exec();
}

} // namespace

int main(int argc, char* argv[]) {
    keepMemoryPrivate();
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));
    if (startsTrayApplication(argc, argv))
        return runTrayApplication(argc, argv);

    QCoreApplication app(argc, argv);
    const auto bundle = corvane::AppBundle::ofExecutable(QCoreApplication::applicationFilePath());
    corvane::Language::install(
        app, corvane::Language::prefersChinese(
                 systemLanguages(), corvane::Language::pinned(bundle.text(QStringLiteral("CFBundleIdentifier")))));
    return corvane::runCommandLine(QCoreApplication::arguments());
}
