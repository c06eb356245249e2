#include "PasswordPrompt.h"

#include "DesktopServices.h"

#include "formats/EncryptedBackup.h"

#include <QStringList>

namespace corvane {

std::optional<QString> PasswordPrompt::password(const QString& fileName, const std::optional<QString>& error) const {
    Alert alert;
    alert.style = error ? AlertStyle::warning : AlertStyle::informational;
    alert.message = tr("输入「%1」的密码").arg(fileName);
    alert.informative = error.value_or(tr("也就是导出这份加密备份时设置的密码。"));
    alert.secureFields = QStringList{tr("密码")};
    alert.buttons = QStringList{tr("导入"), tr("取消")};
    const AlertAnswer answer = m_desktop.runAlert(alert);
    if (answer.button != firstButton)
        return std::nullopt;
    // An empty password is passed on: opening decides what it yields.
    return answer.fieldTexts.value(0);
}

std::optional<QString> PasswordPrompt::newPassword() const {
    std::optional<QString> error;
    for (;;) {
        QStringList lines;
        if (error)
            lines.append(*error);
        // The same sentence the backup itself refuses a short password with.
        lines.append(EncryptedBackupError::passwordTooShort().description());
        lines.append(tr("忘记密码就无法恢复这份备份，Corvane 不保存密码。"));

        Alert alert;
        alert.style = error ? AlertStyle::warning : AlertStyle::informational;
        alert.message = tr("为加密备份设置密码");
        alert.informative = lines.join(QLatin1Char('\n'));
        alert.secureFields = QStringList{tr("密码"), tr("再次输入密码")};
        alert.buttons = QStringList{tr("继续"), tr("取消")};
        const AlertAnswer answer = m_desktop.runAlert(alert);
        if (answer.button != firstButton)
            return std::nullopt;

        const QString first = answer.fieldTexts.value(0);
        const QString second = answer.fieldTexts.value(1);
        // Counted as the backup counts it: user-perceived characters, so eight emoji are eight.
        if (EncryptedBackup::passwordLength(first) < EncryptedBackup::minimumPasswordLength)
            error = tr("密码太短。");
        else if (first != second)
            error = tr("两次输入的密码不一致。");
        else
            return first;
    }
}

} // namespace corvane
