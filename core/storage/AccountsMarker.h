#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace corvane {

// "accounts-v2.json": the data directory's note that its accounts live in the keychain.
struct AccountsMarker {
    static constexpr const char* fileName = "accounts-v2.json";
    static constexpr int64_t currentFormatVersion = 2;

    int64_t formatVersion = currentFormatVersion;
    QString storage = QStringLiteral("keychain");
    QString service;
    // "accounts.json" or "cv.secrets" after a migration; absent for an adopted or new item.
    std::optional<QString> migratedFrom;
    // UTC, whole seconds.
    QDateTime migratedAt;

    AccountsMarker(QString service, std::optional<QString> migratedFrom, const QDateTime& migratedAt);

    // Nothing when the file does not exist. Throws UnreadableDataFileError, or
    // KeychainError::newerFormat for a marker of a newer format.
    static std::optional<AccountsMarker> load(const QString& directory);
    // Atomic, mode 0600. Throws FileError.
    void write(const QString& directory) const;

    // Pretty-printed, sorted keys, migratedAt as "2025-01-02T03:04:05Z".
    QByteArray encode() const;
    // The marker in a file's bytes; errors as load, naming path.
    static AccountsMarker decode(const QByteArray& bytes, const QString& path);

    bool operator==(const AccountsMarker&) const = default;
};

} // namespace corvane
