#include "CommandLine.h"
#include "ExchangeCommands.h"
#include "TerminalInput.h"

#include "accounts/AccountStore.h"
#include "data/LegacyData.h"
#include "formats/AuthenticatorImport.h"
#include "formats/EncryptedBackup.h"
#include "formats/OTPAuthList.h"
#include "formats/QRCodeScanner.h"
#include "storage/FileStorage.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>

namespace corvane {

namespace {

using Entries = QList<std::pair<QString, QString>>;

class ImportText {
    Q_DECLARE_TR_FUNCTIONS(ImportCommand)
public:
    static QString summary(int added) { return tr("成功导入 %1 条记录").arg(added); }
    static QString skipped(qsizetype count) { return tr("%1 条因标识已存在而跳过。").arg(count); }
    static QString invalidLines(const QList<int>& lines) {
        QStringList numbers;
        for (int line : lines)
            numbers.append(QString::number(line));
        return tr("第 %1 行不是有效的 otpauth URL，已忽略。").arg(numbers.join(separator()));
    }
    static QString invalidEntries(int count) { return tr("%1 条不是有效的 otpauth URL，已忽略。").arg(count); }
    static QString separator() { return tr("、"); }
    // A note about one of several files, or about one code in a picture.
    static QString about(const QString& file, const QString& note) { return tr("%1：%2").arg(file, note); }
    static QString failed(const QString& description) { return tr("导入失败：%1").arg(description); }
    static QString failedFile(const QString& file, const QString& description) {
        return tr("导入失败（%1）：%2").arg(file, description);
    }
    static QString passwordFor(const QString& file) { return tr("输入「%1」的密码").arg(file); }
    static QString passwordHint() { return tr("也就是导出这份加密备份时设置的密码。"); }
    static QString passwordPrompt() { return tr("密码："); }
    static QString noPassword() { return tr("标准输入里没有密码。"); }
    static QString noCode(const QString& file) { return tr("%1：图片里没有找到二维码。").arg(file); }
    static QString notAnAccount() { return tr("这不是验证器账号的二维码或链接。"); }
    static QString batchMissing(const BatchProgress& batch) {
        return tr("Google Authenticator 导出共 %1 张二维码，还差第 %2 张。").arg(batch.size).arg(batch.missingRanges());
    }
    static QString batchComplete(int size) { return tr("Google Authenticator 导出的 %1 张二维码都已读取。").arg(size); }
    static QString exists(const QString& name, const QString& stored) { return tr("%1：已存在：%2").arg(name, stored); }
    static QString unsupported(const QString& name, const QString& reason) {
        return tr("%1：不支持（%2）").arg(name, reason);
    }
    static QString imagesHoldSecrets() { return tr("导入用的图片里含有密钥，用完请删除。"); }
};

// A failure that ends the whole import before anything is added.
struct ImportFailure {
    QString message;
};

// A cancelled password prompt: ends the import quietly.
struct ImportCancelled {};

QString fileName(const QString& path) {
    return QFileInfo(path).fileName();
}

QByteArray readFile(const QString& path) {
    try {
        return FileStorage::read(path);
    } catch (const UnreadableDataFileError& error) {
        throw ImportFailure{ImportText::failedFile(fileName(path), error.description())};
    }
}

bool isImage(const QString& path) {
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    if (reader.canRead())
        return true;
    // A damaged picture still counts as one (and yields no code) rather than as a broken text file.
    return QImageReader::supportedImageFormats().contains(QFileInfo(path).suffix().toLower().toLatin1());
}

EncryptedBackup::Opened openBackup(const QString& path) {
    const QByteArray data = readFile(path);
    try {
        EncryptedBackup::inspect(data);
    } catch (const EncryptedBackupError& error) {
        throw ImportFailure{ImportText::failedFile(fileName(path), error.description())};
    }
    const bool interactive = cli::inputIsTerminal();
    std::optional<QString> retryMessage;
    for (;;) {
        const QString prompt = ImportText::passwordFor(fileName(path)) + QLatin1Char('\n') +
                               retryMessage.value_or(ImportText::passwordHint()) + QLatin1Char('\n') +
                               ImportText::passwordPrompt();
        const std::optional<QString> password = cli::readSecretLine(prompt);
        if (!password) {
            if (interactive)
                throw ImportCancelled{};
            throw ImportFailure{ImportText::failedFile(fileName(path), ImportText::noPassword())};
        }
        try {
            return EncryptedBackup::open(data, *password);
        } catch (const EncryptedBackupError& error) {
            if (interactive && error.kind() == EncryptedBackupError::Kind::wrongPasswordOrDamaged) {
                retryMessage = error.description();
                continue;
            }
            throw ImportFailure{ImportText::failedFile(fileName(path), error.description())};
        }
    }
}

Entries readSecrets(const QString& path) {
    Entries entries;
    try {
        for (const Account& account : LegacyData::accounts(LegacyData::readDictionary(path)))
            entries.append({account.name, account.url});
    } catch (const Error& error) {
        throw ImportFailure{ImportText::failedFile(fileName(path), error.description())};
    }
    return entries;
}

OTPAuthList::Parsed readList(const QString& path) {
    try {
        return OTPAuthList::read(path);
    } catch (const UnreadableDataFileError& error) {
        throw ImportFailure{ImportText::failedFile(fileName(path), error.description())};
    }
}

// Every QR payload of every image goes through one session, as the import window does.
struct ImageImport {
    AuthenticatorImport session;
    QStringList notes;
    bool used = false;

