#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace corvane {

struct AppEnvironment;

// The result of preparing and opening the data once, as the headless data check reports it.
struct MigrationCheck {
    enum class Status { migrated, alreadyMigrated, noData };
    enum class Storage { file, keychain };

    Status status = Status::noData;
    std::optional<int64_t> legacyCount; // entries of "cv.secrets"; absent without the file
    int64_t accountCount = 0;
    QStringList mismatchedNames; // source names whose URL the store lacks or holds differently
    QStringList legacyChanges;   // summary lines of changes to "cv.secrets" since its baseline
    int64_t legacyImportCount = 0;
    Storage storage = Storage::file;
    std::optional<QString> source; // "accounts.json" or "cv.secrets" after a migration
    QStringList fileOnlyNames;     // keychain builds: accounts.json names whose URL no account holds
    // Keychain builds: an item found without marker was taken over (never replaced by accounts.json).
    bool adoptedItem = false;

    static QString rawValue(Status status);
    static QString rawValue(Storage storage);

    // Prepares and opens the data exactly as a start does, then compares. Throws what
    // preparing, opening or reading "cv.secrets" and the migration source throw.
    static MigrationCheck run(const AppEnvironment& environment);

    // False only when a migration left names behind.
    bool isConsistent() const { return status != Status::migrated || mismatchedNames.isEmpty(); }
    // "status=…" to the last "file_only=…" line, joined by line feeds, without a final one.
    QString report() const;
};

} // namespace corvane
