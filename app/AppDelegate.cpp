/*
 * Carries the program from launch to a working tray menu. start() passes a row of gates: another
 * copy already running, the claim on the identifier, and the account store. Failing one of them
 * ends in terminate() and an early return, before the menu exists. Past them the objects are built
 * in order of dependence: settings, the menu controller that uses store and settings, then the
 * show requests that call the controller. applicationWillTerminate() takes a missing controller as
 * the sign that start-up did not get that far. The alert methods only ask and report; their
 * callers decide whether to retry or quit.
 */
#include "AppDelegate.h"

#include "CodeServiceItems.h"
#include "DesktopServices.h"
#include "Help.h"
#include "HotkeyMonitor.h"
#include "StatusMenuController.h"
#include "UpdateController.h"
#include "accounts/AccountStore.h"
#include "desktop/CodeClipboard.h"
#include "desktop/ShowRequests.h"
#include "settings/SettingsStore.h"
#include "storage/FileStorage.h"
#include "storage/LoginKeychain.h"
#include "storage/SecretItems.h"
#include "update/AppVersion.h"
#include "update/UpdateDownloader.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace corvane {

namespace {

// Lets two spellings of one place compare equal. canonicalFilePath() resolves symbolic links but
// is empty for a path that does not exist, and then the cleaned absolute path has to do.
QString standardised(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return QDir::cleanPath(canonical.isEmpty() ? info.absoluteFilePath() : canonical);
}

} // namespace

// The legacy identifier is read from m_bundle and not from the parameter, which has been moved
// from by then; this needs m_bundle to be declared before m_legacyIdentifier.
AppDelegate::AppDelegate(DesktopServices& desktop, AppBundle bundle, UpdateLaunchArguments update,
                         std::unique_ptr<RunningCopies> runningCopies, QObject* parent)
    : QObject(parent), m_desktop(desktop), m_bundle(std::move(bundle)), m_update(std::move(update)),
      m_runningCopies(std::move(runningCopies)),
      m_legacyIdentifier(m_bundle.text(QStringLiteral("CVLegacyBundleIdentifier"))) {
    // Called from start() and not here, so a replacement set after construction still takes
    // effect.
    makeEnvironment = [this] { return AppEnvironment::fromBundle(m_bundle); };
}

// Defined here because the header only forward-declares the types its unique_ptr members delete.
// Members die in reverse order, so the controller goes before the settings and the store it uses.
AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
    if (!m_update.oldProcessID) {
        start();
        return;
    }
    // The wait may outlast this object, and the guarded pointer then turns the callback into
    // nothing.
    QPointer<AppDelegate> self(this);
    // The bool is ignored: start() runs whatever the wait reports, and its own checks for another
    // copy decide what happens next.
    UpdateLaunchArguments::whenExited(*m_update.oldProcessID, 10, [self](bool) {
        if (self)
            self->start();
    });
}

// Looks for the present identifier first and then for the legacy one, so a copy running under the
// old identifier also counts. An identifier the bundle does not have is skipped.
std::optional<RunningCopy> AppDelegate::otherRunningCopy() const {
    for (const QString& identifier : {m_bundle.text(QStringLiteral("CFBundleIdentifier")), m_legacyIdentifier}) {
        if (identifier.isEmpty())
            continue;
        if (auto copy = m_runningCopies->find(identifier))
            return copy;
    }
    return std::nullopt;
}

