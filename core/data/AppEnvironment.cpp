#include "data/AppEnvironment.h"

#include "accounts/AccountStore.h"
#include "data/LegacyBaseline.h"
#include "settings/SettingsStore.h"
#include "storage/AccountsFile.h"
#include "storage/AccountsMarker.h"
#include "storage/FileStorage.h"
#include "storage/LoginKeychain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

bool exists(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Whether anyone besides this user belongs to a group: a member named in the group, or an account whose primary
// group it is. Debian's user-private group (the user's own, umask 002) has nobody else. An unknown group might
// hold anyone.
bool groupHasOthers(gid_t group) {
    const uid_t me = ::geteuid();
    const struct passwd* self = ::getpwuid(me);
    const QByteArray myName = self ? QByteArray(self->pw_name) : QByteArray();
    const struct group* entry = ::getgrgid(group);
    if (!entry)
        return true;
    for (char** member = entry->gr_mem; *member; ++member) {
        if (myName != *member)
            return true;
    }
    // Read once at start, on the main thread: the non-reentrant enumeration is fine here.
    bool others = false;
    ::setpwent();
    while (const struct passwd* account = ::getpwent()) {
        if (account->pw_gid == group && account->pw_uid != me) {
            others = true;
            break;
        }
    }
    ::endpwent();
    return others;
}

// Another user who can write the folder (its owner, anyone through the other write bit, or another member of its
// group through the group write bit) can swap the data files under the program.
void requireOnlyOwnerWrites(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        throw FileError::fromErrno(path, errno);
    const bool ownedByAnother = info.st_uid != ::geteuid() && info.st_uid != 0;
    const bool othersWrite = (info.st_mode & S_IWOTH) != 0;
    const bool groupWrites = (info.st_mode & S_IWGRP) != 0 && groupHasOthers(info.st_gid);
    if (ownedByAnother || othersWrite || groupWrites)
        throw SharedDataDirectoryError(path);
}

// The program's own folder, a real folder of this user, is private whatever mode a copy or an umask gave it.
bool isOwnPrivateFolder(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid();
}

// ASCII digits with an optional sign, as a 64-bit integer.
std::optional<int64_t> decimalInteger(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong value = (text.startsWith(QLatin1Char('+')) ? text.mid(1) : text).toLongLong(&ok);
    return ok ? std::optional<int64_t>(value) : std::nullopt;
}

const QVariant* valueOfType(const QVariantMap& info, const char* key, std::initializer_list<int> types) {
    const auto found = info.constFind(QLatin1String(key));
    if (found == info.cend())
        return nullptr;
    for (int type : types) {
        if (found->typeId() == type)
            return &*found;
    }
    return nullptr;
}

std::optional<QString> nonEmptyText(const QVariantMap& info, const char* key) {
    const QVariant* value = valueOfType(info, key, {QMetaType::QString});
    if (!value || value->toString().isEmpty())
        return std::nullopt;
    return value->toString();
}

} // namespace

