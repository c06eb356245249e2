/*
 * Runs the update entries of a menu. A timer or a click starts a check, its answer is kept in
 * m_availableUpdate, and refresh() turns that into the notice's text and visibility. A user's
 * check that finds a release, or a click on the notice, leads on to the update controller, which
 * reports back through setBusy() so that no new check or dialog starts during an update. The
 * actions stay null until addNoticeItem() and addItems() have run, so code that touches them later
 * tests the pointers first.
 */
#include "UpdateItems.h"

#include "DesktopServices.h"
#include "Error.h"
#include "MenuItems.h"
#include "settings/SettingsStore.h"
#include "update/CodeSignature.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTimer>

namespace corvane {

UpdateEnvironment UpdateEnvironment::ofRunningProgram() {
    UpdateEnvironment environment;
    environment.controller.bundle = AppBundle::ofExecutable(QCoreApplication::applicationFilePath());
    environment.version = AppVersion::fromBundleInfo(environment.controller.bundle.info)
                              .value_or(AppVersion::parse(u"0").value_or(AppVersion{}));
    environment.feedURL = UpdateChecker::feedURL(QProcessEnvironment::systemEnvironment());
    environment.clock = [] { return now(); };
    // An unsigned (development) build has no team and never installs anything itself.
    environment.controller.teamIdentifier = [](const AppBundle& bundle) {
        return bundle.path.isEmpty() ? std::nullopt : CodeSignature::teamIdentifier(bundle.path);
    };
    environment.controller.installDownloadedPackage = installOnThisComputer();
    return environment;
}

UpdateItems::UpdateItems(DesktopServices& desktop, SettingsStore& settings, int dataFormat,
                         UpdateEnvironment environment, std::function<bool()> hasOpenWindows, QObject* parent)
    : QObject(parent), m_desktop(desktop), m_settings(settings), m_environment(std::move(environment)),
      m_hasOpenWindows(std::move(hasOpenWindows)) {
    // A caller may leave the clock out, but updateTimerFired() and the check's callback call it
    // untested, so it has to be set here.
    if (!m_environment.clock)
        m_environment.clock = [] { return now(); };
    const QString appVersion = m_environment.version.description();
    // Reads m_environment, not the parameter, which has already been moved from. A fetch passed by
    // the caller takes the place of the network.
    m_checker = UpdateChecker{m_environment.version, dataFormat, m_environment.feedURL,
                              m_environment.fetch ? m_environment.fetch : UpdateChecker::networkFetch(appVersion)};
}

void UpdateItems::addNoticeItem(QMenu& menu) {
    m_updateItem = MenuItems::addCommand(menu, {}, this, [this] { updateItemClicked(); });
    m_updateItem->setIcon(QIcon::fromTheme(QStringLiteral("software-update-available")));
    m_updateItem->setVisible(false);
}

void UpdateItems::addItems(QMenu& menu) {
    m_checkForUpdatesItem = MenuItems::addCommand(menu, tr("检查更新…"), this, [this] { checkForUpdatesClicked(); });
    m_automaticUpdatesItem =
        MenuItems::addCommand(menu, tr("每天自动检查更新"), this, [this] { automaticUpdatesClicked(); });
    // The check mark is not set here; it appears with the next refresh(), which reads the setting.
    m_automaticUpdatesItem->setCheckable(true);
    m_automaticUpdatesItem->setToolTip(tr("每天向 GitHub 查询一次最新版本。请求里只有 App "
                                          "的版本号，不含账号信息。只有点了「下载并安装」才会下载。"));
}

UpdateController& UpdateItems::controller() {
    if (!m_controller) {
        // The controller is a child, so QObject's destructor deletes it after the members of this
        // class are gone. The QPointer is null by then, and a late callback does nothing.
        QPointer<UpdateItems> self(this);
        m_controller = new UpdateController(
            m_desktop, m_environment.version.description(), m_environment.controller,
            [self] { return self && self->m_hasOpenWindows && self->m_hasOpenWindows(); },
            [self](bool busy) {
                if (self)
                    self->setBusy(busy);
            },
            this);
    }
    return *m_controller;
}

void UpdateItems::setBusy(bool busy) {
    // Disabling the actions alone would not be enough: the timer reaches checkForUpdates() without
    // them, and this flag stops it there.
    m_isUpdating = busy;
    if (m_checkForUpdatesItem)
        m_checkForUpdatesItem->setEnabled(!busy);
    if (m_updateItem)
        m_updateItem->setEnabled(!busy);
}

void UpdateItems::scheduleUpdateChecks(double firstCheckIn) {
    // Removed before the setting is read, so switching automatic checks off leaves no timer
    // behind.
    delete m_updateTimer;
    m_updateTimer = nullptr;
    // Only an explicit choice asks the network by itself.
    if (m_settings.settings().automaticUpdateChecks != true)
        return;
    m_updateTimer = new QTimer(this);
    // Five minutes' slack is fine for an hourly timer and lets the system bundle wake-ups.
    m_updateTimer->setTimerType(Qt::VeryCoarseTimer);
    m_updateTimer->setInterval(int(firstCheckIn * 1000));
    connect(m_updateTimer, &QTimer::timeout, this, [this] {
        // The first delay applies once: setting the interval of a running timer restarts it, here
        // with 3600 * 1000 = 3,600,000 ms.
        m_updateTimer->setInterval(int(timerInterval * 1000));
        updateTimerFired();
    });
    m_updateTimer->start();
}

void UpdateItems::updateTimerFired() {
    // The spacing of 82800 s is 23 hours. After a success at hour 0, firings before hour 23 stop
    // here and the next one asks again, about once a day. A failed check does not set
    // m_lastUpdateCheck, so the following hourly firing retries.
    if (m_lastUpdateCheck && m_environment.clock() - *m_lastUpdateCheck < checkSpacing)
        return;
    // Runs from the event loop once the timeout handler has returned; with this as context, the
    // call is dropped if the object goes first.
    QTimer::singleShot(0, this, [this] { checkForUpdates(false); });
}

void UpdateItems::checkForUpdates(bool userInitiated) {
    if (m_isUpdating)
        return;
    QPointer<UpdateItems> self(this);
    m_checker.check([self, userInitiated](UpdateCheckResult result, std::exception_ptr error) {
        if (!self)
            return;
        if (error) {
            // An automatic check that fails stays silent and keeps what an earlier one found.
            if (userInitiated) {
                showAlert(self->m_desktop, tr("检查更新失败"), describe(error), AlertStyle::warning);
            }
        } else {
            self->m_lastUpdateCheck = self->m_environment.clock();
            // An answer without a release also replaces an earlier find, which makes refresh()
            // hide the notice.
            self->m_availableUpdate = result;
            if (!result) {
                if (userInitiated)
                    showAlert(self->m_desktop, tr("已是最新版本"),
                              tr("Corvane %1 是目前最新的版本。").arg(self->m_environment.version.description()),
                              AlertStyle::informational);
            } else if (userInitiated && !self->m_isUpdating) {
                // m_isUpdating is tested again because an update may have begun while the request
                // was under way. An automatic check opens no dialog and leaves the release to the
                // notice.
                self->controller().present(*result);
            }
        }
        // The alerts and the dialog come before this point, and the object may have gone
        // meanwhile.
        if (self) {
            self->refresh();
            emit self->checkFinished();
        }
    });
}

void UpdateItems::checkForUpdatesClicked() {
    checkForUpdates(true);
}

void UpdateItems::automaticUpdatesClicked() {
    m_settings.setAutomaticUpdateChecks(m_settings.settings().automaticUpdateChecks != true);
    // A delay of 0 asks at once when checks were just switched on, though a success within the
    // last 23 hours still holds it back.
    scheduleUpdateChecks(0);
    refresh();
}

void UpdateItems::updateItemClicked() {
    if (m_availableUpdate && !m_isUpdating)
        controller().present(*m_availableUpdate);
}

void UpdateItems::refresh() {
    if (m_automaticUpdatesItem)
        m_automaticUpdatesItem->setChecked(m_settings.settings().automaticUpdateChecks == true);
    if (m_updateItem) {
        m_updateItem->setVisible(m_availableUpdate.has_value());
        m_updateItem->setText(m_availableUpdate ? tr("新版本 %1 可用…").arg(m_availableUpdate->version) : QString());
    }
}

} // namespace corvane
