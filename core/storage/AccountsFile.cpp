/*
 * Translates the accounts list to and from JSON and connects it to the disk for AccountStore.
 * openStore wraps an AccountsFile in a store, and load and save pass the bytes between FileStorage
 * and decode or encode. Writing builds the text by hand in one fixed layout, while reading uses
 * Qt's parser and accepts any JSON layout.
 */
#include "storage/AccountsFile.h"

#include "storage/FileStorage.h"
#include "storage/JSONText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace corvane {

namespace {

QString shapeError() {
    return QCoreApplication::translate("AccountsFile", "记录列表的格式不正确。");
}

} // namespace

QByteArray AccountsFile::encode(const QList<Account>& accounts) {
    // The code below would give only one line break between the brackets for an empty list; this
    // fixed text has two.
    if (accounts.isEmpty())
        return QByteArrayLiteral("[\n\n]");
    QByteArray out = "[\n";
    qsizetype estimate = 0;
    // Only an estimate to spare reallocations: a 20-unit name and a 200-unit url count as 100 + 60
    // + 250 = 410 bytes. If it falls short, out still grows.
    for (const Account& account : accounts)
        estimate += 100 + account.name.size() * 3 + account.url.size() * 5 / 4;
    out.reserve(estimate);
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        const Account& account = accounts[i];
        out += "  {\n    \"id\" : ";
        JSONText::appendUUID(out, account.id);
        out += ",\n    \"name\" : ";
        JSONText::appendString(out, account.name);
        out += ",\n    \"url\" : ";
        JSONText::appendString(out, account.url);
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
        std::optional<Account> account = JSONText::account(element);
        // One bad element rejects the whole list; skipping it would let a later save erase that
        // entry from the file.
        if (!account)
            throw UnreadableDataFileError(path, shapeError());
        accounts.append(std::move(*account));
    }
    return accounts;
}

std::unique_ptr<AccountStore> AccountsFile::openStore(const QString& directory) {
    return std::make_unique<AccountStore>(
        std::make_unique<AccountsFile>(QDir(directory).filePath(QLatin1String(fileName))));
}

// Only a missing file is an empty list; a file of zero bytes fails to parse in decode and throws.
QList<Account> AccountsFile::load() {
    const std::optional<QByteArray> bytes = FileStorage::readExisting(m_path);
    return bytes ? decode(*bytes, m_path) : QList<Account>();
}

void AccountsFile::save(const QList<Account>& accounts) {
    FileStorage::writeProtected(encode(accounts), m_path);
}

} // namespace corvane
