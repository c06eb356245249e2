/*
 * Decides between a Chinese and an English interface and loads the matching translations. A
 * language list pinned in the user defaults outranks the system's list, and only the first entry
 * counts. install() keeps the choice in one process-wide flag that isChinese() reads, so until
 * install() has run isChinese() answers true.
 */
#include "Language.h"

#include "data/LegacyPreferences.h"
#include "settings/UserDefaults.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace corvane::Language {

namespace {
bool chineseInterface = true;
}

bool prefersChinese(const QStringList& systemLanguages, const std::optional<QStringList>& pinned) {
    // An empty pinned list counts as no pin. With the system languages de, zh-CN and a pin of
    // zh-Hans the answer is true; without the pin, de comes first and the answer is false.
    const QStringList& languages = pinned && !pinned->isEmpty() ? *pinned : systemLanguages;
    return !languages.isEmpty() && languages.first().startsWith(QLatin1String("zh"));
}

std::optional<QStringList> pinned(const QString& bundleIdentifier) {
    return pinned(UserDefaults::inConfigHome(), bundleIdentifier);
}

std::optional<QStringList> pinned(const UserDefaults& defaults, const QString& bundleIdentifier) {
    if (bundleIdentifier.isEmpty())
        return std::nullopt;
    const auto domain = defaults.persistentDomain(bundleIdentifier);
    if (!domain)
        return std::nullopt;
    const QVariant value = domain->value(QLatin1String(LegacyPreferences::languagesKey));
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
        return std::nullopt;
    QStringList languages;
    for (const QVariant& entry : value.toList()) {
        // One entry that is not a string rejects the whole list rather than just that entry.
        if (entry.typeId() != QMetaType::QString)
            return std::nullopt;
        languages.append(entry.toString());
    }
    return languages.isEmpty() ? std::nullopt : std::optional(languages);
}

void install(QCoreApplication& application, bool chinese) {
    chineseInterface = chinese;
    // The application owns the translator, so it outlives this call. When loading fails it is
    // simply not installed.
    auto* translator = new QTranslator(&application);
    if (chinese) {
        // Our source texts are Chinese; Qt's own (dialog buttons, its file errors) come from Qt's
        // translations, which Debian ships in qt6-translations-l10n.
        if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(translator);
        return;
    }
    if (translator->load(QStringLiteral(":/i18n/corvane_en.qm")))
        QCoreApplication::installTranslator(translator);
}

bool isChinese() {
    return chineseInterface;
}

} // namespace corvane::Language
