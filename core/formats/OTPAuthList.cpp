#include "formats/OTPAuthList.h"

#include "PlainText.h"
#include "accounts/AccountStore.h"
#include "accounts/OTPAuthURL.h"
#include "storage/FileStorage.h"

#include <QCoreApplication>
#include <QStringDecoder>
#include <QStringList>

namespace corvane {

namespace {

class OTPAuthListText {
    Q_DECLARE_TR_FUNCTIONS(OTPAuthList)
public:
    static QString unnamed(qsizetype position) { return tr("未命名 %1").arg(position); }
    static QString notUTF8() { return tr("不是 UTF-8 编码的文本。"); }
};

// A line break inside a name would end the comment line and turn the rest of the name into a
// broken URL line; written as a space, the name survives the round trip.
QString commentText(const QString& name) {
    QString text = name;
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    for (QChar& c : text) {
        if (isLineBreak(c))
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace

QString OTPAuthList::render(const QList<Account>& accounts) {
    QStringList blocks;
    blocks.reserve(accounts.size());
    for (const Account& account : accounts)
        blocks.append(QLatin1String("# ") + commentText(account.name) + QLatin1Char('\n') + account.url);
    return blocks.join(QLatin1String("\n\n")) + QLatin1Char('\n');
}

OTPAuthList::Parsed OTPAuthList::parse(const QString& text) {
    Parsed parsed;
    QString pendingName;
    int lineNumber = 0;
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = start;
        while (end < text.size() && !isLineBreak(text[end]))
            ++end;
        ++lineNumber;
        const QStringView line = trimmedHorizontally(QStringView(text).sliced(start, end - start));
        // A CR LF pair ends one line, so numbers match what editors show for Windows files.
        if (end + 1 < text.size() && text[end] == QLatin1Char('\r') && text[end + 1] == QLatin1Char('\n'))
            ++end;
        start = end + 1;

        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1Char('#'))) {
            pendingName = trimmedHorizontally(line.sliced(1)).toString();
            continue;
        }
        const QString url = line.toString();
        try {
            const OTPAuthURL parsedURL = OTPAuthURL::parse(url);
            QString name = pendingName;
            if (name.isEmpty())
                name = parsedURL.suggestedName();
            if (name.isEmpty())
                name = OTPAuthListText::unnamed(parsed.entries.size() + 1);
            parsed.entries.append({name, url});
        } catch (const OTPAuthURLError&) {
            parsed.invalidLines.append(lineNumber);
        }
        pendingName.clear();
    }
    return parsed;
}

OTPAuthList::Parsed OTPAuthList::read(const QString& path) {
    const QByteArray bytes = FileStorage::read(path);
    // Stateless: a sequence cut off at the end is an error, not something to wait for.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        throw UnreadableDataFileError(path, OTPAuthListText::notUTF8());
    return parse(text);
}

} // namespace corvane
