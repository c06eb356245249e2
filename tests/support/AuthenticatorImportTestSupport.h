#pragma once

// What the authenticator-import tests share: links and transfer codes with known secrets, QR
// images of them saved in a temporary folder, a store in a temporary data directory, and the
// clipboard of the running platform.

#include "accounts/AccountStore.h"
#include "formats/GoogleAuthenticatorMigration.h"
#include "storage/AccountsFile.h"

#include "FormatsTestSupport.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace corvane::testing {

// Secrets as raw bytes and as the Base32 of otpauth links.
struct KnownSecret {
    QByteArray bytes;
    QString base32;
};
inline const KnownSecret hello{QByteArray("Hello!\xde\xad\xbe\xef", 10), QStringLiteral("JBSWY3DPEHPK3PXP")};
inline const KnownSecret digits{QByteArray("1234567890"), QStringLiteral("GEZDGNBVGY3TQOJQ")};
inline const KnownSecret letters{QByteArray("abcdefghij"), QStringLiteral("MFRGGZDFMZTWQ2LK")};
inline const KnownSecret quick{QByteArray("The quick "), QStringLiteral("KRUGKIDROVUWG2ZA")};
inline const KnownSecret transfer1{QByteArray("migration1"), QStringLiteral("NVUWO4TBORUW63RR")};
inline const KnownSecret transfer2{QByteArray("migration2"), QStringLiteral("NVUWO4TBORUW63RS")};
inline const KnownSecret transfer3{QByteArray("migration3"), QStringLiteral("NVUWO4TBORUW63RT")};
inline const KnownSecret transfer4{QByteArray("migration4"), QStringLiteral("NVUWO4TBORUW63RU")};

inline QString otpauthLink(const QString& label, const KnownSecret& secret) {
    return QStringLiteral("otpauth://totp/") + label + QStringLiteral("?secret=") + secret.base32;
}

// Code `index` (from 0) of an export of `size` codes, its accounts named after their secrets' use.
inline QString transferCode(std::initializer_list<MigrationAccount> accounts, int size = 1, int index = 0,
                            int batchID = 7) {
    return migrationURL(migrationPayload(accounts, uint64_t(size), uint64_t(index), uint64_t(batchID)));
}

// A store over accounts.json in a temporary data directory.
struct TemporaryStore {
    QTemporaryDir directory;
    std::unique_ptr<AccountStore> store = AccountsFile::openStore(directory.path());

    QStringList names() const {
        QStringList names;
        for (const Account& account : store->accounts())
            names.append(account.name);
        return names;
    }
};

// QR images of texts, side by side, saved in a temporary folder.
class ImageFolder {
public:
    // The path of the new image (none of the texts: a blank picture); empty when qrencode is missing.
    QString save(const QString& fileName, const QStringList& texts, const char* format = "PNG") {
        const QByteArray bytes = encodedImage(texts, format);
        if (bytes.isEmpty())
            return {};
        const QString path = QDir(m_folder.path()).filePath(fileName);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

    // The image's bytes in the format; empty when qrencode is missing.
    static QByteArray encodedImage(const QStringList& texts, const char* format = "PNG") {
        QList<QImage> codes;
        for (const QString& text : texts) {
            codes.append(qrImage(text, 3));
            if (codes.last().isNull())
                return {};
        }
        return encoded(composed(codes, {200, 200}), format);
    }

private:
    QTemporaryDir m_folder;
};

// Puts the representations on the clipboard of the running platform; the clipboard takes them over.
inline void putOnClipboard(const QMap<QString, QByteArray>& representations, const QList<QUrl>& urls = {}) {
    auto* data = new QMimeData;
    for (auto it = representations.cbegin(); it != representations.cend(); ++it)
        data->setData(it.key(), it.value());
    if (!urls.isEmpty())
        data->setUrls(urls);
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

inline QStringList clipboardTypes() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return data ? data->formats() : QStringList{};
}

} // namespace corvane::testing