void AppDelegate::start() {
    if (const auto other = otherRunningCopy()) {
        // An unknown path is treated as a different program, because the message is the only way
        // left to explain why this copy quits.
        if (other->bundlePath.isEmpty() || standardised(other->bundlePath) != standardised(m_bundle.path))
            showAlreadyRunning(*other);
        else
            // The same program: the user wants it back, perhaps after closing its window where there is no tray.
            ShowRequests::ask(m_runningCopies->socketPath(m_bundle.text(QStringLiteral("CFBundleIdentifier"))));
        m_desktop.terminate();
        return;
    }
    const AppEnvironment environment = makeEnvironment();
    // An empty identifier is allowed: it skips the claim here and, further down, the cache
    // clean-up and the show requests.
    const QString identifier = m_bundle.text(QStringLiteral("CFBundleIdentifier"));
    // Two copies started at the same moment both pass the check above; only one gets the lock.
    try {
        // Lost to another copy: that one is what the user sees.
        if (!identifier.isEmpty() && !m_runningCopies->claim(identifier, m_bundle.path, environment.dataDirectory)) {
            m_desktop.terminate();
            return;
        }
    } catch (const Error& error) {
        // Failing to make the claim at all is told to the user, unlike losing it to another copy.
        showAlert(m_desktop, tr("Corvane 无法启动"), error.description(), AlertStyle::critical);
        m_desktop.terminate();
        return;
    }
    m_store = openAccountStore(environment);
    // Null covers both a user who chose to quit and data that cannot be read. openAccountStore()
    // has already shown its alert, so nothing more is said here.
    if (!m_store) {
        m_desktop.terminate();
        return;
    }
    m_settings = std::make_unique<SettingsStore>(environment.dataDirectory, environment.defaults);
    m_statusMenuController = std::make_unique<StatusMenuController>(
        m_desktop, *m_store, *m_settings, environment.dataDirectory, environment.dataFormat());

    // What an earlier update left in the cache is of no use any more.
    if (!identifier.isEmpty())
        UpdateDownloader::clearCache(identifier);
    // The notice appears only when the launch arguments say an update took place and the bundle
    // yields a version to name.
    if (m_update.updatedFrom) {
        if (const auto version = AppVersion::fromBundleInfo(m_bundle.info)) {
            const bool hotkeysEnabled = m_settings->hotkeysEnabled();
            // The notice waits for the event loop, so it needs its own guard against this object
            // being gone by then.
            QPointer<AppDelegate> self(this);
            // Once start-up has finished.
            QTimer::singleShot(0, this, [self, text = version->description(), hotkeysEnabled] {
                if (self)
                    UpdateController::showUpdatedNotice(self->m_desktop, text, hotkeysEnabled,
                                                        HotkeyMonitor::canType());
            });
        }
    }
    if (!identifier.isEmpty()) {
        // The same path that start() asks when it finds this program already running, so both
        // sides must derive it from the same identifier.
        m_showRequests = std::make_unique<ShowRequests>(m_runningCopies->socketPath(identifier));
        // Without it a later launch only cannot bring this copy back: not worth refusing to start.
        m_showRequests->listen();
        connect(m_showRequests.get(), &ShowRequests::showRequested, m_statusMenuController.get(),
                &StatusMenuController::showStatusItem);
        // `corvane fill N`, which compositors without a global-shortcut service bind keys to, fills as a hot key.
        m_showRequests->setFillHandler([this](int account, std::function<void(FillOutcome)> answer) {
            // Accounts are counted from 1 on the command line and from 0 here: "corvane fill 1"
            // fills index 0. Capturing this is sound because m_showRequests is a member declared
            // last, so it is destroyed before the controller it calls.
            m_statusMenuController->hotkeys().fill(account - 1, std::move(answer));
        });
    }
    // The sync key lives beside the accounts' secret items, where the command line keeps it too.
    m_statusMenuController->startSync(
        environment.secretItems
            ? environment.secretItems
            : std::make_shared<LoginKeychain>(environment.keychainService.value_or(QStringLiteral("Corvane"))));
}

void AppDelegate::applicationWillTerminate() {
    // There is nothing to stop when start() gave up early or is still waiting for the replaced
    // process.
    if (!m_statusMenuController)
        return;
    m_statusMenuController->hotkeys().stop();
    m_statusMenuController->codeService().stop();
    m_statusMenuController->clipboard().removeCodeIfUnchanged();
}

// Goes round until the store opens or the user quits. A retry prepares the directory again as
// well, since that step sits in the same try block.
std::unique_ptr<AccountStore> AppDelegate::openAccountStore(const AppEnvironment& environment) {
    for (;;) {
        try {
            environment.prepareDataDirectory();
            return environment.openAccountStore();
        } catch (const KeychainError& error) {
            const KeychainRecovery recovery = askAfterKeychainFailure(error, environment);
            // The loop has no count of its own, so this answer is what ends it while the secret
            // store keeps failing.
            if (recovery == KeychainRecovery::quit)
                return nullptr;
            if (recovery == KeychainRecovery::retry)
                continue;
            // A remedy needs its own try block, because the handler below does not catch what is
            // thrown inside this one. Whether it worked or not, the loop then opens the store
            // again, and a failure that remains brings the question back.
            try {
                if (recovery == KeychainRecovery::remigrate)
                    environment.remigrate();
                else
                    environment.startWithNoAccounts();
            } catch (const Error& failure) {
                showAlert(m_desktop, tr("没有完成"), failure.description(), AlertStyle::warning);
            }
        } catch (const Error& error) {
            // Errors of other kinds get no retry: they are explained once and start-up ends.
            showStartupFailure(error, environment.dataDirectory);
            return nullptr;
        }
    }
}

