/*
 * Runs the import and export commands from the file panel to the final alert. An import reads or
 * decrypts the chosen file on the thread pool and ends in finishImport, which merges the accounts
 * into the store, rebuilds the menu and reports the result. An encrypted export seals a copy of
 * the accounts on the pool and writes the file back on the main thread, while the two plaintext
 * exports ask for confirmation and then write directly. Cancelling a panel or prompt ends the
 * command silently.
 */
#include "ImportExportCommands.h"

#include "DesktopServices.h"
#include "PasswordPrompt.h"

#include "accounts/AccountStore.h"
#include "formats/BackupFiles.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

#include <exception>

namespace corvane {

namespace {

// What work on the thread pool gave: its value or the exception it ended with.
template <typename T> struct Outcome {
    // Once work has run, one of the two is set and the other empty, so receivers test failure
    // before they read value.
    std::optional<T> value;
    std::exception_ptr failure;
};

// Runs work on the thread pool and hands its outcome to done on the main thread, unless the
// owner is gone by then (the menu may have been torn down while a key was being derived).
template <typename Work, typename Done> void runInBackground(QObject* owner, Work work, Done done) {
    const QPointer<QObject> weakOwner(owner);
    QThreadPool::globalInstance()->start([weakOwner, work, done] {
        Outcome<decltype(work())> outcome;
        // An exception must not leave a task on a pool thread, so it is stored here and thrown
        // again by the receiver.
        try {
            outcome.value = work();
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        // The queued call is addressed to the application object because the owner may already be
        // gone; weakOwner is tested only there, on the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weakOwner, done, outcome] {
                if (weakOwner)
                    done(outcome);
            },
            Qt::QueuedConnection);
    });
}

// The description 文本文件 with the pattern *.txt gives "文本文件 (*.txt)", the form Qt name filters take.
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
    // The kind decides the route: an encrypted backup is read here and needs a password before its
    // work goes to the pool, while any other file is read there in one go.
    if (BackupFiles::kindOf(path) == BackupFiles::Kind::encryptedBackup) {
        QByteArray data;
        try {
            data = BackupFiles::readEncrypted(path);
        } catch (const Error& error) {
            importFailed(error.description());
            return;
        }
        openEncryptedBackup(data, QFileInfo(path).fileName(), std::nullopt);
        return;
    }
    // Read off the main thread like the encrypted backups: even within the reader's bounds a large
    // .secrets archive would hold up the menu.
    runInBackground(
        this, [path] { return BackupFiles::readPlain(path); },
        [this](const Outcome<ImportedFile>& read) {
            // Rethrowing gives the stored exception its own type back, so that the catch clause
            // can match it.
            try {
                if (read.failure)
                    std::rethrow_exception(read.failure);
            } catch (const Error& error) {
                importFailed(error.description());
                return;
            }
            finishImport(*read.value);
        });
}

// The first call has no retryMessage. After a wrong password the callback calls this again with
// the same bytes, so the file is not read twice, and the prompt returns until the password fits,
// the user cancels or another error occurs.
void ImportExportCommands::openEncryptedBackup(const QByteArray& data, const QString& fileName,
                                               const std::optional<QString>& retryMessage) {
    const std::optional<QString> password = PasswordPrompt(m_desktop).password(fileName, retryMessage);
    if (!password)
        return;
    runInBackground(
        this, [data, password = *password] { return BackupFiles::openEncrypted(data, password); },
        [this, data, fileName](const Outcome<ImportedFile>& opened) {
            try {
                if (opened.failure)
                    std::rethrow_exception(opened.failure);
            } catch (const EncryptedBackupError& error) {
                if (error.kind() == EncryptedBackupError::Kind::wrongPasswordOrDamaged)
                    openEncryptedBackup(data, fileName, error.description());
                else
                    importFailed(error.description());
                return;
            } catch (const Error& error) {
                importFailed(error.description());
                return;
            }
            finishImport(*opened.value);
        });
}

void ImportExportCommands::finishImport(const ImportedFile& file) {
    ImportSummary summary;
    try {
        summary = BackupFiles::importInto(m_store, file);
    } catch (const Error& error) {
        importFailed(error.description());
        return;
    }
    // Done before the alert: that one is modal, and the menu would otherwise keep the old list
    // until it is closed.
    if (m_rebuildMenu)
        m_rebuildMenu();
    showAlert(m_desktop, BackupFiles::importedMessage(summary.added), summary.notes.join(QLatin1Char('\n')),
              AlertStyle::informational);
}

bool ImportExportCommands::confirmPlaintextExport() {
    Alert alert;
    alert.style = AlertStyle::warning;
    alert.message = BackupFiles::plaintextQuestion();
    alert.informative = BackupFiles::plaintextWarning();
    alert.buttons = QStringList{tr("继续导出"), tr("取消")};
    // The first button is the one that continues, so only answer 1000 counts as consent; cancel
    // answers 1001. Swapping the labels above would reverse the meaning.
    return m_desktop.runAlert(alert).button == firstButton;
}

// The password is asked for before the path, so cancelling the prompt opens no save panel.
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
    // The accounts and the password are copied into the work, so it touches neither the store nor
    // this object off the main thread.
    runInBackground(
        this,
        [accounts, password = *password] {
            return BackupFiles::encode(BackupFiles::Kind::encryptedBackup, accounts, password);
        },
        [this, path = *path](const Outcome<QByteArray>& sealed) {
            // The save panel asked before replacing an existing file; the chosen path is the user's.
            try {
                if (sealed.failure)
                    std::rethrow_exception(sealed.failure);
                // Reached only after sealing has succeeded, so a failure there leaves an existing
                // file at the path as it was.
                BackupFiles::write(*sealed.value, path);
            } catch (const Error& error) {
                exportFailed(error.description());
            }
        });
}

// With no key to derive, this stays on the main thread from the question to the written file. The
// question comes before the panel, so declining it opens none.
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
        BackupFiles::exportTo(BackupFiles::Kind::secrets, m_store.accounts(), *path);
    } catch (const Error& error) {
        exportFailed(error.description());
    }
}

// Takes the same steps as exportClicked, with the list kind and a filter for text files.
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
        BackupFiles::exportTo(BackupFiles::Kind::urlList, m_store.accounts(), *path);
    } catch (const Error& error) {
        exportFailed(error.description());
    }
}

void ImportExportCommands::importFailed(const QString& description) {
    showAlert(m_desktop, BackupFiles::importFailed(), description, AlertStyle::warning);
}

void ImportExportCommands::exportFailed(const QString& description) {
    showAlert(m_desktop, BackupFiles::exportFailed(), description, AlertStyle::warning);
}

} // namespace corvane
