/*
 * Decides whether the running copy may replace itself with a newer release, and words the reason
 * when it may not. RunningApp::inspect gathers the facts about the copy on disk,
 * AvailableUpdate::action weighs them against the release, and the result is either the package or
 * one InstallBlocker whose explanation tells the user what to do.
 */
#include "update/AvailableUpdate.h"

#include "data/AppBundle.h"
#include "update/UpdateOwner.h"

#include <QFileInfo>

namespace corvane {

QString InstallBlocker::explanation() const {
    switch (kind) {
    case Kind::releaseNeedsInstaller:
        return tr("这个版本不能在 App 里直接安装，请用安装包里的 install.sh 安装，它会先备份。");
    case Kind::noPackage:
        return {};
    case Kind::notReleaseBuild:
        return tr("这一份不是正式发布的版本，不能自动更新。");
    case Kind::translocated:
        return tr(
            "Corvane 现在的位置不能直接替换。请把它移到你自己的程序文件夹（例如 ~/Applications），或者用安装包里的 "
            "install.sh 安装。");
    case Kind::notWritable:
        return tr("当前账号不能修改 %1，请用管理员账号运行 install.sh。").arg(path);
    case Kind::packageManager:
        return tr("这一份 Corvane 是用系统的软件包管理器安装的，请用软件包管理器（例如 apt）更新它。");
    }
    return {};
}

RunningApp RunningApp::inspect(const AppBundle& bundle, std::optional<QString> teamIdentifier) {
    RunningApp app;
    const QString resolved = QFileInfo(bundle.path).canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist; the path then stays as it was
    // given.
    app.bundlePath = resolved.isEmpty() ? bundle.path : resolved;
    app.isTranslocated = app.bundlePath.contains(QLatin1String("/AppTranslocation/"));
    const QFileInfo folder(app.bundlePath);
    // absolutePath() leaves off the last component: for /opt/a/Corvane.app it asks about /opt/a.
    app.canReplace = !app.bundlePath.isEmpty() && folder.isWritable() && QFileInfo(folder.absolutePath()).isWritable();
    app.teamIdentifier = std::move(teamIdentifier);
    app.managedByPackageManager = updateOwnerOf(bundle) == UpdateOwner::packageManager;
    return app;
}

// The first check that applies wins, so a release with a notice and no package answers
// releaseNeedsInstaller, not noPackage.
UpdateAction AvailableUpdate::action(const RunningApp& app) const {
    // The package manager keeps a record of the files it installed; replacing them behind its back
    // would leave that record wrong, whatever else the release says.
    if (app.managedByPackageManager)
        return InstallBlocker{InstallBlocker::Kind::packageManager, {}};
    if (!notices.isEmpty())
        return InstallBlocker{InstallBlocker::Kind::releaseNeedsInstaller, {}};
    // Must stay ahead of the last line, which dereferences package.
    if (!package)
        return InstallBlocker{InstallBlocker::Kind::noPackage, {}};
    if (!app.teamIdentifier)
        return InstallBlocker{InstallBlocker::Kind::notReleaseBuild, {}};
    // Linux never translocates, but a bundle kept under an AppTranslocation folder still gets this answer.
    if (app.isTranslocated)
        return InstallBlocker{InstallBlocker::Kind::translocated, {}};
    if (!app.canReplace)
        return InstallBlocker{InstallBlocker::Kind::notWritable, app.bundlePath};
    return *package;
}

} // namespace corvane
