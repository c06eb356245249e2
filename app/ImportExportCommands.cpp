#include "ImportExportCommands.h"

#include "DesktopServices.h"
#include "PasswordPrompt.h"

#include "accounts/AccountStore.h"
#include "data/LegacyData.h"
#include "formats/EncryptedBackup.h"
#include "formats/OTPAuthList.h"
#include "storage/FileStorage.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

namespace corvane {

namespace {

// Runs work on the thread pool and hands its result to done on the main thread, unless the
// owner is gone by then (the menu may have been torn down while a key was being derived).
template <typename Work, typename Done> void runInBackground(QObject* owner, Work work, Done done) {
    const QPointer<QObject> weakOwner(owner);
    QThreadPool::globalInstance()->start([weakOwner, work, done] {
        auto result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weakOwner, done, result] {
                if (weakOwner)
                    done(result);
            },
            Qt::QueuedConnection);
    });
}

struct OpenResult {
    std::optional<EncryptedBackup::Opened> opened;
    std::optional<EncryptedBackupError> backupError;
    QString failure;
};

struct SecretsResult {
    QList<std::pair<QString, QString>> entries;
    std::optional<QString> failure;
};

struct SealResult {
    std::optional<QByteArray> data;
    QString failure;
};

QString filter(const QString& description, const QString& patterns) {
    return description + QStringLiteral(" (") + patterns + QLatin1Char(')');
}

} // namespace

ImportExportCommands::ImportExportCommands(DesktopServices& desktop, AccountStore& store,
                                           std::function<void()> rebuildMenu, QObject* parent)
    : QObject(parent), m_desktop(desktop), m_store(store), m_rebuildMenu(std::move(rebuildMenu)) {}

void ImportExportCommands::importClicked() {
    OpenPanel panel;
    panel.message = tr("选择加密备份（.cvbackup）、.secrets 备份文件，或每行一个 otpauth:// URL 的文本文件");
    // Text lists often carry no telling extension on Linux, so any file may be chosen as well.
    panel.nameFilters = QStringList{
        filter(tr("加密备份、.secrets 备份或文本文件"), QStringLiteral("*.cvbackup *.secrets *.txt *.text")),
        filter(tr("所有文件"), QStringLiteral("*"))};
    const QStringList chosen = m_desktop.runOpenPanel(panel);
    if (chosen.isEmpty())
        return;
    const QString path = chosen.first();
    const QString extension = QFileInfo(path).suffix().toLower();

    if (extension == QLatin1String(EncryptedBackup::fileExtension)) {
        QByteArray data;
        try {
            data = FileStorage::read(path);
            EncryptedBackup::inspect(data);
        } catch (const Error& error) {
            importFailed(error.description());
            return;
        }
        openEncryptedBackup(data, QFileInfo(path).fileName(), std::nullopt);
    } else if (extension == QLatin1String("secrets")) {
        // Read off the main thread like the encrypted backups: even within the reader's bounds a
        // large archive would hold up the menu.
        runInBackground(
            this,
            [path] {
                SecretsResult result;
                try {
                    for (const Account& account : LegacyData::accounts(LegacyData::readDictionary(path)))
                        result.entries.append({account.name, account.url});
                } catch (const Error& error) {
                    result.failure = error.description();
                }
                return result;
            },
            [this](const SecretsResult& result) {
                if (result.failure)
                    importFailed(*result.failure);
                else
                    finishImport(result.entries, {});
            });
    } else {
        OTPAuthList::Parsed parsed;
        try {
            parsed = OTPAuthList::read(path);
        } catch (const Error& error) {
            importFailed(error.description());
            return;
        }
        QStringList notes;
        if (parsed.invalidLines.size() == 1) {
            notes.append(tr("第 %1 行不是有效的 otpauth URL，已忽略。", "one line").arg(parsed.invalidLines.first()));
        } else if (parsed.invalidLines.size() > 1) {
            QStringList numbers;
            for (int line : parsed.invalidLines)
                numbers.append(QString::number(line));
            notes.append(tr("第 %1 行不是有效的 otpauth URL，已忽略。", "several lines").arg(numbers.join(tr("、"))));
        }
        finishImport(parsed.entries, notes);
    }
}

void ImportExportCommands::openEncryptedBackup(const QByteArray& data, const QString& fileName,
                                               const std::optional<QString>& retryMessage) {
    const std::optional<QString> password = PasswordPrompt(m_desktop).password(fileName, retryMessage);
    if (!password)
        return;
    runInBackground(
        this,
        [data, password = *password] {
            OpenResult result;
            try {
                result.opened = EncryptedBackup::open(data, password);
            } catch (const EncryptedBackupError& error) {
                result.backupError = error;
            } catch (const Error& error) {
                result.failure = error.description();
            }
            return result;
        },
        [this, data, fileName](const OpenResult& result) {
            if (result.backupError) {
                if (result.backupError->kind() == EncryptedBackupError::Kind::wrongPasswordOrDamaged)
                    openEncryptedBackup(data, fileName, result.backupError->description());
                else
                    importFailed(result.backupError->description());
                return;
            }
            if (!result.opened) {
                importFailed(result.failure);
                return;
            }
            QStringList notes;
            if (result.opened->invalid > 0)
                notes.append(tr("%1 条不是有效的 otpauth URL，已忽略。").arg(result.opened->invalid));
            finishImport(result.opened->entries, notes);
        });
}

