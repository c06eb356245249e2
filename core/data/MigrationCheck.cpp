/*
 * Opens the account data once and works out, by comparing what was on disk before with what the
 * store holds afterwards, whether a migration took place and whether it lost anything. run drives
 * it: it first notes whether accounts were already in place, then prepares the directory and opens
 * the store, and only then lets settleStatus choose a status from both observations. That status
 * decides whether source names are compared with the store, while the other comparisons run
 * regardless of it. report turns the finished result into key=value lines and reads nothing from
 * disk.
 */
#include "data/MigrationCheck.h"

#include "accounts/AccountStore.h"
#include "data/AppEnvironment.h"
#include "data/LegacyChanges.h"
#include "data/LegacyData.h"
#include "storage/AccountsFile.h"
#include "storage/AccountsMarker.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace corvane {

namespace {

bool exists(const QString& path) {
    const QFileInfo info(path);
    // QFileInfo::exists follows links and is false for one whose target is gone; the second test
    // counts such a link as present too.
    return info.exists() || info.isSymLink();
}

// A report value never spans lines: every line-break character becomes a space.
QString singleLine(QString text) {
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        // The range covers line feed, vertical tab, form feed and carriage return. Each character
        // is replaced on its own, so "a\r\nb" becomes "a", two spaces and "b".
        if ((u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029)
            c = QLatin1Char(' ');
    }
    return text;
}

QHash<QString, QString> urlsByName(const QList<Account>& accounts) {
    QHash<QString, QString> map;
    map.reserve(accounts.size());
    for (const Account& account : accounts)
        map.insert(account.name, account.url); // keeps the first of a repeated name
    return map;
}

// Whether this build's accounts were in place already: its marker for the keychain, its file otherwise.
bool accountsInPlace(const AppEnvironment& environment) {
    // A file build goes by presence alone; the file's content is not read here.
    if (!environment.keychainService)
        return exists(environment.filePath(AccountsFile::fileName));
    try {
        return AccountsMarker::load(environment.dataDirectory).has_value();
    } catch (const Error&) {
        // An unreadable marker counts as not in place. settleStatus loads the marker again without
        // catching, so an error that persists still ends run.
        return false;
    }
}

// The source's names whose URL the store lacks or holds differently, in code point order.
QStringList namesStoredDifferently(const QHash<QString, QString>& sourceURLs, const QList<Account>& accounts) {
    QStringList names;
    const QHash<QString, QString> storeMap = urlsByName(accounts);
    // One direction only: an account that just the store holds is not a difference. With A=u1 and
    // B=u2 in the source and A=u1, B=u3 and C=u4 in the store, the result is B alone.
    for (auto it = sourceURLs.cbegin(); it != sourceURLs.cend(); ++it) {
        const auto stored = storeMap.constFind(it.key());
        if (stored == storeMap.cend() || *stored != it.value())
            names.append(it.key());
    }
    // QHash iterates in no fixed order, so sorting makes the result repeatable. Plain QString
    // comparison goes by UTF-16 unit and would put U+1F600 (D83D DE00) before U+FF21; by code
    // point it comes after.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    return names;
}

// The accounts file's names whose URL no stored account holds; none when the file cannot be read.
QStringList namesOnlyInFile(const QString& accountsPath, const QList<Account>& accounts) {
    try {
        // Matched by URL rather than name, so an account renamed in the store is not listed. Names
        // keep the order of the file.
        QSet<QString> storedURLs;
        for (const Account& account : accounts)
            storedURLs.insert(account.url);
        QStringList names;
        for (const Account& account : AccountsFile(accountsPath).load()) {
            if (!storedURLs.contains(account.url))
                names.append(account.name);
        }
        return names;
    } catch (const Error&) {
        return {};
    }
}

// Whether and from where the accounts were migrated, going by a keychain build's marker or by the files a file
// build finds.
void settleStatus(MigrationCheck& check, const AppEnvironment& environment, bool alreadyInPlace, bool hasLegacy) {
    using Status = MigrationCheck::Status;
    if (environment.keychainService) {
        const std::optional<AccountsMarker> marker = AccountsMarker::load(environment.dataDirectory);
        // Taken from the marker even when the accounts were in place before, so an alreadyMigrated
        // result can still name a source.
        check.source = marker ? marker->migratedFrom : std::nullopt;
        if (alreadyInPlace)
            check.status = Status::alreadyMigrated;
        else if (!marker)
            check.status = Status::noData;
        else
            check.status = marker->migratedFrom ? Status::migrated : Status::alreadyMigrated;
        // A marker that appeared during this run without naming a source means existing accounts
        // were taken over, which is why the status above is alreadyMigrated and not migrated.
        check.adoptedItem = !alreadyInPlace && marker && !marker->migratedFrom;
    } else if (alreadyInPlace) {
        check.status = Status::alreadyMigrated;
    } else if (hasLegacy) {
        check.status = Status::migrated;
        check.source = QString::fromLatin1(LegacyData::secretsFileName);
    } else {
        check.status = Status::noData;
    }
}

} // namespace

