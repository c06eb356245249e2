/*
 * Turns accounts into QR codes, shown in the terminal or written as PNG files. Names on the
 * command line select single accounts and give one code each with the account's own URL; without
 * names, the accounts are packed into numbered transfer codes. Both ways yield caption and text
 * pairs, which are encoded to matrices before anything is output, so a text that does not fit
 * leaves no partial result. Consent is checked before the store is opened.
 */
#include "QRCommand.h"

#include "CommandLine.h"

#include "accounts/AccountStore.h"
#include "formats/MigrationEncoder.h"
#include "formats/QRCodeWriter.h"
#include "storage/FileStorage.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>

#include <unistd.h>

namespace corvane {

namespace {

class QRText {
    Q_DECLARE_TR_FUNCTIONS(QRCommand)
public:
    static QString confirmTitle() { return tr("显示明文密钥？"); }
    static QString confirmWarning() {
        return tr("二维码里是账号的 MFA 密钥，任何看到或拿到它的人都能复制这些账号。标准输出不是终端时，"
                  "它可能被记录或转发。");
    }
    static QString howToConfirm() { return tr("确认要输出，请加上 --yes 再运行一次。"); }
    static QString screenWarning() { return tr("任何看到这些二维码的人都能复制账号，扫描后请清屏。"); }
    static QString noSuchAccount(const QString& name) { return tr("没有名为「%1」的记录。").arg(name); }
    static QString nothingToShow() { return tr("没有可以放进二维码的账号。"); }
    static QString leftOutTitle() { return tr("以下账号无法放进迁移二维码，没有导出："); }
    static QString leftOut(const QString& name, const QString& reason) { return tr("  %1：%2").arg(name, reason); }
    static QString tooLong(const QString& name) { return tr("「%1」的 URL 太长，放不进一个二维码。").arg(name); }
    static QString exists(const QString& path) {
        return tr("%1 已经存在，没有覆盖它。请换一个文件名，或者先删除这个文件。").arg(path);
    }
    static QString failed(const QString& description) { return tr("导出失败：%1").arg(description); }
    static QString codeNumber(int number, int count) { return tr("%1 / %2").arg(number).arg(count); }
};

// Big enough modules for a phone to read the file from any screen or print.
constexpr int pngModulePixels = 8;

// The caption is printed above the code in the terminal; PNG files carry the matrix alone.
struct Code {
    QString caption;
    QRMatrix matrix;
};

// FILE for one code; FILE-1.png, FILE-2.png… for several (a ".png" the user gave is not doubled).
QStringList pngPaths(const QString& path, qsizetype count) {
    // A single code goes to the path exactly as given, with or without ".png". With two codes,
    // both "codes" and "codes.PNG" become "codes-1.png" and "codes-2.png".
    if (count == 1)
        return {path};
    QString base = path;
    if (base.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
        base.chop(4);
    QStringList paths;
    for (qsizetype number = 1; number <= count; ++number)
        paths.append(base + QLatin1Char('-') + QString::number(number) + QLatin1String(".png"));
    return paths;
}

// The picture is built in memory because FileStorage::writeProtected takes the finished bytes.
QByteArray pngBytes(const QRMatrix& matrix) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QRCodeWriter::image(matrix, pngModulePixels).save(&buffer, "PNG");
    return bytes;
}

// (caption, text) of each code.
using CodeTexts = QList<std::pair<QString, QString>>;

// The named accounts' links; nothing once a name is unknown, after telling every unknown one.
std::optional<CodeTexts> namedTexts(const QStringList& names, const QList<Account>& accounts) {
    CodeTexts texts;
    bool unknown = false;
    for (const QString& name : names) {
        // Names must match exactly, and the first account with the name is taken. A name given
        // twice yields two codes.
        const auto found = std::find_if(accounts.cbegin(), accounts.cend(),
                                        [&](const Account& account) { return account.name == name; });
        if (found == accounts.cend()) {
            cli::printLine(stderr, QRText::noSuchAccount(name));
            unknown = true;
        } else {
            texts.append({found->name, found->url.trimmed()});
        }
    }
    // Decided after the loop so that one run reports each unknown name; a single one is enough to
    // withhold the codes of the others.
    if (unknown)
        return std::nullopt;
    return texts;
}

// Transfer codes for every account that fits one, after telling which do not; nothing when none does.
std::optional<CodeTexts> transferTexts(const QList<Account>& accounts) {
    // One batch ID covers the whole call, so the links of one run share it.
    const TransferCodes codes = MigrationEncoder::encode(accounts, MigrationEncoder::newBatchID());
    // Accounts left out are a notice, not a failure: the remaining ones are still shown and the
    // exit status can be 0.
    if (!codes.leftOut.isEmpty()) {
        cli::printLine(stderr, QRText::leftOutTitle());
        for (const LeftOutAccount& left : codes.leftOut)
            cli::printLine(stderr, QRText::leftOut(left.name, left.reason));
    }
    if (codes.links.isEmpty()) {
        cli::printLine(stderr, QRText::nothingToShow());
        return std::nullopt;
    }
    CodeTexts texts;
    // Captions count from 1: three links are captioned "1 / 3", "2 / 3" and "3 / 3".
    for (qsizetype index = 0; index < codes.links.size(); ++index)
        texts.append({QRText::codeNumber(int(index + 1), int(codes.links.size())), codes.links[index]});
    return texts;
}

// The exit status of writing each code to its PNG file beside png.
int writePNGs(const QString& png, const QList<Code>& codes) {
    const QStringList paths = pngPaths(png, codes.size());
    // Nothing is replaced, and nothing is written unless every file can be.
    for (const QString& path : paths) {
        // isSymLink() adds the dangling link, for which exists() is false. This loop has to finish
        // before the writing loop starts.
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
            cli::printLine(stderr, QRText::failed(QRText::exists(path)));
            return 1;
        }
    }
    for (qsizetype index = 0; index < codes.size(); ++index) {
        try {
            FileStorage::writeProtected(pngBytes(codes[index].matrix), paths[index]);
        } catch (const Error& error) {
            cli::printLine(stderr, QRText::failed(error.description()));
            return 1;
        }
    }
    return 0;
}

} // namespace