void ImportExportCommands::finishImport(const Entries& entries, QStringList notes) {
    int added = 0;
    try {
        added = m_store.importAccounts(entries);
    } catch (const Error& error) {
        importFailed(error.description());
        return;
    }
    if (added < entries.size())
        notes.prepend(tr("%1 条因标识已存在而跳过。").arg(entries.size() - added));
    if (m_rebuildMenu)
        m_rebuildMenu();
    showAlert(m_desktop, tr("成功导入 %1 条记录").arg(added), notes.join(QLatin1Char('\n')), AlertStyle::informational);
}

bool ImportExportCommands::confirmPlaintextExport() {
    Alert alert;
    alert.style = AlertStyle::warning;
    alert.message = tr("导出明文密钥？");
    alert.informative = tr("文件中包含所有账号的 MFA "
                           "密钥，没有加密，任何拿到文件的人都能生成验证码。请勿通过聊天工具或邮件发送，也不要放进云同"
                           "步目录，用完请删除。");
    alert.buttons = QStringList{tr("继续导出"), tr("取消")};
    return m_desktop.runAlert(alert).button == firstButton;
}

void ImportExportCommands::exportEncryptedClicked() {
    const std::optional<QString> password = PasswordPrompt(m_desktop).newPassword();
    if (!password)
        return;
    SavePanel panel;
    panel.title = tr("导出加密备份");
    panel.proposedName = QStringLiteral("Corvane.") + QLatin1String(EncryptedBackup::fileExtension);
    panel.nameFilters = QStringList{filter(tr("加密备份"), QStringLiteral("*.cvbackup"))};
    panel.defaultSuffix = QLatin1String(EncryptedBackup::fileExtension);
    const std::optional<QString> path = m_desktop.runSavePanel(panel);
    if (!path || path->isEmpty())
        return;

    // The list as it is now; changes made while the key is derived belong to the next export.
    const QList<Account> accounts = m_store.accounts();
    runInBackground(
        this,
        [accounts, password = *password] {
            SealResult result;
            try {
                result.data = EncryptedBackup::seal(accounts, password);
            } catch (const Error& error) {
                result.failure = error.description();
            }
            return result;
        },
        [this, path = *path](const SealResult& result) {
            if (!result.data) {
                exportFailed(result.failure);
                return;
            }
            // The save panel asked before replacing an existing file; the chosen path is the user's.
            try {
                EncryptedBackup::write(*result.data, path);
            } catch (const Error& error) {
                exportFailed(error.description());
            }
        });
}

void ImportExportCommands::exportClicked() {
    if (!confirmPlaintextExport())
        return;
    SavePanel panel;
    panel.title = tr("导出认证信息");
    panel.proposedName = QStringLiteral("Corvane.secrets");
    // A name typed without an extension still gets the one the import recognises.
    panel.defaultSuffix = QStringLiteral("secrets");
    const std::optional<QString> path = m_desktop.runSavePanel(panel);
    if (!path || path->isEmpty())
        return;
    try {
        LegacyData::writeDictionary(LegacyData::dictionary(m_store.accounts()), *path);
    } catch (const Error& error) {
        exportFailed(error.description());
    }
}

void ImportExportCommands::exportURLListClicked() {
    if (!confirmPlaintextExport())
        return;
    SavePanel panel;
    panel.title = tr("导出 otpauth URL 列表");
    panel.proposedName = QStringLiteral("Corvane-otpauth.txt");
    panel.nameFilters = QStringList{filter(tr("文本文件"), QStringLiteral("*.txt"))};
    panel.defaultSuffix = QStringLiteral("txt");
    const std::optional<QString> path = m_desktop.runSavePanel(panel);
    if (!path || path->isEmpty())
        return;
    try {
        // Atomic, then mode 0600: the list holds every key in the clear.
        FileStorage::writeProtected(OTPAuthList::render(m_store.accounts()).toUtf8(), *path);
    } catch (const Error& error) {
        exportFailed(error.description());
    }
}

void ImportExportCommands::importFailed(const QString& description) {
    showAlert(m_desktop, tr("导入失败"), description, AlertStyle::warning);
}

void ImportExportCommands::exportFailed(const QString& description) {
    showAlert(m_desktop, tr("导出失败"), description, AlertStyle::warning);
}

} // namespace corvane