    explicit ImageImport(const QList<Account>& existing) : session(existing) {}

    void read(const QString& path) {
        used = true;
        const QStringList payloads = QRCodeScanner::payloadsInImageAt(path);
        if (payloads.isEmpty()) {
            notes.append(ImportText::noCode(fileName(path)));
            return;
        }
        for (const QString& payload : payloads) {
            const ImportAddResult result = session.add(payload);
            QString problem;
            if (result.kind == ImportAddResult::Kind::invalid)
                problem = ImportText::about(fileName(path), result.description);
            else if (result.kind == ImportAddResult::Kind::notAnAccount)
                problem = ImportText::about(fileName(path), ImportText::notAnAccount());
            if (!problem.isEmpty() && !notes.contains(problem))
                notes.append(problem);
        }
    }

    QStringList summary() const {
        QStringList lines = notes;
        for (const BatchProgress& batch : session.batches()) {
            lines.append(batch.missing().isEmpty() ? ImportText::batchComplete(batch.size)
                                                   : ImportText::batchMissing(batch));
        }
        for (const ImportCandidate& candidate : session.candidates()) {
            if (candidate.status.kind == ImportCandidate::Status::Kind::exists)
                lines.append(ImportText::exists(candidate.name, candidate.status.name));
            else if (candidate.status.kind == ImportCandidate::Status::Kind::unsupported)
                lines.append(ImportText::unsupported(candidate.name, candidate.summary));
        }
        lines.append(ImportText::imagesHoldSecrets());
        return lines;
    }
};

} // namespace

int importCommand(const Invocation& invocation) {
    if (cli::trayCopyOwnsData(invocation))
        return 1;
    const std::unique_ptr<AccountStore> store = cli::openStore(invocation);
    if (!store)
        return 2;

    Entries entries;
    QStringList notes;
    ImageImport images(store->accounts());
    const bool several = invocation.words.size() > 1;
    try {
        for (const QString& path : invocation.words) {
            const auto noted = [&](const QString& note) {
                return several ? ImportText::about(fileName(path), note) : note;
            };
            const QString extension = QFileInfo(path).suffix().toLower();
            if (extension == QLatin1String(EncryptedBackup::fileExtension)) {
                const EncryptedBackup::Opened opened = openBackup(path);
                entries += opened.entries;
                if (opened.invalid > 0)
                    notes.append(noted(ImportText::invalidEntries(opened.invalid)));
            } else if (extension == QLatin1String("secrets")) {
                entries += readSecrets(path);
            } else if (QFileInfo(path).isFile() && isImage(path)) {
                images.read(path);
            } else {
                const OTPAuthList::Parsed parsed = readList(path);
                entries += parsed.entries;
                if (!parsed.invalidLines.isEmpty())
                    notes.append(noted(ImportText::invalidLines(parsed.invalidLines)));
            }
        }
    } catch (const ImportFailure& failure) {
        cli::printLine(stderr, failure.message);
        return 1;
    } catch (const ImportCancelled&) {
        return 1;
    }
    if (images.used) {
        entries += images.session.entries();
        notes += images.summary();
    }

    int added = 0;
    try {
        added = store->importAccounts(entries);
    } catch (const ImportFailure& failure) {
        cli::printLine(stderr, failure.message);
        return 1;
    } catch (const Error& error) {
        cli::printLine(stderr, ImportText::failed(error.description()));
        return 1;
    }
    if (added < entries.size())
        notes.prepend(ImportText::skipped(entries.size() - added));
    cli::printLine(stdout, ImportText::summary(added));
    for (const QString& note : notes)
        cli::printLine(stdout, note);
    return 0;
}

} // namespace corvane
