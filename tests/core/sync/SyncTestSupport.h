#pragma once

#include "accounts/AccountStore.h"
#include "storage/AccountsFile.h"
#include "sync/SyncEngine.h"
#include "sync/SyncFolder.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace corvane::testing {

// The lowest count a reader accepts keeps the tests fast.
inline constexpr uint32_t fastIterations = SyncFolder::minimumIterations;
inline const QString syncPassword = QStringLiteral("correct horse battery");
inline const QStringList secrets{QStringLiteral("JBSWY3DPEHPK3PXP"), QStringLiteral("GEZDGNBVGY3TQOJQ"),
                                 QStringLiteral("MFRGGZDFMZTWQ2LK")};

inline QString urlFor(const QString& name, int secret = 0) {
    return QStringLiteral("otpauth://totp/Acme:%1?secret=%2&issuer=Acme").arg(name, secrets[secret]);
}

// One computer: a data directory with its accounts file, and a wall clock that may run off.
struct Computer {
    QString directory;
    std::unique_ptr<AccountStore> store;
    int64_t offset = 0; // milliseconds ahead of the true time

    QUuid idOf(const QString& name) const {
        for (const Account& account : store->accounts()) {
            if (account.name == name)
                return account.id;
        }
        return {};
    }
    qsizetype indexOf(const QString& name) const {
        const QList<Account> list = store->accounts();
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list[i].name == name)
                return i;
        }
        return -1;
    }
};

// Several computers sharing one sync folder, at a true time the test moves on.
class SyncWorld {
public:
    QTemporaryDir root;
    int64_t now = 1'800'000'000'000;
    QByteArray key;

    QString folderPath() const { return root.filePath(QStringLiteral("folder")); }
    SyncFolder folder() const { return SyncFolder(folderPath()); }

    void setUp() {
        QVERIFY(root.isValid());
        QVERIFY(QDir().mkpath(folderPath()));
        key = folder().create(syncPassword, fastIterations);
    }

    Computer computer(const QString& name) const {
        const QString directory = root.filePath(name);
        QDir().mkpath(directory);
        return Computer{directory, AccountsFile::openStore(directory), 0};
    }

    SyncReport sync(Computer& computer) {
        SyncEngine engine(*computer.store, computer.directory, folder(), key,
                          [&computer, this] { return now + computer.offset; });
        return engine.mergeOnce();
    }
};

// "a b=1 c": the names in list order, each with the number of its secret when it is not the first.
inline QString describe(const QList<Account>& accounts) {
    QStringList parts;
    for (const Account& account : accounts) {
        QString part = account.name;
        for (int i = 1; i < secrets.size(); ++i) {
            if (account.url.contains(secrets[i]))
                part += QLatin1Char('=') + QString::number(i);
        }
        parts.append(part);
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace corvane::testing
