/*
 * Holds the preferences in memory and mirrors them to a JSON file. The constructor reads the file
 * through decode; after that the getters answer from m_settings alone, so a later edit of the file
 * by another program goes unnoticed and is overwritten by the next successful save. Each setter
 * changes one field and calls save, which encodes the whole record. The constructor also sets
 * m_unreadableFileInPlace, which makes save move a file that gave no settings aside before it
 * writes a new one.
 */
#include "settings/SettingsStore.h"

#include "storage/FileStorage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace corvane {

namespace {

// decode and encode share these keys. Renaming one makes a value stored under the old name read as
// absent, and the next save drops it from the file.
const QString kHttpServerAutoStart = QStringLiteral("httpServerAutoStart");
const QString kHttpServerPort = QStringLiteral("httpServerPort");
const QString kHotkeysEnabled = QStringLiteral("hotkeysEnabled");
const QString kHotkeyModifiers = QStringLiteral("hotkeyModifiers");
const QString kHttpNoticeSuppressed = QStringLiteral("httpNoticeSuppressed");
const QString kAutomaticUpdateChecks = QStringLiteral("automaticUpdateChecks");
const QString kSyncFolder = QStringLiteral("syncFolder");

// Only a JSON true or false counts; 1 or "true" gives nothing, and the getter then answers its
// default.
std::optional<bool> boolField(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

// JSON numbers arrive as doubles. Only a whole number that fits into 64 bits is a port; 8080.5 or 1e30
// count as the wrong type, like a string would, so that no rounding or clamping invents a port.
std::optional<int64_t> integerField(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isDouble()) {
        return std::nullopt;
    }
    // toInteger answers its default for anything that is not a whole qint64; two defaults tell that apart.
    const qint64 first = value.toInteger(0);
    // For 8080 both calls answer 8080. For 8080.5 they answer 0 and 1, so the field is absent. A
    // stored 0 answers 0 twice and is kept.
    if (first != value.toInteger(1)) {
        return std::nullopt;
    }
    return first;
}

// A string that names no known combination ends up like a missing field.
std::optional<HotkeyModifiers> modifiersField(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    return value.isString() ? hotkeyModifiersFromRawValue(value.toString()) : std::nullopt;
}

} // namespace

SettingsStore::SettingsStore(const QString& directory, AppEnvironmentDefaults defaults)
    : m_fileURL(QDir(directory).filePath(QString::fromLatin1(fileName))), m_defaults(defaults) {
    QFile file(m_fileURL);
    std::optional<Settings> loaded;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        // readAll has no failure result of its own, so an error in mid-read shows only here; bytes
        // cut short by one are not decoded.
        if (file.error() == QFileDevice::NoError) {
            loaded = decode(bytes);
        }
    }
    if (loaded) {
        m_settings = *loaded;
        m_unreadableFileInPlace = false;
    } else {
        // A missing file leaves the flag false, and the first save simply writes. A file that
        // exists but could not be opened, read or decoded sets it.
        m_unreadableFileInPlace = QFileInfo::exists(m_fileURL);
    }
}

bool SettingsStore::httpServerAutoStart() const {
    return m_settings.httpServerAutoStart.value_or(false);
}

void SettingsStore::setHttpServerAutoStart(bool value) {
    m_settings.httpServerAutoStart = value;
    save();
}

int64_t SettingsStore::httpServerPort() const {
    // The default is never copied into m_settings, so until a port is set, the answer follows the
    // defaults passed in at each start.
    return m_settings.httpServerPort.value_or(m_defaults.httpPort);
}

void SettingsStore::setHttpServerPort(int64_t value) {
    m_settings.httpServerPort = value;
    save();
}

bool SettingsStore::hotkeysEnabled() const {
    return m_settings.hotkeysEnabled.value_or(m_defaults.hotkeysEnabled);
}

void SettingsStore::setHotkeysEnabled(bool value) {
    m_settings.hotkeysEnabled = value;
    save();
}

HotkeyModifiers SettingsStore::hotkeyModifiers() const {
    return m_settings.hotkeyModifiers.value_or(HotkeyModifiers::controlOptionCommand);
}