QString MigrationCheck::rawValue(Status status) {
    switch (status) {
    case Status::migrated:
        return QStringLiteral("migrated");
    case Status::alreadyMigrated:
        return QStringLiteral("already-migrated");
    case Status::noData:
        return QStringLiteral("no-data");
    }
    // Reached only by a value outside the enumerators; without a default label the compiler can
    // warn when a new one is not handled.
    return {};
}

QString MigrationCheck::rawValue(Storage storage) {
    return storage == Storage::keychain ? QStringLiteral("keychain") : QStringLiteral("file");
}

MigrationCheck MigrationCheck::run(const AppEnvironment& environment) {
    const bool keychainBuild = environment.keychainService.has_value();
    const QString accountsPath = environment.filePath(AccountsFile::fileName);
    // Looked at before the store is opened, which may migrate.
    const bool alreadyInPlace = accountsInPlace(environment);

    environment.prepareDataDirectory();
    const QList<Account> accounts = environment.openAccountStore()->accounts();

    MigrationCheck check;
    std::optional<LegacyDictionary> legacy;
    // A file with no entries gives a count of 0 and still counts as legacy data for settleStatus;
    // only a missing file leaves the count absent.
    if (exists(environment.filePath(LegacyData::secretsFileName))) {
        legacy = LegacyData::readDictionary(environment.filePath(LegacyData::secretsFileName));
        check.legacyCount = legacy->size();
    }
    settleStatus(check, environment, alreadyInPlace, legacy.has_value());

    if (check.status == Status::migrated) {
        QHash<QString, QString> sourceURLs;
        if (check.source == QLatin1String(AccountsFile::fileName)) {
            // Unlike in namesOnlyInFile, a load error is not caught here: without the source there
            // is nothing to compare, so it leaves run.
            sourceURLs = urlsByName(AccountsFile(accountsPath).load());
        } else if (legacy) {
            for (auto it = legacy->cbegin(); it != legacy->cend(); ++it)
                sourceURLs.insert(it.key(), it.value());
        }
        check.mismatchedNames = namesStoredDifferently(sourceURLs, accounts);
    }
    if (keychainBuild && exists(accountsPath))
        check.fileOnlyNames = namesOnlyInFile(accountsPath, accounts);

    if (const std::optional<LegacyChanges> changes = LegacyChanges::detect(environment.dataDirectory, accounts)) {
        check.legacyChanges = changes->summary();
        check.legacyImportCount = changes->imports.size();
    }
    check.accountCount = accounts.size();
    check.storage = keychainBuild ? Storage::keychain : Storage::file;
    return check;
}

QString MigrationCheck::report() const {
    // These seven lines are present in every report, in this order; the ones appended below appear
    // only when there is something to tell.
    QStringList lines{
        QStringLiteral("status=") + rawValue(status),
        QStringLiteral("legacy_count=") + (legacyCount ? QString::number(*legacyCount) : QStringLiteral("none")),
        QStringLiteral("account_count=") + QString::number(accountCount),
        QStringLiteral("consistent=") + (isConsistent() ? QStringLiteral("true") : QStringLiteral("false")),
        QStringLiteral("legacy_imports=") + QString::number(legacyImportCount),
        QStringLiteral("storage=") + rawValue(storage),
        QStringLiteral("source=") + source.value_or(QStringLiteral("none")),
    };
    if (adoptedItem)
        lines.append(QStringLiteral("adopted_item=true"));
    for (const QString& name : mismatchedNames)
        lines.append(QStringLiteral("mismatch=") + singleLine(name));
    for (const QString& change : legacyChanges)
        lines.append(QStringLiteral("legacy_change=") + singleLine(change));
    for (const QString& name : fileOnlyNames)
        lines.append(QStringLiteral("file_only=") + singleLine(name));
    return lines.join(QLatin1Char('\n'));
}

} // namespace corvane
