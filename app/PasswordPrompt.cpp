/*
 * Asks for backup passwords through the desktop service's alerts. password() asks once and leaves
 * retrying to its caller, who passes the error back in; newPassword() loops by itself until
 * BackupFiles::checkNewPassword() accepts both entries or the user cancels. Both treat any button
 * but the first as cancelling.
 */
#include "PasswordPrompt.h"

#include "DesktopServices.h"

#include "formats/BackupFiles.h"

#include <QStringList>

namespace corvane {

std::optional<QString> PasswordPrompt::password(const QString& fileName, const std::optional<QString>& error) const {
    Alert alert;
    alert.style = error ? AlertStyle::warning : AlertStyle::informational;
    alert.message = BackupFiles::passwordQuestion(fileName);
    alert.informative = error.value_or(BackupFiles::passwordHint());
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
        // After a rejected attempt its reason comes first, with the rules still listed below it.
        if (error)
            lines.append(*error);
        lines += BackupFiles::newPasswordRules();

        Alert alert;
        alert.style = error ? AlertStyle::warning : AlertStyle::informational;
        alert.message = BackupFiles::newPasswordTitle();
        alert.informative = lines.join(QLatin1Char('\n'));
        alert.secureFields = QStringList{tr("密码"), tr("再次输入密码")};
        alert.buttons = QStringList{tr("继续"), tr("取消")};
        const AlertAnswer answer = m_desktop.runAlert(alert);
        if (answer.button != firstButton)
            return std::nullopt;

        // value() yields an empty string for a missing field, so a short answer is judged by the
        // check below instead of being read out of range.
        const QString first = answer.fieldTexts.value(0);
        try {
            BackupFiles::checkNewPassword(first, answer.fieldTexts.value(1));
            return first;
        } catch (const NewPasswordError& problem) {
            error = problem.description();
        }
    }
}

} // namespace corvane
