#include "storage/AccountsFile.h"

#include "storage/FileStorage.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace corvane {

namespace {

// JSON string with every "/" escaped, as the accounts file has always been written.
void appendJSONString(QByteArray& out, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const char* const end = utf8.constEnd();
    const char* run = utf8.constBegin();
    out += '"';
    for (const char* p = run; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\' && c != '/')
            continue;
        out.append(run, p - run);
        run = p + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
            out.append(escape, sizeof escape);
        }
        }
    }
    out.append(run, end - run);
    out += '"';
}

// The 36-character hyphenated form in upper case, quoted.
void appendUUID(QByteArray& out, const QUuid& id) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = id.toRfc4122();
    char text[38];
    char* p = text;
    *p++ = '"';
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *p++ = '-';
        const auto byte = static_cast<unsigned char>(bytes[i]);
        *p++ = hex[byte >> 4];
        *p++ = hex[byte & 0xf];
    }
    *p++ = '"';
    out.append(text, p - text);
}

bool isUUIDText(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return pattern.match(text).hasMatch();
}

QString shapeError() {
    return QCoreApplication::translate("AccountsFile", "记录列表的格式不正确。");
}

} // namespace

QByteArray AccountsFile::encode(const QList<Account>& accounts) {
    if (accounts.isEmpty())
        return QByteArrayLiteral("[\n\n]");
    QByteArray out = "[\n";
    qsizetype estimate = 0;
    for (const Account& account : accounts)
        estimate += 100 + account.name.size() * 3 + account.url.size() * 5 / 4;
    out.reserve(estimate);
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        const Account& account = accounts[i];
        out += "  {\n    \"id\" : ";
        appendUUID(out, account.id);
        out += ",\n    \"name\" : ";
        appendJSONString(out, account.name);
        out += ",\n    \"url\" : ";
        appendJSONString(out, account.url);
        out += i + 1 < accounts.size() ? "\n  },\n" : "\n  }\n";
    }
    out += ']';
    return out;
}

QList<Account> AccountsFile::decode(const QByteArray& bytes, const QString& path) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw UnreadableDataFileError(path, parseError.errorString());
    if (!document.isArray())
        throw UnreadableDataFileError(path, shapeError());

    QList<Account> accounts;
    const QJsonArray array = document.array();
    accounts.reserve(array.size());
    for (const QJsonValue& element : array) {
        const QJsonObject object = element.toObject();
        const QJsonValue id = object.value(QLatin1String("id"));
        const QJsonValue name = object.value(QLatin1String("name"));
        const QJsonValue url = object.value(QLatin1String("url"));
        if (!element.isObject() || !id.isString() || !name.isString() || !url.isString() || !isUUIDText(id.toString()))
            throw UnreadableDataFileError(path, shapeError());
        accounts.append(Account{QUuid::fromString(id.toString()), name.toString(), url.toString()});
    }
    return accounts;
}

QList<Account> AccountsFile::load() {
    return AccountStore::load(m_path);
}

void AccountsFile::save(const QList<Account>& accounts) {
    FileStorage::writeProtected(encode(accounts), m_path);
}

QList<Account> AccountStore::load(const QString& filePath) {
    const QFileInfo info(filePath);
    // Broken symbolic links count as existing: they are not ours to replace silently.
    if (!info.exists() && !info.isSymLink())
        return {};
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        throw UnreadableDataFileError(filePath, file.errorString());
    if (info.isDir())
        throw UnreadableDataFileError(filePath, QCoreApplication::translate("AccountsFile", "这是一个文件夹。"));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw UnreadableDataFileError(filePath, file.errorString());
    return AccountsFile::decode(bytes, filePath);
}

} // namespace corvane
