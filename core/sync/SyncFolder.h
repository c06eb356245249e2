#pragma once

#include "Error.h"
#include "sync/SyncRecord.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace corvane {

class SyncError : public Error {
    Q_DECLARE_TR_FUNCTIONS(SyncError)
public:
    enum class Kind {
        noFolder,          // none chosen yet
        folderMissing,     // the folder is not there (an unmounted disk, a deleted folder)
        notSetUp,          // no folder.json yet
        damagedFolderFile, // folder.json cannot be used (detail: why, when known)
        settingsMissing,   // no folder.json, but other computers' files: it is on its way, or lost
        newerFormat,       // folder.json or a computer's file from a newer Corvane
        wrongPassword,
        passwordTooShort,
        // A computer's file that is skipped:
        wrongKeyOrDamaged,
        notASyncFile,
        foreignFile, // sealed for another name than the file has
        unreadable,
        futureStamp,    // a change stamped far ahead of this computer's clock (detail: the computer)
        counterTooLarge // a stamp's counter near the end of what a reader takes (detail: the computer)
    };

    SyncError(Kind kind, QString detail = {}) : m_kind(kind), m_detail(std::move(detail)) {}

    Kind kind() const { return m_kind; }
    // The folder, the reason of unreadable or damagedFolderFile, or the computer of a stamp.
    const QString& detail() const { return m_detail; }
    QString description() const override;

private:
    Kind m_kind;
    QString m_detail;
};

// The folder the sync engine replicates: "folder.json" with the key derivation parameters, written
// once, and one sealed "{device}.cvsync" per computer that only that computer writes.
class SyncFolder {
public:
    static constexpr const char* folderFileName = "folder.json";
    static constexpr const char* fileExtension = "cvsync";
    static constexpr int64_t version = 1;
    static constexpr uint32_t iterations = 600000;
    static constexpr uint32_t minimumIterations = 100000;
    static constexpr uint32_t maximumIterations = 10000000;
    static constexpr int keyLength = 32;

    struct Parameters {
        QByteArray salt;
        uint32_t iterations = SyncFolder::iterations;
        QByteArray check; // proves a derived key right before anything is written with it
    };

    explicit SyncFolder(QString path) : m_path(std::move(path)) {}
    const QString& path() const { return m_path; }
    QString filePath(const QString& name) const;

    // Throws SyncError (folderMissing, notSetUp, damagedFolderFile, newerFormat).
    Parameters parameters() const;
    // Writes folder.json with a new salt, never replacing one that is there (then that one counts), nor
    // when other computers' files are there without one (settingsMissing).
    // Returns the key for the password. Throws SyncError, FileError or CryptoError.
    QByteArray create(const QString& password, uint32_t iterationCount = iterations) const;
    // The key for the password; throws SyncError (wrongPassword and the errors of parameters()) or CryptoError.
    QByteArray unlock(const QString& password) const;
    // Whether the key belongs to this folder's folder.json. Throws what parameters() throws.
    bool accepts(const QByteArray& key) const;

    // The device ids with a file here, sorted.
    QStringList devices() const;
    // The records in a computer's file. Throws SyncError (the file is skipped) or CryptoError.
    QList<SyncRecord> read(const QString& device, const QByteArray& key) const;
    // Replaces this computer's file atomically. Throws FileError or CryptoError.
    void write(const QString& device, const QList<SyncRecord>& records, const QByteArray& key) const;

    // The sealed bytes of a computer's file, and back; open throws SyncError.
    static QByteArray seal(const QString& device, const QList<SyncRecord>& records, const QByteArray& key);
    static QList<SyncRecord> open(const QString& device, const QByteArray& bytes, const QByteArray& key);

    static QByteArray checkFor(const QByteArray& key);
    static QString deviceFileName(const QString& device);

private:
    void requireFolder() const;

    QString m_path;
};

} // namespace corvane
