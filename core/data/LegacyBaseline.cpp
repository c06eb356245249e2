/*
 * Keeps a record of the legacy entries as they were at one moment, with a SHA-256 fingerprint in
 * place of each value, so that later changes can be noticed. record builds the baseline from the
 * dictionary, encodes it as JSON and writes it to the data folder; load reads it back through
 * decode, which checks the shape before filling the entries. A missing file loads as nothing,
 * while a malformed one throws UnreadableDataFileError.
 */
#include "data/LegacyBaseline.h"

#include "storage/CorruptFile.h"
#include "storage/FileStorage.h"
#include "storage/JSONText.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace corvane {

namespace {

QString wrongShape() {
    return QCoreApplication::translate("LegacyBaseline", "基准文件的内容不完整。");
}

} // namespace

// The time is cut to whole seconds because encode writes no fractions; otherwise a baseline would
// differ from its own reloaded copy.
LegacyBaseline::LegacyBaseline(const LegacyDictionary& legacy, const QDateTime& recordedAt)
    : recordedAt(QDateTime::fromSecsSinceEpoch(recordedAt.toSecsSinceEpoch(), Qt::UTC)) {
    for (auto it = legacy.cbegin(); it != legacy.cend(); ++it)
        entries.insert(it.key(), fingerprint(it.value()));
}

// The fixed prefix is part of the hashed bytes, so changing it would make every stored fingerprint
// differ from a newly computed one. The result is 64 lowercase hex digits.
QString LegacyBaseline::fingerprint(const QString& url) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView("cv-legacy-v1\n"));
    hash.addData(url.toUtf8());
    return QString::fromLatin1(hash.result().toHex());
}

std::optional<LegacyBaseline> LegacyBaseline::load(const QString& directory) {
    const QString path = QDir(directory).filePath(QLatin1String(fileName));
    const std::optional<QByteArray> bytes = FileStorage::readExisting(path);
    if (!bytes)
        return std::nullopt;
    return decode(*bytes, path);
}

LegacyBaseline LegacyBaseline::decode(const QByteArray& bytes, const QString& path) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw UnreadableDataFileError(path, parseError.errorString());
    // For JSON that is not an object this is an empty object, so the lookups below give undefined
    // values and the shape check rejects them.
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QLatin1String("version"));
    const QJsonValue source = object.value(QLatin1String("source"));
    const std::optional<QDateTime> recordedAt = JSONText::date(object.value(QLatin1String("recordedAt")));
    const QJsonValue entries = object.value(QLatin1String("entries"));
    // JSON numbers arrive as doubles, so a version of 1.5 is caught here as a wrong shape, while a
    // whole number other than currentVersion goes on to the next check.
    if (!document.isObject() || !version.isDouble() || std::trunc(version.toDouble()) != version.toDouble() ||
        !source.isString() || !recordedAt || !entries.isObject())
        throw UnreadableDataFileError(path, wrongShape());
    if (version.toDouble() != double(currentVersion) || source.toString() != QLatin1String(LegacyData::secretsFileName))
        throw UnreadableDataFileError(path, fileReadCorruptReason());

    LegacyBaseline baseline;
    baseline.recordedAt = *recordedAt;
    const QJsonObject map = entries.toObject();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!it.value().isString())
            throw UnreadableDataFileError(path, wrongShape());
        baseline.entries.insert(it.key(), it.value().toString());
    }
    return baseline;
}

QByteArray LegacyBaseline::encode() const {
    // Written by hand: the entries can number in the thousands, and building a QJsonObject
    // key by key costs quadratic time.
    QByteArray out = "{\n  \"entries\" : {";
    bool first = true;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        out += first ? "\n    " : ",\n    ";
        first = false;
        JSONText::appendString(out, it.key());
        out += " : ";
        JSONText::appendString(out, it.value());
    }
    // With no entries the loop never clears first, and a blank line is written between the braces
    // instead.
    out += first ? "\n\n  },\n" : "\n  },\n";
    out += "  \"recordedAt\" : ";
    // The Z in the pattern is literal text, so the time must be converted to UTC first.
    JSONText::appendString(out, recordedAt.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")));
    out += ",\n  \"source\" : ";
    JSONText::appendString(out, source);
    out += ",\n  \"version\" : " + QByteArray::number(qint64(version)) + "\n}";
    return out;
}

// Replaces any earlier baseline. The trial load matters only for whether it throws: a missing or
// readable file is simply written over, an unreadable one is first moved to a kept copy. Errors
// other than UnreadableDataFileError pass to the caller before anything is written.
void LegacyBaseline::record(const LegacyDictionary& legacy, const QString& directory) {
    const QString path = QDir(directory).filePath(QLatin1String(fileName));
    bool unreadable = false;
    try {
        load(directory);
    } catch (const UnreadableDataFileError&) {
        unreadable = true;
    }
    // Never overwrite a file we could not read: keep it for the user.
    if (unreadable)
        FileStorage::moveAside(path, FileStorage::keptCopy(path));
    FileStorage::writeProtected(LegacyBaseline(legacy, QDateTime::currentDateTimeUtc()).encode(), path);
}

} // namespace corvane
