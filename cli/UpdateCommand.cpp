/*
 * Looks up the newest release, prints what it finds and, unless only a check was asked for,
 * downloads and installs it over the running bundle. The check and the download answer through
 * callbacks; local event loops make the command wait for them, and captured variables carry
 * results and exceptions back out. Progress and failures go to standard error, results to standard
 * output. The exit status is 1 for a failed check, a blocked installation or a failed one.
 */
#include "UpdateCommand.h"

#include "CommandLine.h"
#include "data/AppBundle.h"
#include "data/AppEnvironment.h"
#include "update/AppVersion.h"
#include "update/CodeSignature.h"
#include "update/UpdateChecker.h"
#include "update/UpdateDownloader.h"
#include "update/UpdateInstallation.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcessEnvironment>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace corvane {

namespace {

// Gives tr() the translation context "UpdateCommand" without a QObject. Translations are looked up
// under that context, so changing it detaches these texts from their translations.
class UpdateCommand {
    Q_DECLARE_TR_FUNCTIONS(UpdateCommand)
public:
    static QString upToDate(const QString& version) { return tr("Corvane %1 是目前最新的版本。").arg(version); }
    static QString available(const QString& version) { return tr("Corvane %1 已发布").arg(version); }
    static QString downloading(const QString& version) { return tr("正在下载 %1…").arg(version); }
    static QString verifying() { return tr("正在审验…"); }
    static QString checkingData() { return tr("正在核对数据…"); }
    static QString installing() { return tr("正在安装…"); }
    static QString installed(const QString& version) { return tr("已更新到 Corvane %1").arg(version); }
    static QString oldInTrash(const QString& path) { return tr("旧版本在回收站里：%1").arg(path); }
};

// An unsigned (development) build has no team and never installs anything itself.
std::optional<QString> runningTeamIdentifier(const AppBundle& bundle) {
    return bundle.path.isEmpty() ? std::nullopt : CodeSignature::teamIdentifier(bundle.path);
}

// Progress on standard error: one line rewritten in place on a terminal, a line per stage otherwise.
class ProgressReport {
public:
    ProgressReport() : m_terminal(::isatty(::fileno(stderr)) == 1) {}
    ~ProgressReport() { endLine(); }

    void downloaded(int64_t received, std::optional<int64_t> expected) {
        if (!m_terminal)
            return;
        constexpr int width = 30;
        QString bar;
        // Without a known, positive total there is nothing to divide by, so the amount received is
        // shown instead of a bar.
        if (expected && *expected > 0) {
            // 512 of 2048 bytes gives 25 percent, and 25 * 30 / 100 fills 7 of the 30 cells. The
            // clamp keeps the padding width from going negative when more arrives than was
            // expected.
            const int64_t percent = std::clamp<int64_t>(received * 100 / *expected, 0, 100);
            const int filled = int(percent * width / 100);
            bar = QStringLiteral("[%1%2] %3%").arg(QString(filled, u'#'), QString(width - filled, u' ')).arg(percent);
        } else {
            bar = QStringLiteral("%1 KiB").arg(received / 1024);
        }
        std::fprintf(stderr, "\r%s %s", qPrintable(m_stage), qPrintable(bar));
        std::fflush(stderr);
        m_open = true;
    }
    // The previous stage's line is ended first, so it stays on the screen. The text is kept
    // because each redraw in downloaded() starts again from the beginning of the line and must
    // repeat it.
    void stage(const QString& text) {
        endLine();
        m_stage = text;
        std::fprintf(stderr, "%s", qPrintable(text));
        std::fflush(stderr);
        m_open = true;
    }

private:
    // The flag limits this to one line break per open line, however often it is called. The
    // destructor relies on that when no stage was ever shown.
    void endLine() {
        if (m_open)
            std::fputc('\n', stderr);
        m_open = false;
    }
    bool m_terminal;
    bool m_open = false;
    QString m_stage;
};

// Rethrowing is the way to get the concrete type back out of the pointer. The place of the old
// copy is added only when it was not put back and its path in the trash is known; failures of
// other types get their text from describe().
QString installFailureText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const InstallFailure& failure) {
        if (!failure.restored && failure.previousAppInTrash)
            return failure.description() + QLatin1Char('\n') + UpdateCommand::oldInTrash(*failure.previousAppInTrash);
        return failure.description();
    } catch (...) {
    }
    return describe(error);
}

