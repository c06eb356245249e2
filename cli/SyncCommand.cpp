/*
 * Merges the local accounts with a shared sync folder once, or prints the sync status with
 * --status. A merge needs the folder's key, taken from the keyring if it fits, otherwise derived
 * through a typed password, which also sets up a new folder. That password travels back through
 * `typed`, because the backup made before a first merge is encrypted with it. Removals are held
 * back unless --yes was given. Errors are thrown up to syncCommand, which prints them and returns
 * 1.
 */
#include "SyncCommand.h"

#include "CommandLine.h"
#include "TerminalInput.h"

#include "accounts/AccountStore.h"
#include "data/AppEnvironment.h"
#include "formats/EncryptedBackup.h"
#include "settings/SettingsStore.h"
#include "storage/FileStorage.h"
#include "storage/LoginKeychain.h"
#include "sync/SyncEngine.h"
#include "sync/SyncKeyStore.h"
#include "sync/SyncState.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace corvane {

namespace {

class SyncText {
    Q_DECLARE_TR_FUNCTIONS(SyncCommand)
public:
    static QString newPassword() {
        return tr("设置同步密码（每台电脑都用同一个，至少 %1 个字符）：").arg(EncryptedBackup::minimumPasswordLength);
    }
    static QString repeatPassword() { return tr("再输入一次："); }
    static QString passwordsDiffer() { return tr("两次输入的密码不一样。"); }
    static QString password() { return tr("同步密码："); }
    static QString noPassword() { return tr("标准输入里没有同步密码。"); }
    static QString keyNotKept(const QString& reason) {
        return tr("无法把同步密钥保存到密钥环（%1），下次同步时还会询问密码。").arg(reason);
    }
    static QString failed(const QString& reason) { return tr("同步失败：%1").arg(reason); }
    static QString done(int accounts, int computers) {
        return tr("已同步：%1，%2。")
            .arg(tr("%n 条记录", nullptr, int(accounts)), tr("%n 台电脑", nullptr, int(computers)));
    }
    static QString skipped(const QString& line) { return tr("已跳过 %1").arg(line); }
    static QString renamed(int count) { return tr("%n 条记录因名称重复改用了带编号的名称。", nullptr, count); }
    static QString duplicates(int count) { return tr("%n 条在两台电脑上重复添加的记录只保留了一条。", nullptr, count); }
    static QString emptiedList() {
        return tr("本机的记录列表是空的，已从同步文件夹恢复，而不是把其他电脑上的记录也删掉。");
    }
    static QString backedUp(const QString& path) {
        return tr("合并前的记录已加密备份到 %1（密码是同步密码）。").arg(path);
    }
    static QString confirmRemoval() {
        return tr("没有同步，本机的记录没有改动。确认要删除它们，请运行 corvane sync --yes。");
    }
    static QString folderLine(const QString& folder) { return tr("同步文件夹：%1").arg(folder); }
    static QString noFolderChosen() { return tr("同步文件夹：未设置"); }
    static QString deviceLine(const QString& device) { return tr("本机编号：%1").arg(device); }
    static QString lastMerge(const QString& when) { return tr("上次同步：%1").arg(when); }
    static QString never() { return tr("从未同步"); }
    static QString computers(int count) { return tr("上次同步读到的电脑：%1 台").arg(count); }
    static QString filesInFolder(qsizetype count) { return tr("文件夹里的同步文件：%1 个").arg(count); }
};

// Thrown when no password was given. It is no Error, so the password loops and their SyncError
// handlers let it pass, and syncCommand ends with status 1 without a further message.
struct Cancelled {};

// Secret items supplied by the environment win over the login keychain. The keychain uses the
// environment's service name, or "Corvane" when there is none.
std::shared_ptr<SecretItems> secretItemsOf(const AppEnvironment& environment) {
    if (environment.secretItems)
        return environment.secretItems;
    return std::make_shared<LoginKeychain>(environment.keychainService.value_or(QStringLiteral("Corvane")));
}

QString readPassword(const QString& prompt) {
    const std::optional<QString> password = cli::readSecretLine(prompt);
    if (!password) {
        // Leaving a terminal prompt is the user's choice and needs no message; missing piped input
        // does.
        if (!cli::inputIsTerminal())
            cli::printLine(stderr, SyncText::noPassword());
        throw Cancelled{};
    }
    return *password;
}

// The key of a folder set up here for the first time: asked twice on a terminal.
QByteArray createFolder(const SyncFolder& folder, std::optional<QString>& typed) {
    // Refused before the password is asked (the folder refuses it too).
    if (!folder.devices().isEmpty())
        throw SyncError(SyncError::Kind::settingsMissing);
    // On a terminal this repeats until both entries agree and the folder takes the password.
    // Otherwise one line is read, and whatever create() throws ends the command.
    for (;;) {
        const QString password = readPassword(SyncText::newPassword());
        if (cli::inputIsTerminal() && readPassword(SyncText::repeatPassword()) != password) {
            cli::printLine(stderr, SyncText::passwordsDiffer());
            continue;
        }
        try {
            typed = password;
            return folder.create(password);
        } catch (const SyncError& error) {
            // Only a password that is too short is worth asking again; another SyncError would not
            // be cured by new input.
            if (!cli::inputIsTerminal() || error.kind() != SyncError::Kind::passwordTooShort)
                throw;
            cli::printLine(stderr, error.description());
        }
    }
}

// Asks until the password opens the folder. A wrong or too short one is retried on a terminal;
// piped input gets a single attempt. `typed` is overwritten on each round, so on return it holds
// the password that worked.
QByteArray unlockFolder(const SyncFolder& folder, std::optional<QString>& typed) {
    for (;;) {
        try {
            typed = readPassword(SyncText::password());
            return folder.unlock(*typed);
        } catch (const SyncError& error) {
            const bool retry =
                error.kind() == SyncError::Kind::wrongPassword || error.kind() == SyncError::Kind::passwordTooShort;
            if (!cli::inputIsTerminal() || !retry)
                throw;
            cli::printLine(stderr, error.description());
        }
    }
}

// The stored key when it fits the folder, else one from the password (kept for next time), which
// is then given in `typed`.
QByteArray keyFor(const SyncFolder& folder, const SyncKeyStore& keys, std::optional<QString>& typed) {
    SyncFolder::Parameters parameters;
    try {
        parameters = folder.parameters();
    } catch (const SyncError& error) {
        // Only a folder reported as not set up is created. Other errors go up, so a folder whose
        // parameters cannot be read is not mistaken for a new one.
        if (error.kind() != SyncError::Kind::notSetUp)
            throw;
        const QByteArray key = createFolder(folder, typed);
        // Read again because the first call threw and left no salt, and the key is stored under
        // the salt.
        parameters = folder.parameters();
        try {
            // A keyring that refuses the key costs only a password prompt next time; the key in
            // memory still serves this merge.
            keys.write(parameters.salt, key);
        } catch (const KeychainError& keychain) {
            cli::printLine(stderr, SyncText::keyNotKept(keychain.description()));
        }
        return key;
    }
    try {
        // The key is looked up by the folder's salt and then tested against the folder, so a stale
        // one falls through to the password. When it fits, `typed` stays empty.
        if (const std::optional<QByteArray> stored = keys.read(parameters.salt); stored && folder.accepts(*stored))
            return *stored;
    } catch (const KeychainError&) {
        // A locked or missing keyring only means asking for the password.
    }
    const QByteArray key = unlockFolder(folder, typed);
    try {
        keys.write(parameters.salt, key);
    } catch (const KeychainError& keychain) {
        cli::printLine(stderr, SyncText::keyNotKept(keychain.description()));
    }
    return key;
}

// Reports without opening the account store or asking for a password. A state or folder that
// cannot be read becomes a line of the report, and the exit status is 0 even then.
int printStatus(const AppEnvironment& environment, const QString& folderPath) {
    QStringList lines;
    lines.append(folderPath.isEmpty() ? SyncText::noFolderChosen() : SyncText::folderLine(folderPath));
    // Without a state file there is nothing to load: the report says "never" and leaves out the
    // device and computer lines.
    if (QFileInfo::exists(QDir(environment.dataDirectory).filePath(SyncState::fileName))) {
        try {
            const SyncState state = SyncState::load(environment.dataDirectory);
            lines.append(SyncText::deviceLine(state.device()));
            const SyncState::Status& status = state.status();
            // lastMerge counts milliseconds since the epoch, with 0 standing for no merge yet. The
            // time is shown in the local time zone.
            lines.append(SyncText::lastMerge(
                status.lastMerge > 0 ? QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(status.lastMerge),
                                                             QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                     : SyncText::never()));
            lines.append(SyncText::computers(status.computers));
            for (const QString& skipped : status.skipped)
                lines.append(SyncText::skipped(skipped));
        } catch (const Error& error) {
            lines.append(error.description());
        }
    } else {
        lines.append(SyncText::lastMerge(SyncText::never()));
    }
    if (!folderPath.isEmpty()) {
        try {
            // Counted in the folder now, so it can differ from the number of computers recorded at
            // the last merge.
            lines.append(SyncText::filesInFolder(SyncFolder(folderPath).devices().size()));
        } catch (const SyncError& error) {
            lines.append(error.description());
        }
    }
    for (const QString& line : lines)
        cli::printLine(stdout, line);
    return 0;
}

} // namespace