KeychainRecovery AppDelegate::askAfterKeychainFailure(const KeychainError& error, const AppEnvironment& environment) {
    Alert alert;
    alert.style = AlertStyle::critical;
    alert.message = tr("无法读取密钥环里的账号");
    QString text = error.description();
    // Holds the button text together with the answer it stands for. Left empty, the alert offers
    // only help and quit.
    std::optional<std::pair<QString, KeychainRecovery>> recovery;
    switch (error.kind()) {
    // Reading the same data again would not change these two outcomes, so no retry is offered.
    case KeychainError::Kind::newerFormat:
    case KeychainError::Kind::unreadable:
        break;
    case KeychainError::Kind::failed:
    case KeychainError::Kind::notVerified:
    case KeychainError::Kind::unavailable:
        recovery = {tr("重试"), KeychainRecovery::retry};
        break;
    case KeychainError::Kind::denied:
        text += QStringLiteral("\n\n") + tr("点「重试」后，在弹出的授权框里允许 Corvane 访问。");
        recovery = {tr("重试"), KeychainRecovery::retry};
        break;
    case KeychainError::Kind::locked:
        text += QStringLiteral("\n\n") + tr("可以在桌面的密码管理器里解锁「登录」密钥环，然后点「重试」。");
        recovery = {tr("重试"), KeychainRecovery::retry};
        break;
    case KeychainError::Kind::missing:
        alert.message = tr("密钥环里找不到账号数据");
        // Replaces the error's own description, where the cases above only add to it.
        text = tr("数据目录里的 accounts-v2.json "
                  "表明账号存放在密钥环里，但这个条目已经不在了：可能在桌面的密码管理器里被删"
                  "除了，也可能只把数据目录拷到了这台电脑。") +
               QStringLiteral("\n\n");
        // Migrating again is offered only when there is a source to migrate from; otherwise the
        // choice is an empty list.
        if (const auto source = environment.remigrationSource()) {
            text += tr("可以从 %1 "
                       "重新迁移。注意：那是迁移到密钥环之前的数据，之后新增、修改或删除的账号都不在里面。如果你有更新"
                       "的导出文件，迁移后可以再导入它。")
                        .arg(*source);
            recovery = {tr("从 %1 重新迁移").arg(*source), KeychainRecovery::remigrate};
        } else {
            text += tr("数据目录里没有可以重新迁移的旧文件。可以从空列表开始，再导入你导出的 .secrets "
                       "文件；也可以先退出，从备份恢"
                       "复密钥环。");
            recovery = {tr("从空列表开始"), KeychainRecovery::startEmpty};
        }
        break;
    }
    alert.informative = text + QStringLiteral("\n\n") + tr("Corvane 没有改动任何数据。");
    if (recovery)
        alert.buttons.append(recovery->first);
    alert.buttons.append({tr("查看帮助"), tr("退出")});

    // The optional recovery button shifts the others. With it the answers are 0 recovery, 1 help,
    // 2 quit; without it they are 0 help and 1 quit.
    const int answer = m_desktop.runAlert(alert).button - firstButton;
    const int help = recovery ? 1 : 0;
    if (recovery && answer == 0)
        return recovery->second;
    // Help opens the page and then falls through to quit, as does an answer that matches no button
    // above.
    if (answer == help)
        m_desktop.openURL(readmeURL(unreadableDataSection()));
    return KeychainRecovery::quit;
}

void AppDelegate::showStartupFailure(const Error& error, const QString& dataDirectory) {
    Alert alert;
    alert.style = AlertStyle::critical;
    QString reveal = dataDirectory;
    // The error arrives as its base type; only this kind knows which file failed, so the alert can
    // name it and the file manager can point at it instead of the directory.
    if (const auto* unreadable = dynamic_cast<const UnreadableDataFileError*>(&error)) {
        alert.message = tr("无法读取 %1").arg(QFileInfo(unreadable->file()).fileName());
        alert.informative =
            tr("Corvane 没有改动这个文件。读不到账号时它不会启动，以免覆盖或漏掉你的数据。\n\n文件可能已损坏或"
               "被手动改过，恢复方法见帮助。") +
            QStringLiteral("\n\n") + unreadable->file() + QLatin1Char('\n') + unreadable->underlying();
        reveal = unreadable->file();
    } else {
        alert.message = tr("无法读取数据目录");
        alert.informative = dataDirectory + QStringLiteral("\n\n") + error.description();
    }
    alert.buttons = {tr("查看帮助"), tr("在文件管理器中显示"), tr("退出")};
    // No button leads back into start-up: openAccountStore() returns null after this alert, so
    // help and the file manager are opened on the way out.
    switch (m_desktop.runAlert(alert).button) {
    case firstButton:
        m_desktop.openURL(readmeURL(unreadableDataSection()));
        break;
    case secondButton:
        m_desktop.revealInFileManager(reveal);
        break;
    default:
        break;
    }
}

void AppDelegate::showAlreadyRunning(const RunningCopy& other) {
    QString text =
        tr("请使用托盘里正在运行的那一份。为了避免两份同时修改你的账号，这一份不会启动。如果想改用这一份，先在托盘里"
           "退出正在运行的那一份，再重新打开这一份。");
    // macOS runs some programs from a temporary translocated path, which would not tell the user
    // where the other copy really lies.
    if (!other.bundlePath.isEmpty() && !other.bundlePath.contains(QLatin1String("/AppTranslocation/")))
        text += QStringLiteral("\n\n") + tr("正在运行的是：%1").arg(other.bundlePath);
    showAlert(m_desktop, tr("Corvane 已经在运行"), text, AlertStyle::warning);
}

} // namespace corvane