// Downloads the package and installs it in place of the running bundle, without starting the new copy.
int installPackage(const AvailableUpdate& update, const UpdatePackage& package, const AppBundle& bundle,
                   const QString& team, const AppVersion& version) {
    using namespace cli;
    // Preparing the download directory and clearing the cache afterwards must be given the same
    // identifier.
    const QString identifier = bundle.text(QStringLiteral("CFBundleIdentifier"));
    std::exception_ptr error;
    {
        // The inner block ends the report's life before the outcome is printed, so the message
        // does not land on an open progress line.
        ProgressReport progress;
        QString directory;
        QString packagePath;
        try {
            directory = UpdateDownloader::prepareDirectory(identifier, update.version);
            progress.stage(UpdateCommand::downloading(update.version));
            UpdateDownloader downloader(version.description());
            QEventLoop loop;
            downloader.download(
                package, directory,
                [&](int64_t received, std::optional<int64_t> expected) {
                    // The length reported during the transfer takes precedence; the size from the
                    // feed stands in when there is none.
                    progress.downloaded(received, expected ? expected : package.size);
                },
                [&](QString path, std::exception_ptr failure) {
                    packagePath = std::move(path);
                    error = failure;
                    loop.quit();
                });
            loop.exec();
            if (!error) {
                const DownloadedUpdate downloaded{packagePath,    directory,   update.version, package.size,
                                                  package.sha256, bundle.path, team,           version.description()};
                // Runs only after a download without error. Steps other than the three handled
                // here leave the current stage text standing.
                UpdateInstallation::install(
                    downloaded,
                    [&](InstallStep step) {
                        if (step == InstallStep::verify)
                            progress.stage(UpdateCommand::verifying());
                        else if (step == InstallStep::checkData)
                            progress.stage(UpdateCommand::checkingData());
                        else if (step == InstallStep::trashOld)
                            progress.stage(UpdateCommand::installing());
                    },
                    [] {}, [](const QString&, const QStringList&) {});
            }
        } catch (...) {
            // Exceptions from preparing, downloading or installing end up in the same variable as
            // a failure passed to the callback, so both share the cleanup and reporting below.
            error = std::current_exception();
        }
    }
    // Reached after success and failure alike, so a failed attempt leaves its error in memory
    // while the cache is cleared before reporting.
    UpdateDownloader::clearCache(identifier);
    if (error) {
        printLine(stderr, installFailureText(error));
        return 1;
    }
    printLine(stdout, UpdateCommand::installed(update.version));
    return 0;
}

} // namespace

int updateCommand(const Invocation& invocation) {
    using namespace cli;
    const AppBundle bundle = AppBundle::ofExecutable(QCoreApplication::applicationFilePath());
    // A bundle without a usable version counts as version 0.
    const AppVersion version =
        AppVersion::fromBundleInfo(bundle.info).value_or(AppVersion::parse(u"0").value_or(AppVersion{}));
    const UpdateChecker checker{version, AppEnvironment::fromBundle(bundle).dataFormat(),
                                UpdateChecker::feedURL(QProcessEnvironment::systemEnvironment()),
                                UpdateChecker::networkFetch(version.description())};

    QEventLoop loop;
    UpdateCheckResult result;
    std::exception_ptr error;
    // The answer may arrive before check() returns. Calling quit() on a loop that is not yet
    // running has no effect, so exec() would then wait forever; the flag skips it.
    bool done = false;
    checker.check([&](UpdateCheckResult answer, std::exception_ptr failure) {
        result = std::move(answer);
        error = failure;
        done = true;
        loop.quit();
    });
    if (!done)
        loop.exec();

    // Tested before the result, because an empty result means "up to date" and a failed check must
    // not be reported that way.
    if (error) {
        printLine(stderr, describe(error));
        return 1;
    }
    if (!result) {
        printLine(stdout, UpdateCommand::upToDate(version.description()));
        return 0;
    }
    printLine(stdout, UpdateCommand::available(result->version));
    printLine(stdout, result->releasePage.toString());
    // The exit status is 0 here just as when nothing newer exists, so a script has to read the
    // output to tell the two apart.
    if (invocation.flags.contains(QStringLiteral("--check")))
        return 0;

    const UpdateAction action = result->action(RunningApp::inspect(bundle, runningTeamIdentifier(bundle)));
    if (const auto* blocker = std::get_if<InstallBlocker>(&action)) {
        // A blocker with nothing to explain prints no reason, but still ends with status 1.
        if (const QString explanation = blocker->explanation(); !explanation.isEmpty())
            printLine(stderr, explanation);
        return 1;
    }
    // Asked only once an installation is really about to start, so a plain --check has already
    // returned and is not held up by it.
    if (trayCopyOwnsData(invocation))
        return 1;
    return installPackage(*result, std::get<UpdatePackage>(action), bundle, *runningTeamIdentifier(bundle), version);
}

} // namespace corvane
