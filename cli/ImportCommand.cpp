#include "CommandLine.h"
#include "ExchangeCommands.h"
#include "TerminalInput.h"

#include "accounts/AccountStore.h"
#include "formats/AuthenticatorImport.h"
#include "formats/BackupFiles.h"
#include "formats/QRCodeScanner.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>

namespace corvane {

namespace {

class ImportText {
    Q_DECLARE_TR_FUNCTIONS(ImportCommand)
public:
    static QString failedFile(const QString& file) { return tr("%1（%2）").arg(BackupFiles::importFailed(), file); }
    static QString batchMissing(const BatchProgress& batch) {
        return tr("Google Authenticator 导出共 %n 张二维码，还差第 %1 张。", nullptr, int(batch.size))
            .arg(batch.missingRanges());
    }
    static QString batchComplete(int size) {
        return tr("Google Authenticator 导出的 %n 张二维码都已读取。", nullptr, size);
    }
    static QString exists(const QString& name, const QString& stored) { return tr("%1：已存在：%2").arg(name, stored); }
    static QString unsupported(const QString& name, const QString& reason) {
        return tr("%1：不支持（%2）").arg(name, reason);
    }
};

QString fileName(const QString& path) {
    return QFileInfo(path).fileName();
}

// Asks on the terminal until the password opens the backup. Without a terminal the one line of
// standard input is all there is: a wrong password or none ends the import with an error.
std::optional<QString> terminalPassword(const QString& file, const std::optional<EncryptedBackupError>& previous) {
    const bool interactive = cli::inputIsTerminal();
    if (previous && !interactive)
        throw *previous;
    const QStringList lines{BackupFiles::passwordQuestion(file),
                            previous ? previous->description() : BackupFiles::passwordHint(), cli::passwordPrompt()};
    const std::optional<QString> password = cli::readSecretLine(lines.join(QLatin1Char('\n')));
    if (!password && !interactive)
        throw CommandLineError::noPassword();
    return password;
}

bool isImage(const QString& path) {
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    if (reader.canRead())
        return true;
    // A damaged picture still counts as one (and yields no code) rather than as a broken text file.
    return QImageReader::supportedImageFormats().contains(QFileInfo(path).suffix().toLower().toLatin1());
}

// Every QR payload of every image goes through one session, as the import window does.
struct ImageImport {
    AuthenticatorImport session;
    QStringList notes;
    bool used = false;
    // Some image gave no account: no code in it, or one that is not an account or cannot be read.
    bool failed = false;

    explicit ImageImport(const QList<Account>& existing) : session(existing) {}

    void read(const QString& path) {
        used = true;
        const QStringList payloads = QRCodeScanner::payloadsInImageAt(path);
        if (payloads.isEmpty()) {
            notes.append(cli::labelled(fileName(path), AuthenticatorImport::noCodeMessage()));
            failed = true;
            return;
        }
        for (const QString& payload : payloads) {
            const ImportAddResult result = session.add(payload);
            QString problem;
            if (result.kind == ImportAddResult::Kind::invalid)
                problem = cli::labelled(fileName(path), result.description);
            else if (result.kind == ImportAddResult::Kind::notAnAccount)
                problem = cli::labelled(fileName(path), AuthenticatorImport::notAnAccountMessage());
            failed = failed || !problem.isEmpty();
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
        // Only a picture that held an account holds a secret key.
        if (!session.candidates().isEmpty())
            lines.append(BackupFiles::imagesHoldSecretsNote());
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

    ImportedFile all;
    ImageImport images(store->accounts());
    const bool several = invocation.words.size() > 1;
    for (const QString& path : invocation.words) {
        if (BackupFiles::kindOf(path) == BackupFiles::Kind::urlList && QFileInfo(path).isFile() && isImage(path)) {
            images.read(path);
            continue;
        }
        std::optional<ImportedFile> file;
        try {
            file = BackupFiles::read(path, terminalPassword);
        } catch (const Error& error) {
            cli::printLine(stderr, cli::labelled(ImportText::failedFile(fileName(path)), error.description()));
            return 1;
        }
        // The password prompt was left with Ctrl-D: nothing is imported, quietly.
        if (!file)
            return 1;
        all.entries += file->entries;
        for (const QString& note : file->notes)
            all.notes.append(several ? cli::labelled(fileName(path), note) : note);
    }
    if (images.used) {
        all.entries += images.session.entries();
        all.notes += images.summary();
    }

    ImportSummary summary;
    try {
        summary = BackupFiles::importInto(*store, all);
    } catch (const Error& error) {
        cli::printLine(stderr, cli::labelled(BackupFiles::importFailed(), error.description()));
        return 1;
    }
    cli::printLine(stdout, BackupFiles::importedMessage(summary.added));
    for (const QString& note : summary.notes)
        cli::printLine(stdout, note);
    // Like cp with several files: what could be imported is, and a file that could not be is still a failure.
    return images.failed ? 1 : 0;
}

} // namespace corvane
