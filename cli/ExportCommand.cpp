#include "CommandLine.h"
#include "ExchangeCommands.h"
#include "TerminalInput.h"

#include "accounts/AccountStore.h"
#include "data/LegacyData.h"
#include "formats/EncryptedBackup.h"
#include "formats/OTPAuthList.h"
#include "storage/FileStorage.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace corvane {

namespace {

class ExportText {
    Q_DECLARE_TR_FUNCTIONS(ExportCommand)
public:
    static QString failed(const QString& description) { return tr("导出失败：%1").arg(description); }
    static QString unknownFormat(const QString& format) {
        return tr("未知的导出格式：%1（可用的格式：cvbackup、secrets、otpauth）").arg(format);
    }
    static QString exists(const QString& path) {
        return tr("%1 已经存在，没有覆盖它。请换一个文件名，或者先删除这个文件。").arg(path);
    }
    static QString confirmTitle() { return tr("导出明文密钥？"); }
    static QString confirmWarning() {
        return tr("文件中包含所有账号的 MFA "
                  "密钥，没有加密，任何拿到文件的人都能生成验证码。请勿通过聊天工具或邮件发送，也不要放进云同步目录，用"
                  "完请删除。");
    }
    static QString howToConfirm() { return tr("确认要导出，请加上 --yes 再运行一次。"); }
    static QString newPasswordTitle() { return tr("为加密备份设置密码"); }
    static QString minimumLength() {
        return tr("密码至少需要 %1 个字符。").arg(EncryptedBackup::minimumPasswordLength);
    }
    static QString noRecovery() { return tr("忘记密码就无法恢复这份备份，Corvane 不保存密码。"); }
    static QString passwordPrompt() { return tr("密码："); }
    static QString repeatPrompt() { return tr("再次输入密码："); }
    static QString tooShort() { return tr("密码太短。"); }
    static QString mismatch() { return tr("两次输入的密码不一致。"); }
    static QString noPassword() { return tr("标准输入里没有密码。"); }
};

struct ExportFailure {
    QString description;
};
struct ExportCancelled {};

// Asks twice on a terminal until the rules are met; reads two lines otherwise.
QString newPassword() {
    const bool interactive = cli::inputIsTerminal();
    std::optional<QString> error;
    for (;;) {
        QStringList lines{ExportText::newPasswordTitle()};
        if (error)
            lines.append(*error);
        lines << ExportText::minimumLength() << ExportText::noRecovery() << ExportText::passwordPrompt();
        const std::optional<QString> first = cli::readSecretLine(lines.join(QLatin1Char('\n')));
        const std::optional<QString> second = first ? cli::readSecretLine(ExportText::repeatPrompt()) : std::nullopt;
        if (!first || !second) {
            if (interactive)
                throw ExportCancelled{};
            throw ExportFailure{ExportText::noPassword()};
        }
        if (EncryptedBackup::passwordLength(*first) < EncryptedBackup::minimumPasswordLength)
            error = ExportText::tooShort();
        else if (*first != *second)
            error = ExportText::mismatch();
        else
            return *first;
        if (!interactive)
            throw ExportFailure{*error};
    }
}

} // namespace

int exportCommand(const Invocation& invocation) {
    const QString& format = invocation.words[0];
    const QString& path = invocation.words[1];
    const bool encrypted = format == QLatin1String(EncryptedBackup::fileExtension);
    if (!encrypted && format != QLatin1String("secrets") && format != QLatin1String("otpauth")) {
        cli::printLine(stderr, ExportText::unknownFormat(format));
        return 2;
    }
    if (!encrypted && !invocation.flags.contains(QStringLiteral("--yes"))) {
        cli::printLine(stderr, ExportText::confirmTitle());
        cli::printLine(stderr, ExportText::confirmWarning());
        cli::printLine(stderr, ExportText::howToConfirm());
        return 1;
    }
    // The file chooser of the menu asks before replacing a file; here nothing is replaced.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        cli::printLine(stderr, ExportText::failed(ExportText::exists(path)));
        return 1;
    }
    const std::unique_ptr<AccountStore> store = cli::openStore(invocation);
    if (!store)
        return 2;
    const QList<Account> accounts = store->accounts();

    try {
        if (encrypted) {
            const QString password = newPassword();
            EncryptedBackup::write(EncryptedBackup::seal(accounts, password), path);
        } else if (format == QLatin1String("secrets")) {
            LegacyData::writeDictionary(LegacyData::dictionary(accounts), path);
        } else {
            FileStorage::writeProtected(OTPAuthList::render(accounts).toUtf8(), path);
        }
    } catch (const ExportFailure& failure) {
        cli::printLine(stderr, ExportText::failed(failure.description));
        return 1;
    } catch (const ExportCancelled&) {
        return 1;
    } catch (const Error& error) {
        cli::printLine(stderr, ExportText::failed(error.description()));
        return 1;
    }
    return 0;
}

} // namespace corvane