int syncCommand(const Invocation& invocation) {
    const AppEnvironment environment = cli::environment(invocation);
    const std::optional<QString> chosen = invocation.value(QStringLiteral("--folder"));
    // Made absolute because the path is remembered and must hold from another working directory,
    // and cleaned so that it compares equal to the stored one. Given in /data, "a/../box/" becomes
    // "/data/box".
    const QString given = chosen ? QDir::cleanPath(QFileInfo(*chosen).absoluteFilePath()) : QString();
    // Answered before the tray copy check, so the status can be asked for while a tray copy owns
    // the data.
    if (invocation.flags.contains(QStringLiteral("--status"))) {
        // Settings are opened only if their file exists; otherwise no folder counts as chosen.
        const QString remembered = QFileInfo::exists(QDir(environment.dataDirectory).filePath(SettingsStore::fileName))
                                       ? SettingsStore(environment.dataDirectory, environment.defaults).syncFolder()
                                       : QString();
        return printStatus(environment, chosen ? given : remembered);
    }

    // The merge changes accounts and settings, so it gives way to a tray copy running on the same
    // data.
    if (cli::trayCopyOwnsData(invocation))
        return 1;
    const std::unique_ptr<AccountStore> store = cli::openStore(invocation);
    if (!store)
        return 2;
    SettingsStore settings(environment.dataDirectory, environment.defaults);
    const SyncFolder folder(chosen ? given : settings.syncFolder());
    try {
        // Remains empty when the stored key was used; the backup below depends on that.
        std::optional<QString> typed;
        const QByteArray key =
            keyFor(folder, SyncKeyStore(secretItemsOf(environment), environment.dataDirectory), typed);
        // Remembered only after the key was obtained, so a wrong password or an unusable folder
        // leaves the old setting. It comes before the merge and therefore stays even if removals
        // are held.
        if (chosen && settings.syncFolder() != given)
            settings.setSyncFolder(given);
        // The list as it was before other computers' changes came in, under the password just typed.
        if (typed) {
            // Must run before mergeOnce, which brings in the other computers' changes. With a
            // stored key there is no password to encrypt under, and this step is skipped.
            if (const auto backup =
                    SyncEngine::backUpBeforeFirstMerge(environment.dataDirectory, store->accounts(), *typed))
                cli::printLine(stdout, SyncText::backedUp(*backup));
        }
        // The answer is fixed in advance: the callback ignores which removals are proposed and
        // returns whether --yes was given, so the command does not stop to ask.
        const bool approved = invocation.flags.contains(QStringLiteral("--yes"));
        const SyncReport report =
            SyncEngine(*store, environment.dataDirectory, folder, key).mergeOnce([&](const SyncRemoval&) {
                return approved;
            });
        // The held removals are listed on standard error together with the way to confirm them,
        // and status 1 tells scripts that the sync did not happen.
        if (report.held) {
            for (const QString& line : QStringList{report.removal.question()} + report.removal.lines())
                cli::printLine(stderr, line);
            cli::printLine(stderr, SyncText::confirmRemoval());
            return 1;
        }
        cli::printLine(stdout, SyncText::done(report.accounts, report.computers));
        for (const QString& line : report.removal.lines())
            cli::printLine(stdout, line);
        if (report.backup)
            cli::printLine(stdout, SyncText::backedUp(*report.backup));
        if (report.emptiedList)
            cli::printLine(stdout, SyncText::emptiedList());
        if (report.renamed > 0)
            cli::printLine(stdout, SyncText::renamed(report.renamed));
        if (report.duplicates > 0)
            cli::printLine(stdout, SyncText::duplicates(report.duplicates));
        // Skipped items go to standard error, apart from the results, but do not change the exit
        // status.
        for (const QString& skipped : report.skipped)
            cli::printLine(stderr, SyncText::skipped(skipped));
    } catch (const Cancelled&) {
        // Silent, since readPassword has already said what there was to say.
        return 1;
    } catch (const SyncError& error) {
        // Not a failure of this merge but a folder to wait for: said in its own words.
        cli::printLine(stderr, error.kind() == SyncError::Kind::settingsMissing
                                   ? error.description()
                                   : SyncText::failed(error.description()));
        return 1;
    } catch (const Error& error) {
        cli::printLine(stderr, SyncText::failed(error.description()));
        return 1;
    }
    return 0;
}

} // namespace corvane
