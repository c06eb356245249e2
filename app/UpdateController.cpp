/*
 * Leads the user from the announcement of an update to the restart. present() shows the alert and
 * may call install(), which downloads the package; downloaded() then runs the install stage on a
 * worker thread. Success ends the program, while every failure or cancellation after the download
 * has been set up goes through finishAfterFailure(), which resets the state for another try. The
 * members are used on the main thread: the worker posts its progress and result there, and the
 * callbacks hold a QPointer in case the controller is gone by then.
 */
#include "UpdateController.h"

#include "DesktopServices.h"
#include "UpdateProgressPanel.h"
#include "update/AppVersion.h"
#include "update/UpdateChecker.h"
#include "update/UpdateDownloader.h"
#include "update/UpdateError.h"
#include "update/UpdateInstallation.h"

#include <QCoreApplication>
#include <QThread>

namespace corvane {

UpdateController::UpdateController(DesktopServices& desktop, QString appVersion,
                                   UpdateControllerEnvironment environment, std::function<bool()> hasOpenWindows,
                                   std::function<void(bool)> onBusyChange, QObject* parent)
    : QObject(parent), m_desktop(desktop), m_appVersion(std::move(appVersion)), m_environment(std::move(environment)),
      m_hasOpenWindows(std::move(hasOpenWindows)), m_onBusyChange(std::move(onBusyChange)) {}

UpdateController::~UpdateController() {
    // The panel is created without a parent, so it is deleted here. The pointer is null when no
    // update ran or the last one failed, and deleting null does nothing.
    delete m_panel;
}

void UpdateController::present(const AvailableUpdate& update) {
    const std::optional<QString> team =
        m_environment.teamIdentifier ? m_environment.teamIdentifier(m_environment.bundle) : std::nullopt;
    const RunningApp app = RunningApp::inspect(m_environment.bundle, team);
    // The action holds either a package that can be installed here or, among its alternatives, a
    // blocker whose reason is shown in the alert.
    const UpdateAction action = update.action(app);

    Alert alert;
    alert.style = AlertStyle::informational;
    alert.message = tr("Corvane %1 已发布").arg(update.version);
    QStringList lines{tr("你现在使用的是 %1。").arg(m_appVersion)};
    // The link and its title change together: a notice that another version must come first points
    // both at that version's page. With several such notices the last one wins.
    QUrl link = update.releasePage;
    QString linkTitle = tr("查看发布页面");
    for (const UpdateNotice& notice : update.notices) {
        switch (notice.kind) {
        case UpdateNotice::Kind::upgradeFirst:
            alert.style = AlertStyle::warning;
            lines.append(tr("⚠️ 不能从当前版本直接升级到 %1，请先升级到 %2。")
                             .arg(update.version, notice.version));
            link = notice.releasePage;
            linkTitle = tr("查看 %1 的发布页面").arg(notice.version);
            break;
        case UpdateNotice::Kind::dataFormatChange:
            alert.style = AlertStyle::warning;
            lines.append(tr("⚠️ "
                            "这个版本会把账号数据转换为新格式，升级后在新版本里所做的修改，旧版本看不到。请先导出备份，"
                            "再用安装包里的 install.sh 安装，它会先备份数据。"));
            break;
        case UpdateNotice::Kind::compatibilityUnknown:
            lines.append(tr("无法确认这个版本的兼容性，升级前请先阅读发布说明。"));
            break;
        }
    }
    // Null unless the action is an installable package; this one pointer decides both the buttons
    // shown and how the answer is read.
    const auto* package = std::get_if<UpdatePackage>(&action);
    if (const auto* blocker = std::get_if<InstallBlocker>(&action)) {
        if (const QString explanation = blocker->explanation(); !explanation.isEmpty())
            lines.append(explanation);
    }
    alert.informative = lines.join(QStringLiteral("\n\n"));
    if (package)
        alert.buttons.append(tr("下载并安装"));
    alert.buttons.append(linkTitle);
    alert.buttons.append(tr("稍后"));

    m_desktop.activate();
    // Button positions depend on the package. With one, 0 installs, 1 opens the link and 2 is
    // later; without one, 0 opens the link and 1 is later. Any other answer does nothing.
    const int answer = m_desktop.runAlert(alert).button - firstButton;
    const int linkIndex = package ? 1 : 0;
    if (package && answer == 0)
        install(update, *package, app.bundlePath);
    else if (answer == linkIndex)
        m_desktop.openURL(link);
}

void UpdateController::install(const AvailableUpdate& update, const UpdatePackage& package, const QString& target) {
    if (m_busy)
        return;
    // Checked before the download so that the user does not wait for nothing. A window can still
    // be opened meanwhile, so the install stage asks again through request.windowsOpen.
    if (m_hasOpenWindows && m_hasOpenWindows()) {
        showAlert(m_desktop, UpdateError::windowsOpen().description(), {}, AlertStyle::informational);
        return;
    }
    // An unsigned build, or one whose versions cannot be read, never replaces itself.
    const QString identifier = m_environment.bundle.text(QStringLiteral("CFBundleIdentifier"));
    const std::optional<QString> team =
        m_environment.teamIdentifier ? m_environment.teamIdentifier(m_environment.bundle) : std::nullopt;
    // Leaves without a message, and before m_busy is set, so there is no state to undo.
    if (identifier.isEmpty() || !team || team->isEmpty() || !AppVersion::parse(update.version) ||
        !AppVersion::fromBundleInfo(m_environment.bundle.info) || !m_environment.installDownloadedPackage)
        return;

    // From here each way out must end in finishAfterFailure() or in the end of the program;
    // otherwise m_busy stays set and later updates are ignored. m_cancelled may be left over from
    // an earlier attempt.
    m_busy = true;
    m_cancelled = false;
    if (m_onBusyChange)
        m_onBusyChange(true);
    QPointer<UpdateController> self(this);
    m_panel = new UpdateProgressPanel([self] {
        if (self)
            self->cancel();
    });
    m_panel->show(tr("正在下载 %1…").arg(update.version), true);

    // The empty fields are filled as the update proceeds: the version directory just below, the
    // package path once the download ends, and windowsOpen in downloaded().
    InstallRequest request{{}, {}, update, package, target, identifier, *team, m_appVersion, {}};
    try {
        request.versionDirectory =
            UpdateDownloader::prepareDirectory(identifier, update.version, m_environment.cachesDirectory);
    } catch (...) {
        // The panel is already up and m_busy set, so even this early failure needs the full
        // cleanup.
        finishAfterFailure(std::current_exception(), identifier, update.releasePage);
        return;
    }
    m_downloader = new UpdateDownloader(m_appVersion, m_environment.idleTimeout, m_environment.totalTimeout, this);
    const std::optional<int64_t> announced = package.size;
    m_downloader->download(
        package, request.versionDirectory,
        [self, announced](int64_t received, std::optional<int64_t> expected) {
            // When the download reports no expected size, the size announced with the package is
            // used, if there is one, so the panel can still show a total.
            if (self && self->m_panel)
                self->m_panel->showDownloaded(received, expected ? expected : announced);
        },
        [self, request](QString path, std::exception_ptr error) mutable {
            if (!self)
                return;
            if (self->m_downloader)
                self->m_downloader->deleteLater();
            // Deleted later because this runs in the downloader's own callback. Clearing the
            // pointer also turns cancel() into a no-op from here on.
            self->m_downloader = nullptr;
            // A download can finish just as the user cancels. Without this check a complete
            // package would go on to be installed despite the cancellation.
            if (!error && self->m_cancelled)
                error = std::make_exception_ptr(UpdateCancelled());
            if (error) {
                self->finishAfterFailure(error, request.bundleIdentifier, request.update.releasePage);
                return;
            }
            request.packagePath = path;
            self->downloaded(request);
        });
}

void UpdateController::cancel() {
    // Only the download can be stopped; the install stage runs to its end or its undo.
    if (!m_downloader)
        return;
    // Set before the downloader is told, so that the completion sees it however soon it comes.
    m_cancelled = true;
    // Removes the partial package at once; the completion that ends the update follows, unless the program
    // quits first, so the cache goes now as well.
    m_downloader->cancel();
    UpdateDownloader::clearCache(m_environment.bundle.text(QStringLiteral("CFBundleIdentifier")),
                                 m_environment.cachesDirectory);
    // The panel goes now: quitting closes it to cancel, and a panel still shown would refuse that and the quit.
    if (m_panel)
        m_panel->hide();
}

void UpdateController::downloaded(InstallRequest request) {
    // From here nothing may stop the install stage, not even a quit: the panel no longer cancels, so it
    // refuses to close, before the worker touches any bundle.
    if (m_panel)
        m_panel->show(tr("正在审验…"), false);
    QPointer<UpdateController> self(this);
    // Copied so that the worker does not have to reach into the controller, which may be destroyed
    // while the stage runs.
    const InstallDownloadedPackage stage = m_environment.installDownloadedPackage;
    // Called on the worker, this waits until the main thread has answered, which also keeps the
    // captured reference to open valid. Calling it on the main thread would deadlock. It answers
    // false if the controller is gone.
    request.windowsOpen = [self] {
        bool open = false;
        QMetaObject::invokeMethod(
            qApp, [self, &open] { open = self && self->m_hasOpenWindows && self->m_hasOpenWindows(); },
            Qt::BlockingQueuedConnection);
        return open;
    };
    // The stage reads and writes whole bundles and waits for the new copy's data check: off the main thread.
    QThread* worker = QThread::create([self, stage, request] {
        // An exception must not escape the thread's function, as that would end the program. It is
        // carried to the main thread and handled there.
        std::exception_ptr error;
        try {
            stage(request, [self](InstallStep step) {
                // Queued, so the install does not wait for the panel. Events posted from one
                // thread to the same object keep their order, so each step is shown before the
                // final result is handled.
                QMetaObject::invokeMethod(
                    qApp,
                    [self, step] {
                        if (self)
                            self->showStep(step);
                    },
                    Qt::QueuedConnection);
            });
        } catch (...) {
            error = std::current_exception();
        }
        // Posted to the application object, which outlives the controller; self is tested on the
        // main thread.
        QMetaObject::invokeMethod(
            qApp,
            [self, error, request] {
                if (!self)
                    return;
                if (error) {
                    self->finishAfterFailure(error, request.bundleIdentifier, request.update.releasePage);
                    return;
                }
                // The new copy already runs; it waits for this process to end. The panel refuses to close while
                // the install runs, and a window that refuses to close stops the quit: put it away first.
                if (self->m_panel)
                    self->m_panel->hide();
                // m_busy stays set on this path, so no second update can start while the program
                // is quitting.
                self->m_desktop.terminate();
            },
            Qt::QueuedConnection);
    });
    // The thread has no parent and deletes itself when done, so destroying the controller does not
    // destroy a running thread.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void UpdateController::showStep(InstallStep step) {
    if (!m_panel)
        return;
    // Six steps share three texts, so the panel's message changes less often than the steps do.
    // None of them lets the user cancel.
    switch (step) {
    case InstallStep::stage:
    case InstallStep::verify:
        m_panel->show(tr("正在审验…"), false);
        break;
    case InstallStep::checkData:
        m_panel->show(tr("正在核对数据（可能会请求访问密钥环）…"), false);
        break;
    case InstallStep::trashOld:
    case InstallStep::moveNew:
    case InstallStep::launch:
        m_panel->show(tr("正在安装…"), false);
        break;
    }
}

InstallDownloadedPackage installOnThisComputer() {
    return [](const InstallRequest& request, const std::function<void(InstallStep)>& progress) {
        // Right before the running bundle is touched, the program must be free to quit.
        const std::function<bool()> windowsOpen = request.windowsOpen;
        // The exception leaves through the install call, is caught on the worker and ends as an
        // ordinary failed update. Without a windowsOpen function the check passes.
        const auto readyToQuit = [windowsOpen] {
            if (windowsOpen && windowsOpen())
                throw UpdateError::windowsOpen();
        };
        // Filled by position, so the values must follow the order in which DownloadedUpdate
        // declares its fields.
        const DownloadedUpdate update{request.packagePath,    request.versionDirectory, request.update.version,
                                      request.package.size,   request.package.sha256,   request.target,
                                      request.teamIdentifier, request.appVersion};
        // The process id tells the launch step which process has to end before the new copy goes
        // ahead.
        UpdateInstallation::install(update, progress, readyToQuit,
                                    FileSystemInstallOperations::launchAfterExit(QCoreApplication::applicationPid()));
    };
}

// Turns an exception into what the failure alert needs. The pointer must not be null, since
// rethrowing a null one is undefined.
UpdateController::FailureFacts UpdateController::factsOf(const std::exception_ptr& error) {
    FailureFacts facts;
    try {
        std::rethrow_exception(error);
    } catch (const UpdateCancelled&) {
        facts.cancelled = true;
    } catch (const InstallFailure& failure) {
        // The wrapped cause is examined first, so its cancelled and networkProblem flags survive;
        // the description is then replaced by that of the install failure.
        facts = factsOf(failure.underlying);
        facts.description = failure.description();
        // Only when it could not be put back does the user need to know where the old bundle is.
        if (!failure.restored)
            facts.previousAppInTrash = failure.previousAppInTrash;
    } catch (const UpdateError& failure) {
        facts.description = failure.description();
        facts.networkProblem = failure.isNetworkProblem();
    } catch (...) {
        facts.description = describe(error);
    }
    return facts;
}

void UpdateController::finishAfterFailure(const std::exception_ptr& error, const QString& bundleIdentifier,
                                          const QUrl& releasePage) {
    // All cleanup comes before the alert, which waits for the user: by then the panel is gone and
    // m_busy is released. A cancellation takes the same path but ends without an alert.
    UpdateDownloader::clearCache(bundleIdentifier, m_environment.cachesDirectory);
    if (m_panel) {
        m_panel->hide();
        m_panel->deleteLater();
        m_panel = nullptr;
    }
    // The pointer is just dropped: the completion callback has already scheduled the deletion, and
    // after a failed directory setup there was no downloader.
    m_downloader = nullptr;
    m_busy = false;
    if (m_onBusyChange)
        m_onBusyChange(false);
    const FailureFacts facts = factsOf(error);
    if (facts.cancelled)
        return;

    QStringList lines{facts.description};
    // The two lines exclude each other: either the old bundle lies in the trash and the user is
    // told where, or the running version is reported as unchanged.
    if (facts.previousAppInTrash)
        lines.append(tr("旧版本在回收站里：%1。可以把它拖回原来的位置。").arg(*facts.previousAppInTrash));
    else
        lines.append(tr("Corvane 没有做任何改动，你仍在使用 %1。").arg(m_appVersion));
    if (facts.networkProblem)
        lines.append(tr("可以在发布页面用浏览器下载，然后运行 install.sh 安装。"));
    Alert alert;
    alert.style = AlertStyle::warning;
    alert.message = tr("更新没有完成");
    alert.informative = lines.join(QStringLiteral("\n\n"));
    alert.buttons = {tr("查看发布页面"), tr("好")};
    m_desktop.activate();
    if (m_desktop.runAlert(alert).button == firstButton)
        m_desktop.openURL(releasePage);
}

void UpdateController::showUpdatedNotice(DesktopServices& desktop, const QString& version, bool hotkeysEnabled,
                                         bool canType) {
    Alert alert;
    alert.style = AlertStyle::informational;
    alert.message = tr("已更新到 Corvane %1").arg(version);
    // Linux has no settings page that grants typing: the notice only says what changed.
    if (hotkeysEnabled && !canType)
        alert.informative = tr("快捷键现在只能复制验证码：自动填入需要 X 服务器的 XTest 扩展，这个桌面会话没有提供。");
    alert.buttons = {tr("好"), tr("查看更新内容")};
    desktop.activate();
    // The link is the second button here, after the plain acknowledgement; in the failure alert it
    // is the first.
    if (desktop.runAlert(alert).button == secondButton)
        desktop.openURL(UpdateChecker::releasePage(version));
}

} // namespace corvane
