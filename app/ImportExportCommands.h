#pragma once

#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

namespace corvane {

class AccountStore;
class DesktopServices;
struct ImportedFile;

// The status menu's "导入…" command and the three commands of its "导出" submenu: file panels,
// password dialogues, the plain-export confirmation and the summary of an import. Key derivation
// runs on the thread pool; its result comes back to the main thread while this object lives.
class ImportExportCommands : public QObject {
    Q_OBJECT
public:
    // rebuildMenu refreshes the menu's account lines after an import changed the list.
    ImportExportCommands(DesktopServices& desktop, AccountStore& store, std::function<void()> rebuildMenu,
                         QObject* parent = nullptr);

    // Imports an encrypted backup, a .secrets backup or a text list of otpauth URLs.
    void importClicked();
    // Asks for a new password and writes a .cvbackup file.
    void exportEncryptedClicked();
    // Writes a plain .secrets backup after confirmation.
    void exportClicked();
    // Writes the otpauth URL list after confirmation.
    void exportURLListClicked();

private:
    void openEncryptedBackup(const QByteArray& data, const QString& fileName,
                             const std::optional<QString>& retryMessage);
    void finishImport(const ImportedFile& file);
    // True only when the user chose to write keys in the clear.
    bool confirmPlaintextExport();
    void importFailed(const QString& description);
    void exportFailed(const QString& description);

    DesktopServices& m_desktop;
    AccountStore& m_store;
    std::function<void()> m_rebuildMenu;
};

} // namespace corvane