void SettingsStore::setHotkeyModifiers(HotkeyModifiers value) {
    m_settings.hotkeyModifiers = value;
    save();
}

bool SettingsStore::httpNoticeSuppressed() const {
    return m_settings.httpNoticeSuppressed.value_or(false);
}

void SettingsStore::setHttpNoticeSuppressed(bool value) {
    m_settings.httpNoticeSuppressed = value;
    save();
}

bool SettingsStore::automaticUpdateChecks() const {
    return m_settings.automaticUpdateChecks.value_or(false);
}

void SettingsStore::setAutomaticUpdateChecks(bool value) {
    m_settings.automaticUpdateChecks = value;
    save();
}

QString SettingsStore::syncFolder() const {
    return m_settings.syncFolder.value_or(QString());
}

void SettingsStore::setSyncFolder(const QString& value) {
    // An empty string becomes an absent field, which encode leaves out of the file.
    m_settings.syncFolder = value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    save();
}

std::optional<Settings> SettingsStore::decode(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // A file of zero bytes is a parse error too, so it counts as unreadable and not as a record
    // without fields.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    Settings settings;
    // Each field is judged alone: a wrong type loses that field and leaves the others intact. As
    // encode writes known fields only, an ill-typed value or unknown key is gone from the file
    // after the next save.
    settings.httpServerAutoStart = boolField(object, kHttpServerAutoStart);
    settings.httpServerPort = integerField(object, kHttpServerPort);
    settings.hotkeysEnabled = boolField(object, kHotkeysEnabled);
    settings.hotkeyModifiers = modifiersField(object, kHotkeyModifiers);
    settings.httpNoticeSuppressed = boolField(object, kHttpNoticeSuppressed);
    settings.automaticUpdateChecks = boolField(object, kAutomaticUpdateChecks);
    if (const QJsonValue folder = object.value(kSyncFolder); folder.isString() && !folder.toString().isEmpty()) {
        settings.syncFolder = folder.toString();
    }
    return settings;
}

QByteArray SettingsStore::encode(const Settings& settings) {
    // QJsonObject keeps its keys sorted, so the file lists them in order without further work.
    QJsonObject object;
    if (settings.httpServerAutoStart) {
        object.insert(kHttpServerAutoStart, *settings.httpServerAutoStart);
    }
    if (settings.httpServerPort) {
        // int64_t can be long where qint64 is long long; the cast selects QJsonValue's integer
        // constructor, where a plain long would be ambiguous.
        object.insert(kHttpServerPort, qint64(*settings.httpServerPort));
    }
    if (settings.hotkeysEnabled) {
        object.insert(kHotkeysEnabled, *settings.hotkeysEnabled);
    }
    if (settings.hotkeyModifiers) {
        object.insert(kHotkeyModifiers, rawValue(*settings.hotkeyModifiers));
    }
    if (settings.httpNoticeSuppressed) {
        object.insert(kHttpNoticeSuppressed, *settings.httpNoticeSuppressed);
    }
    if (settings.automaticUpdateChecks) {
        object.insert(kAutomaticUpdateChecks, *settings.automaticUpdateChecks);
    }
    if (settings.syncFolder) {
        object.insert(kSyncFolder, *settings.syncFolder);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

void SettingsStore::save() {
    if (m_unreadableFileInPlace) {
        // The user's unreadable file is never overwritten: it goes aside first. A kept copy of the same second
        // is never replaced either, so then everything stays as it is until the next change.
        try {
            FileStorage::moveAside(m_fileURL, FileStorage::keptCopy(m_fileURL));
        } catch (const FileError&) {
            // The flag stays set and the change stays in m_settings, so the next setter tries both
            // the move and the write again.
            return;
        }
        // Cleared before the write, because the old file has already left this path. If the write
        // then fails, the next save must not try to move a file that is no longer there.
        m_unreadableFileInPlace = false;
    }
    try {
        FileStorage::writeProtected(encode(m_settings), m_fileURL);
    } catch (const Error&) {
        // The new value stays in effect for this run; there is no one to tell.
    }
}

} // namespace corvane