int qrCommand(const Invocation& invocation) {
    const std::optional<QString> png = invocation.value(QStringLiteral("--png"));
    // Output to a terminal counts as consent; a pipe or a redirection needs --yes. The test looks
    // at standard output even when --png sends the codes to files.
    if (!invocation.flags.contains(QStringLiteral("--yes")) && ::isatty(STDOUT_FILENO) != 1) {
        cli::printLine(stderr, QRText::confirmTitle());
        cli::printLine(stderr, QRText::confirmWarning());
        cli::printLine(stderr, QRText::howToConfirm());
        return 1;
    }
    const std::unique_ptr<AccountStore> store = cli::openStore(invocation);
    if (!store)
        return 2;
    const QList<Account> accounts = store->accounts();
    // Either function has already told the user what is wrong when it returns nothing.
    const std::optional<CodeTexts> texts =
        invocation.words.isEmpty() ? transferTexts(accounts) : namedTexts(invocation.words, accounts);
    if (!texts)
        return 1;

    // Encoding is finished for the whole list before the first file or terminal line is written.
    QList<Code> codes;
    for (const auto& [caption, text] : *texts) {
        const std::optional<QRMatrix> matrix = QRCodeWriter::encode(text);
        if (!matrix) {
            cli::printLine(stderr, QRText::tooLong(caption));
            return 1;
        }
        codes.append({caption, *matrix});
    }
    if (png)
        return writePNGs(*png, codes);

    // The text is collected and printed in one go. The two line feeds after each matrix end its
    // last line and leave a blank line before the next caption.
    QString out;
    for (const Code& code : codes) {
        out += code.caption + QLatin1Char('\n');
        out += QRCodeWriter::terminalLines(code.matrix).join(QLatin1Char('\n')) + QLatin1String("\n\n");
    }
    cli::print(stdout, out);
    // Sent to standard error so that redirected output holds the codes and captions alone.
    cli::printLine(stderr, QRText::screenWarning());
    return 0;
}

} // namespace corvane
