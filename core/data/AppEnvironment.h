#pragma once

#include "data/AppBundle.h"
#include "data/LegacyData.h"
#include "settings/Defaults.h"
#include "storage/KeychainAccountStorage.h"

#include <QCoreApplication>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace corvane {

class AccountStore;
class SecretItems;

// An existing data folder that other users can change: they could replace or plant data files.
// It is refused rather than changed, since it may be shared on purpose.
class SharedDataDirectoryError : public Error {
    Q_DECLARE_TR_FUNCTIONS(SharedDataDirectoryError)
public:
    explicit SharedDataDirectoryError(QString path) : m_path(std::move(path)) {}
    const QString& path() const { return m_path; }
    QString description() const override;

private:
    QString m_path;
};

// Where and how this copy of the program keeps its data, from the bundle's build settings.
struct AppEnvironment {
    using Defaults = AppEnvironmentDefaults;
    static constexpr int64_t defaultHTTPPort = 17304;
    static constexpr const char* defaultDataDirectoryName = "Corvane";

    QString dataDirectory;
    // The bundle's own data folder. Its keychain item is the plain "accounts"; any other folder (a
    // command's --data-dir) has items of its own, so it never touches the user's list.
    QString defaultDataDirectory;
    // First-use legacy files are copied from here; only ever read.
    std::optional<QString> seedDirectory;
    Defaults defaults;
    // With a service the accounts live in the secret store, otherwise in "accounts.json".
    std::optional<QString> keychainService;
    // Stands in for the login keychain of keychainService (tests, other stores).
    std::shared_ptr<SecretItems> secretItems;

    static constexpr Defaults standardDefaults() { return Defaults{defaultHTTPPort, true}; }

    explicit AppEnvironment(QString dataDirectory, std::optional<QString> seedDirectory = std::nullopt,
                            Defaults defaults = standardDefaults(),
                            std::optional<QString> keychainService = std::nullopt,
                            std::shared_ptr<SecretItems> secretItems = nullptr)
        : dataDirectory(dataDirectory), defaultDataDirectory(std::move(dataDirectory)),
          seedDirectory(std::move(seedDirectory)), defaults(defaults), keychainService(std::move(keychainService)),
          secretItems(std::move(secretItems)) {}

    // Application Support is $XDG_DATA_HOME. Never fails: missing or ill-typed keys take defaults.
    static AppEnvironment fromBundle(const AppBundle& bundle);
    static AppEnvironment fromBundleInfo(const QVariantMap& info, const QString& applicationSupport);

    // 2 when accounts are kept in the secret store, else 1.
    int dataFormat() const { return keychainService ? 2 : 1; }

    // Creates the directory private (an existing folder other than the default keeps its mode), seeds it, migrates
    // older data once and records the legacy baseline. Throws FileError, SharedDataDirectoryError,
    // UnreadableDataFileError or KeychainError.
    void prepareDataDirectory() const;
    // The store over the accounts file or the secret store. Throws UnreadableDataFileError or
    // KeychainError (newerFormat when a file build meets a keychain marker).
    std::unique_ptr<AccountStore> openAccountStore() const;

    // Recovery after the keychain item was lost: the file a migration can be repeated from.
    std::optional<QString> remigrationSource() const;
    // Migrates that file again unless an item exists. Throws UnreadableDataFileError or KeychainError.
    void remigrate() const;
    // Continues with an empty keychain list unless an item exists. Throws KeychainError or FileError.
    void startWithNoAccounts() const;

    KeychainAccountStorage keychainStorage() const;
    QString filePath(const char* name) const;

private:
    std::shared_ptr<SecretItems> items() const;
    bool migrateToKeychain() const;
    bool migrateToAccountsFile() const;
    std::optional<LegacyDictionary> readLegacySecrets() const;
    void finishLegacyMigration(const LegacyDictionary& secrets) const;
    void seed() const;
};

} // namespace corvane
