/*
 * Reads account entries from a backup or a list of otpauth URLs, adds them to a store, and encodes
 * accounts back into one of three file kinds. An import reads the file into an ImportedFile, then
 * importInto hands its entries to the store and gathers the notes to show. An encrypted backup can
 * be taken in two steps, readEncrypted and then openEncrypted, so the file is read once while
 * passwords are tried. An export encodes all the bytes before anything is written. Nothing is kept
 * between calls.
 */
#include "formats/BackupFiles.h"

#include "data/LegacyData.h"
#include "formats/OTPAuthList.h"
#include "storage/FileStorage.h"

#include <QFileInfo>

namespace corvane {

QString NewPasswordError::description() const {
    switch (m_kind) {
    case Kind::tooShort:
        return tr("密码太短。");
    case Kind::mismatch:
        return tr("两次输入的密码不一致。");
    }
    return {};
}

// Only the text after the last dot counts, so keys.secrets.txt is taken as a URL list.
BackupFiles::Kind BackupFiles::kindOf(const QString& path) {
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == QLatin1String(EncryptedBackup::fileExtension))
        return Kind::encryptedBackup;
    if (extension == QLatin1String(secretsExtension))
        return Kind::secrets;
    return Kind::urlList;
}

std::optional<ImportedFile> BackupFiles::read(const QString& path, const PasswordSource& password) {
    if (kindOf(path) != Kind::encryptedBackup)
        return readPlain(path);
    // Read and checked before the first question, so a file that is not a usable backup throws
    // without a password being asked for.
    const QByteArray data = readEncrypted(path);
    const QString fileName = QFileInfo(path).fileName();
    std::optional<EncryptedBackupError> previous;
    // Ends in one of three ways: a password that opens the data, no password given, or an
    // exception. Every attempt uses the bytes already read.
    for (;;) {
        const std::optional<QString> typed = password(fileName, previous);
        if (!typed)
            return std::nullopt;
        try {
            return openEncrypted(data, *typed);
        } catch (const EncryptedBackupError& error) {
            // Only this kind can be cured by another password. Any other error would come back on
            // each attempt, so it leaves the loop.
            if (error.kind() != EncryptedBackupError::Kind::wrongPasswordOrDamaged)
                throw;
            // Handed to the next call of password, which can then tell a retry from the first
            // question, where previous is empty.
            previous = error;
        }
    }
}

ImportedFile BackupFiles::readPlain(const QString& path) {
    ImportedFile file;
    if (kindOf(path) == Kind::secrets) {
        for (const Account& account : LegacyData::accounts(LegacyData::readDictionary(path)))
            file.entries.append({account.name, account.url});
        return file;
    }
    // Reached for every kind but secrets, so the caller must have sent encrypted backups
    // elsewhere.
    const OTPAuthList::Parsed parsed = OTPAuthList::read(path);
    file.entries = parsed.entries;
    if (!parsed.invalidLines.isEmpty()) {
        QStringList numbers;
        for (int line : parsed.invalidLines)
            numbers.append(QString::number(line));
        // English words one line and several lines differently; Chinese does not.
        file.notes.append(
            numbers.size() == 1
                ? tr("第 %1 行不是有效的 otpauth URL，已忽略。", "one line").arg(numbers.first())
                : tr("第 %1 行不是有效的 otpauth URL，已忽略。", "several lines").arg(numbers.join(tr("、"))));
    }
    return file;
}

QByteArray BackupFiles::readEncrypted(const QString& path) {
    QByteArray data = FileStorage::read(path);
    // Throws on a malformed file; the parsed result is dropped and openEncrypted parses the same
    // bytes again.
    EncryptedBackup::inspect(data);
    return data;
}

ImportedFile BackupFiles::openEncrypted(const QByteArray& data, const QString& password) {
    const EncryptedBackup::Opened opened = EncryptedBackup::open(data, password);
    ImportedFile file{opened.entries, {}};
    // Bad entries do not fail the import; they are only counted, since the payload has no line
    // numbers to show.
    if (opened.invalid > 0)
        file.notes.append(tr("%1 条不是有效的 otpauth URL，已忽略。").arg(opened.invalid));
    return file;
}

ImportSummary BackupFiles::importInto(AccountStore& store, const ImportedFile& file) {
    ImportSummary summary{store.importAccounts(file.entries), file.notes};
    // The store reports only how many it added, so the rest were skipped: 5 entries with 3 added
    // give a note for 2. It goes ahead of the notes from reading the file.
    if (summary.added < file.entries.size())
        summary.notes.prepend(skippedNote(file.entries.size() - summary.added));
    return summary;
}

QByteArray BackupFiles::encode(Kind kind, const QList<Account>& accounts, const QString& password) {
    switch (kind) {
    case Kind::encryptedBackup:
        return EncryptedBackup::seal(accounts, password);
    case Kind::secrets:
        return LegacyData::archive(LegacyData::dictionary(accounts));
    case Kind::urlList:
        return OTPAuthList::render(accounts).toUtf8();
    }
    return {};
}

void BackupFiles::write(const QByteArray& contents, const QString& path) {
    FileStorage::writeProtected(contents, path);
}

void BackupFiles::exportTo(Kind kind, const QList<Account>& accounts, const QString& path, const QString& password) {
    // The argument is evaluated first, so an encoding that throws leaves path untouched.
    write(encode(kind, accounts, password), path);
}

void BackupFiles::checkNewPassword(const QString& password, const QString& repeated) {
    // Counted as the backup counts it: user-perceived characters, so eight emoji are eight.
    if (EncryptedBackup::passwordLength(password) < EncryptedBackup::minimumPasswordLength)
        throw NewPasswordError(NewPasswordError::Kind::tooShort);
    // Compared after the length, so two short passwords that differ are reported as too short.
    if (password != repeated)
        throw NewPasswordError(NewPasswordError::Kind::mismatch);
}

QString BackupFiles::importFailed() {
    return tr("导入失败");
}

QString BackupFiles::exportFailed() {
    return tr("导出失败");
}

QString BackupFiles::importedMessage(int added) {
    return tr("成功导入 %1 条记录").arg(added);
}

QString BackupFiles::skippedNote(qsizetype count) {
    return tr("%1 条因标识已存在而跳过。").arg(count);
}

QString BackupFiles::imagesHoldSecretsNote() {
    return tr("导入用的图片里含有密钥，用完请删除。");
}

QString BackupFiles::passwordQuestion(const QString& fileName) {
    return tr("输入「%1」的密码").arg(fileName);
}

QString BackupFiles::passwordHint() {
    return tr("也就是导出这份加密备份时设置的密码。");
}

QString BackupFiles::newPasswordTitle() {
    return tr("为加密备份设置密码");
}

QStringList BackupFiles::newPasswordRules() {
    // The same sentence the backup itself refuses a short password with.
    return {EncryptedBackupError::passwordTooShort().description(),
            tr("忘记密码就无法恢复这份备份，Corvane 不保存密码。")};
}

QString BackupFiles::plaintextQuestion() {
    return tr("导出明文密钥？");
}

QString BackupFiles::plaintextWarning() {
    return tr("文件中包含所有账号的 MFA 密钥，没有加密，任何拿到文件的人都能生成验证码。请勿通过聊天工具或邮件发送，"
              "也不要放进云同步目录，用完请删除。");
}

} // namespace corvane