AppEnvironment AppEnvironment::fromBundle(const AppBundle& bundle) {
    return fromBundleInfo(bundle.info, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

AppEnvironment AppEnvironment::fromBundleInfo(const QVariantMap& info, const QString& applicationSupport) {
    const QDir support(applicationSupport);
    AppEnvironment environment(
        support.filePath(nonEmptyText(info, "CVDataDirectoryName").value_or(QLatin1String(defaultDataDirectoryName))));
    if (const auto seed = nonEmptyText(info, "CVSeedDirectoryName"))
        environment.seedDirectory = support.filePath(*seed);
    if (const QVariant* port = valueOfType(info, "CVDefaultHTTPPort", {QMetaType::LongLong, QMetaType::Double}))
        environment.defaults.httpPort = port->toLongLong();
    if (const QVariant* enabled =
            valueOfType(info, "CVHotkeysEnabledByDefault", {QMetaType::Bool, QMetaType::LongLong}))
        environment.defaults.hotkeysEnabled = enabled->toBool();
    environment.keychainService = nonEmptyText(info, "CVKeychainService");
    return environment;
}

QString AppEnvironment::filePath(const char* name) const {
    return QDir(dataDirectory).filePath(QLatin1String(name));
}

std::shared_ptr<SecretItems> AppEnvironment::items() const {
    if (secretItems)
        return secretItems;
    return std::make_shared<LoginKeychain>(keychainService.value_or(QString()));
}

namespace {

// Symbolic links and "..", resolved as far as the folder exists.
QString canonicalDirectory(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

} // namespace

KeychainAccountStorage AppEnvironment::keychainStorage() const {
    const QString directory = canonicalDirectory(dataDirectory);
    const bool own = defaultDataDirectory.isEmpty() || directory == canonicalDirectory(defaultDataDirectory);
    return KeychainAccountStorage(items(), keychainService.value_or(QString()), dataDirectory,
                                  own ? QString() : directory);
}

QString SharedDataDirectoryError::description() const {
    return tr("其他用户也能修改数据文件夹 %1 里的文件，Corvane 不会使用它，也不会改动它的权限。请换一个只有你能写入的"
              "文件夹，或者先收回其他用户的写入权限。")
        .arg(QDir::toNativeSeparators(m_path));
}

void AppEnvironment::prepareDataDirectory() const {
    // A folder made here, or the program's own, is private. Any other folder (--data-dir) may be shared on
    // purpose, a setgid folder with its group say: it keeps its mode, and is refused when other users can write it.
    if (!FileStorage::makeDirectory(dataDirectory)) {
        if (dataDirectory == defaultDataDirectory && isOwnPrivateFolder(dataDirectory))
            FileStorage::setMode(dataDirectory, 0700);
        else
            requireOnlyOwnerWrites(dataDirectory);
    }
    const std::optional<AccountsMarker> marker = AccountsMarker::load(dataDirectory);
    if (seedDirectory && !marker && !exists(filePath(AccountsFile::fileName)) &&
        !exists(filePath(LegacyData::secretsFileName)))
        seed();
    for (const char* name : {LegacyData::secretsFileName, LegacyData::configFileName}) {
        if (exists(filePath(name)))
            FileStorage::setMode(filePath(name), 0600);
    }
    FileStorage::removeLeftovers(dataDirectory,
                                 {QLatin1String(AccountsFile::fileName), QLatin1String(AccountsMarker::fileName),
                                  QLatin1String(SettingsStore::fileName), QLatin1String(LegacyBaseline::fileName)});

    if (keychainService) {
        if (!marker && migrateToKeychain())
            return;
    } else {
        // Data of a build that keeps accounts in the keychain: an older build must not run on it.
        if (marker)
            throw KeychainError::newerFormat(marker->formatVersion);
        if (migrateToAccountsFile())
            return;
    }

    if (!exists(filePath(LegacyData::secretsFileName)))
        return;
    try {
        if (LegacyBaseline::load(dataDirectory))
            return;
    } catch (const Error&) {
        // An unreadable baseline is replaced (and kept aside) below.
    }
    try {
        LegacyBaseline::record(LegacyData::readDictionary(filePath(LegacyData::secretsFileName)), dataDirectory);
    } catch (const Error&) {
        // The baseline only serves to notice later changes; it never blocks the start.
    }
}

void AppEnvironment::seed() const {
    const QDir seed(*seedDirectory);
    for (const char* name : {LegacyData::secretsFileName, LegacyData::configFileName}) {
        const QString source = seed.filePath(QLatin1String(name));
        const QString destination = filePath(name);
        // A file already in the data directory is the user's; seeding never replaces it.
        if (!QFileInfo::exists(source) || exists(destination))
            continue;
        QFile file(source);
        if (!file.copy(destination))
            throw FileError(destination, file.errorString());
    }
}

bool AppEnvironment::migrateToKeychain() const {
    KeychainAccountStorage storage = keychainStorage();
    if (exists(filePath(AccountsFile::fileName))) {
        const QList<Account> accounts = AccountsFile(filePath(AccountsFile::fileName)).load();
        // An item without marker is a list already in use (the marker's write was lost, or the file
        // is an old copy): it is taken over, never replaced by the file.
        if (!storage.adoptExistingItem())
            storage.migrate(accounts, QLatin1String(AccountsFile::fileName));
        return false;
    }
    if (const std::optional<LegacyDictionary> secrets = readLegacySecrets()) {
        storage.migrate(LegacyData::accounts(*secrets), QLatin1String(LegacyData::secretsFileName));
        finishLegacyMigration(*secrets);
        return true;
    }
    storage.adoptExistingItem();
    return false;
}

bool AppEnvironment::migrateToAccountsFile() const {
    if (exists(filePath(AccountsFile::fileName))) {
        AccountsFile(filePath(AccountsFile::fileName)).load();
        return false;
    }
    const std::optional<LegacyDictionary> secrets = readLegacySecrets();
    if (!secrets)
        return false;
    AccountsFile::openStore(dataDirectory)->replaceAll(LegacyData::accounts(*secrets));
    finishLegacyMigration(*secrets);
    return true;
}

std::optional<LegacyDictionary> AppEnvironment::readLegacySecrets() const {
    if (!exists(filePath(LegacyData::secretsFileName)))
        return std::nullopt;
    return LegacyData::readDictionary(filePath(LegacyData::secretsFileName));
}

void AppEnvironment::finishLegacyMigration(const LegacyDictionary& secrets) const {
    try {
        LegacyBaseline::record(secrets, dataDirectory);
    } catch (const Error&) {
        // Only change detection needs it; the migration itself succeeded.
    }
    if (exists(filePath(SettingsStore::fileName)))
        return;
    LegacyDictionary config;
    try {
        if (exists(filePath(LegacyData::configFileName)))
            config = LegacyData::readDictionary(filePath(LegacyData::configFileName));
    } catch (const Error&) {
        config.clear();
    }
    SettingsStore settings(dataDirectory, defaults);
    const auto autoStart = config.constFind(QStringLiteral("http_server_auto_start"));
    settings.setHttpServerAutoStart(autoStart == config.cend() || *autoStart == QLatin1String("true"));
    // A build seeded from another copy's files keeps its own default port.
    if (!seedDirectory) {
        // Only a port that can be listened on: 0 would mean any port, larger values do not exist.
        const auto port = decimalInteger(config.value(QStringLiteral("http_server_port")));
        if (port && *port >= 1 && *port <= 65535)
            settings.setHttpServerPort(*port);
    }
}

std::unique_ptr<AccountStore> AppEnvironment::openAccountStore() const {
    if (keychainService)
        return std::make_unique<AccountStore>(std::make_unique<KeychainAccountStorage>(keychainStorage()));
    if (const std::optional<AccountsMarker> marker = AccountsMarker::load(dataDirectory))
        throw KeychainError::newerFormat(marker->formatVersion);
    return AccountsFile::openStore(dataDirectory);
}

std::optional<QString> AppEnvironment::remigrationSource() const {
    if (!keychainService)
        return std::nullopt;
    for (const char* name : {AccountsFile::fileName, LegacyData::secretsFileName}) {
        if (exists(filePath(name)))
            return QString::fromLatin1(name);
    }
    return std::nullopt;
}

void AppEnvironment::remigrate() const {
    const std::optional<QString> source = remigrationSource();
    if (!source)
        return;
    KeychainAccountStorage storage = keychainStorage();
    // Existing keychain data is never overwritten here.
    if (storage.hasItem())
        return;
    if (*source == QLatin1String(AccountsFile::fileName)) {
        storage.migrate(AccountsFile(filePath(AccountsFile::fileName)).load(), *source);
        return;
    }
    const std::optional<LegacyDictionary> secrets = readLegacySecrets();
    if (!secrets)
        return;
    storage.migrate(LegacyData::accounts(*secrets), *source);
    try {
        LegacyBaseline::record(*secrets, dataDirectory);
    } catch (const Error&) {
        // As after every migration: the baseline never blocks.
    }
}

void AppEnvironment::startWithNoAccounts() const {
    if (!keychainService)
        return;
    KeychainAccountStorage storage = keychainStorage();
    if (storage.hasItem())
        return;
    storage.save({});
    AccountsMarker(*keychainService, std::nullopt, QDateTime::currentDateTimeUtc()).write(dataDirectory);
}

} // namespace corvane
