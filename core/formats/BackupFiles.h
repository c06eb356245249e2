#pragma once

#include "Error.h"
#include "accounts/AccountStore.h"
#include "formats/EncryptedBackup.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace corvane {

// A new password for an encrypted backup that cannot be taken.
class NewPasswordError : public Error {
    Q_DECLARE_TR_FUNCTIONS(NewPasswordError)
public:
    enum class Kind { tooShort, mismatch };

    explicit NewPasswordError(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    QString description() const override;

private:
    Kind m_kind;
};

// What one file gave for an import: the entries and the notes to show under the summary.
struct ImportedFile {
    QList<ImportEntry> entries;
    QStringList notes;
};

// What the store took of an import: how many were added and every note, the skipped ones first.
struct ImportSummary {
    int added = 0;
    QStringList notes;
};

// Import and export of the whole account list as a file, by kind, and the words the tray and the
// command line report them in.
class BackupFiles {
    Q_DECLARE_TR_FUNCTIONS(BackupFiles)
public:
    // The password-protected .cvbackup, the plain .secrets backup, the text list of otpauth URLs.
    enum class Kind { encryptedBackup, secrets, urlList };
    static constexpr const char* secretsExtension = "secrets";

    // By the extension compared in lower case; a file of any other extension is a URL list.
    static Kind kindOf(const QString& path);

    // Asked for the password of the encrypted backup fileName, again after a wrong one (previous).
    // Nothing cancels the import; it may also throw to end it.
    using PasswordSource = std::function<std::optional<QString>(const QString& fileName,
                                                                const std::optional<EncryptedBackupError>& previous)>;

    // A file of any kind; nothing when the password was not given. Throws UnreadableDataFileError
    // or EncryptedBackupError, and what the password source throws.
    static std::optional<ImportedFile> read(const QString& path, const PasswordSource& password);
    // A .secrets backup or a URL list (any kind but encryptedBackup). Throws UnreadableDataFileError.
    static ImportedFile readPlain(const QString& path);
    // The bytes of an encrypted backup, checked short of the password. Throws UnreadableDataFileError
    // or EncryptedBackupError.
    static QByteArray readEncrypted(const QString& path);
    // The costly part (key derivation). Throws EncryptedBackupError: wrongPasswordOrDamaged lets
    // another password be tried.
    static ImportedFile openEncrypted(const QByteArray& data, const QString& password);

    // Adds the entries whose names are free. Throws the store's errors.
    static ImportSummary importInto(AccountStore& store, const ImportedFile& file);

    // The file of kind holding accounts; the password only seals an encrypted backup. Throws
    // EncryptedBackupError, CryptoError or KeyedArchiveError.
    static QByteArray encode(Kind kind, const QList<Account>& accounts, const QString& password = {});
    // Atomic, then mode 0600: every kind holds the keys. Throws FileError.
    static void write(const QByteArray& contents, const QString& path);
    // Encode, then write.
    static void exportTo(Kind kind, const QList<Account>& accounts, const QString& path, const QString& password = {});

    // Checks a new password typed twice. Throws NewPasswordError.
    static void checkNewPassword(const QString& password, const QString& repeated);

    static QString importFailed();
    static QString exportFailed();
    static QString importedMessage(int added);
    static QString skippedNote(qsizetype count);
    static QString imagesHoldSecretsNote();
    static QString passwordQuestion(const QString& fileName);
    static QString passwordHint();
    static QString newPasswordTitle();
    // The rules of a new password, one per line.
    static QStringList newPasswordRules();
    static QString plaintextQuestion();
    static QString plaintextWarning();
};

} // namespace corvane
