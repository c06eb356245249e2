/*
 * Writes the accounts of a data directory to a new file, as an encrypted backup or as one of two
 * plaintext forms. Format, consent to plaintext and target path are checked before the store is
 * opened, so a refused request reads no accounts and asks for no password. A password is then
 * collected for the encrypted form, and BackupFiles does the writing. Exit status 2 means an
 * unknown format or a store that did not open, 1 a refused, abandoned or failed export.
 */
#include "CommandLine.h"
#include "ExchangeCommands.h"
#include "TerminalInput.h"

#include "accounts/AccountStore.h"
#include "formats/BackupFiles.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace corvane {

namespace {

class ExportText {
    Q_DECLARE_TR_FUNCTIONS(ExportCommand)
public:
    static QString unknownFormat(const QString& format) {
        return tr("未知的导出格式：%1（可用的格式：cvbackup、secrets、otpauth）").arg(format);
    }
    static QString howToConfirm() { return tr("确认要导出，请加上 --yes 再运行一次。"); }
    static QString repeatPrompt() { return tr("再次输入密码："); }
};

// The match is exact and case-sensitive. An unknown word gives nothing, which exportCommand turns
// into exit status 2.
std::optional<BackupFiles::Kind> kindNamed(const QString& format) {
    if (format == QLatin1String(EncryptedBackup::fileExtension))
        return BackupFiles::Kind::encryptedBackup;
    if (format == QLatin1String(BackupFiles::secretsExtension))
        return BackupFiles::Kind::secrets;
    if (format == QLatin1String("otpauth"))
        return BackupFiles::Kind::urlList;
    return std::nullopt;
}

// Asks twice on a terminal until the rules are met; nothing when the prompt is left with Ctrl-D.
// Without a terminal two lines are read, and a password that breaks the rules is an error.
std::optional<QString> newPassword() {
    const bool interactive = cli::inputIsTerminal();
    std::optional<QString> problem;
    for (;;) {
        // Title, reason for the last refusal, rules and prompt are joined into one prompt text, so
        // a second round shows why the first was turned down.
        QStringList lines{BackupFiles::newPasswordTitle()};
        if (problem)
            lines.append(*problem);
        lines << BackupFiles::newPasswordRules() << cli::passwordPrompt();
        const std::optional<QString> first = cli::readSecretLine(lines.join(QLatin1Char('\n')));
        // The repeat is read only when a first line came, so Ctrl-D at the first prompt does not
        // lead to a second one.
        const std::optional<QString> second = first ? cli::readSecretLine(ExportText::repeatPrompt()) : std::nullopt;
        if (!first || !second) {
            if (interactive)
                return std::nullopt;
            throw CommandLineError::noPassword();
        }
        try {
            BackupFiles::checkNewPassword(*first, *second);
            return *first;
        } catch (const NewPasswordError& error) {
            // Piped input cannot be corrected, so the error goes to exportCommand, which prints
            // it.
            if (!interactive)
                throw;
            problem = error.description();
        }
    }
}

} // namespace

int exportCommand(const Invocation& invocation) {
    // Both words are indexed unchecked: the invocation must carry a format and a path.
    const QString& format = invocation.words[0];
    const QString& path = invocation.words[1];
    const std::optional<BackupFiles::Kind> kind = kindNamed(format);
    if (!kind) {
        cli::printLine(stderr, ExportText::unknownFormat(format));
        return 2;
    }
    const bool encrypted = *kind == BackupFiles::Kind::encryptedBackup;
    // --yes matters for the plaintext formats only; an encrypted backup is written without it.
    if (!encrypted && !invocation.flags.contains(QStringLiteral("--yes"))) {
        cli::printLine(stderr, BackupFiles::plaintextQuestion());
        cli::printLine(stderr, BackupFiles::plaintextWarning());
        cli::printLine(stderr, ExportText::howToConfirm());
        return 1;
    }
    // The file chooser of the menu asks before replacing a file; here nothing is replaced.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        // exists() follows links and is false for a dangling one, hence the separate isSymLink()
        // test.
        cli::printLine(stderr,
                       cli::labelled(BackupFiles::exportFailed(), CommandLineError::targetExists(path).description()));
        return 1;
    }
    const std::unique_ptr<AccountStore> store = cli::openStore(invocation);
    if (!store)
        return 2;

    try {
        // Stays empty for the plaintext formats.
        QString password;
        if (encrypted) {
            const std::optional<QString> typed = newPassword();
            if (!typed)
                return 1;
            password = *typed;
        }
        BackupFiles::exportTo(*kind, store->accounts(), path, password);
    } catch (const Error& error) {
        cli::printLine(stderr, cli::labelled(BackupFiles::exportFailed(), error.description()));
        return 1;
    }
    return 0;
}

} // namespace corvane
