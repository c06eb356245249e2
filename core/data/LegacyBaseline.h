#pragma once

#include "data/LegacyData.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

namespace corvane {

// The snapshot of "cv.secrets" taken at migration: fingerprints of its URLs by name, never the URLs.
struct LegacyBaseline {
    static constexpr const char* fileName = "legacy-baseline.json";
    static constexpr int64_t currentVersion = 1;

    int64_t version = currentVersion;
    QString source = QString::fromLatin1(LegacyData::secretsFileName);
    // UTC, whole seconds.
    QDateTime recordedAt;
    QMap<QString, QString> entries; // name → fingerprint

    LegacyBaseline(const LegacyDictionary& legacy, const QDateTime& recordedAt);

    // SHA-256 of "cv-legacy-v1\n" followed by the URL text, as 64 lower-case hex digits.
    static QString fingerprint(const QString& url);

    // Nothing when the file does not exist. Throws UnreadableDataFileError.
    static std::optional<LegacyBaseline> load(const QString& directory);
    // Writes a baseline of legacy taken now; an unreadable one is first moved to its kept-copy
    // name. Throws FileError.
    static void record(const LegacyDictionary& legacy, const QString& directory);

    // Pretty-printed, sorted keys, recordedAt as "2025-01-02T03:04:05Z".
    QByteArray encode() const;
    // Throws UnreadableDataFileError naming path.
    static LegacyBaseline decode(const QByteArray& bytes, const QString& path);

    bool operator==(const LegacyBaseline&) const = default;

private:
    LegacyBaseline() = default;
};

} // namespace corvane
