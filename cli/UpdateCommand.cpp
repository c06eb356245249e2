#include "UpdateCommand.h"

#include "CommandLine.h"
#include "data/AppBundle.h"
#include "data/AppEnvironment.h"
#include "update/AppVersion.h"
#include "update/UpdateChecker.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcessEnvironment>

namespace corvane {

namespace {

class UpdateCommand {
    Q_DECLARE_TR_FUNCTIONS(UpdateCommand)
public:
    static QString upToDate(const QString& version) { return tr("Corvane %1 是目前最新的版本。").arg(version); }
    static QString available(const QString& version) { return tr("Corvane %1 已发布").arg(version); }
    static QString checkFailed() { return tr("检查更新失败"); }
    static QString installHere() {
        return tr("这一份 Corvane 不能在命令行里安装更新，请在托盘菜单里选择「检查更新…」。");
    }
};

QString descriptionOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        return failure.description();
    } catch (...) {
    }
    return UpdateCommand::checkFailed();
}

// The signature of the running bundle names its team; until that check is wired in, every copy counts
// as a development build, which never installs anything itself.
std::optional<QString> runningTeamIdentifier(const AppBundle&) {
    return std::nullopt;
}

} // namespace

int updateCommand(const Invocation& invocation) {
    using namespace cli;
    const AppBundle bundle = AppBundle::ofExecutable(QCoreApplication::applicationFilePath());
    const AppVersion version =
        AppVersion::fromBundleInfo(bundle.info).value_or(AppVersion::parse(u"0").value_or(AppVersion{}));
    const UpdateChecker checker{version, AppEnvironment::fromBundle(bundle).dataFormat(),
                                UpdateChecker::feedURL(QProcessEnvironment::systemEnvironment()),
                                UpdateChecker::networkFetch(version.description())};

    QEventLoop loop;
    UpdateCheckResult result;
    std::exception_ptr error;
    bool done = false;
    checker.check([&](UpdateCheckResult answer, std::exception_ptr failure) {
        result = std::move(answer);
        error = failure;
        done = true;
        loop.quit();
    });
    if (!done)
        loop.exec();

    if (error) {
        printLine(stderr, descriptionOf(error));
        return 1;
    }
    if (!result) {
        printLine(stdout, UpdateCommand::upToDate(version.description()));
        return 0;
    }
    printLine(stdout, UpdateCommand::available(result->version));
    printLine(stdout, result->releasePage.toString());
    if (invocation.flags.contains(QStringLiteral("--check")))
        return 0;

    const UpdateAction action = result->action(RunningApp::inspect(bundle, runningTeamIdentifier(bundle)));
    if (const auto* blocker = std::get_if<InstallBlocker>(&action)) {
        if (const QString explanation = blocker->explanation(); !explanation.isEmpty())
            printLine(stderr, explanation);
        return 1;
    }
    if (trayCopyOwnsData(invocation))
        return 1;
    printLine(stderr, UpdateCommand::installHere());
    return 1;
}

} // namespace corvane
