#pragma once

#include "settings/Defaults.h"
#include "settings/Settings.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace corvane {

// The user's preferences in settings.json. Loaded once; every change is written back at once.
// Used on the main thread only.
class SettingsStore {
public:
    static constexpr const char* fileName = "settings.json";

    // Never fails: a missing or unreadable file gives all defaults.
    SettingsStore(const QString& directory, AppEnvironmentDefaults defaults);

    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The path of the settings file.
    const QString& fileURL() const { return m_fileURL; }
    const AppEnvironmentDefaults& defaults() const { return m_defaults; }
    // A file exists that could not be read as settings and has not been moved aside yet.
    bool unreadableFileInPlace() const { return m_unreadableFileInPlace; }
    const Settings& settings() const { return m_settings; }

    // Each getter answers the stored value or its default; each setter writes the whole record.
    bool httpServerAutoStart() const;
    void setHttpServerAutoStart(bool value);
    // Stored as given; the caller validates the range.
    int64_t httpServerPort() const;
    void setHttpServerPort(int64_t value);
    bool hotkeysEnabled() const;
    void setHotkeysEnabled(bool value);
    HotkeyModifiers hotkeyModifiers() const;
    void setHotkeyModifiers(HotkeyModifiers value);
    bool httpNoticeSuppressed() const;
    void setHttpNoticeSuppressed(bool value);
    bool automaticUpdateChecks() const;
    void setAutomaticUpdateChecks(bool value);
    // Empty when none is chosen; setting an empty one forgets it.
    QString syncFolder() const;
    void setSyncFolder(const QString& value);

    // The record in the file's bytes, or nothing when the top level is not a JSON object.
    // A missing, null or ill-typed field is absent; unknown keys are ignored.
    static std::optional<Settings> decode(const QByteArray& bytes);
    // The present fields only, sorted keys, indented.
    static QByteArray encode(const Settings& settings);

private:
    void save();

    QString m_fileURL;
    AppEnvironmentDefaults m_defaults;
    Settings m_settings;
    bool m_unreadableFileInPlace = false;
};

} // namespace corvane
