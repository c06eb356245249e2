/*
 * Checks how the language choice and the status item settings move from the preferences of an old
 * identifier to those of a new one. keys selects the candidates, carriedOver works out the new
 * preferences from plain maps, and carryOver does both with the JSON files behind UserDefaults.
 * The keys already dealt with are recorded in the new preferences themselves, so a later run skips
 * them. nullopt from carriedOver means that there is nothing to write.
 */
#include "data/LegacyPreferences.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace corvane;

namespace {

// Spelled out here because the name is part of the stored data: under another name, earlier
// records would no longer be found.
const QString done = QStringLiteral("CVLegacyPreferencesCarriedOver");
const QString languages = QStringLiteral("AppleLanguages");

} // namespace

class LegacyPreferencesTest : public QObject {
    Q_OBJECT

private slots:
    // The languages come first even when there are no legacy preferences. The status item keys
    // follow in sorted order; their prefix ends with a space, which is why NSStatusItemVisible is
    // left out.
    void candidatesAreLanguagesThenStatusItemKeys() {
        QCOMPARE(LegacyPreferences::keys(std::nullopt), QStringList{languages});
        const QVariantMap legacy{{"NSStatusItem Visible Item-0", true},
                                 {"NSStatusItem Preferred Position Item-0", 1200},
                                 {"NSStatusItemVisible", true},
                                 {"other", 1}};
        QCOMPARE(LegacyPreferences::keys(legacy),
                 (QStringList{languages, "NSStatusItem Preferred Position Item-0", "NSStatusItem Visible Item-0"}));
    }

    // The new preferences already have zh-Hans, so the old en is dropped. The key is still
    // recorded as done, and feeding the result in again gives nullopt.
    void aCurrentValueWinsAndIsStillRecorded() {
        const QVariantMap legacy{{languages, QStringList{"en"}}};
        const QVariantMap current{{languages, QStringList{"zh-Hans"}}};
        const std::optional<QVariantMap> result = LegacyPreferences::carriedOver({languages}, legacy, current);
        QVERIFY(result);
        QCOMPARE(result->value(languages).toStringList(), QStringList{"zh-Hans"});
        QCOMPARE(result->value(done).toStringList(), QStringList{languages});
        QCOMPARE(LegacyPreferences::carriedOver({languages}, legacy, result), std::nullopt);
    }

    // The old preferences have no languages, so none are set, but the key is recorded all the
    // same. A language that turns up there later is therefore not carried over. The value false is
    // copied like any other and not taken for a missing one.
    void legacyValuesAreCopiedOnceEvenWhenThereWasNone() {
        const QVariantMap legacy{{"NSStatusItem Visible Item-0", false}};
        const QStringList candidates = LegacyPreferences::keys(legacy);
        const std::optional<QVariantMap> result = LegacyPreferences::carriedOver(candidates, legacy, std::nullopt);
        QVERIFY(result);
        QCOMPARE(result->value("NSStatusItem Visible Item-0"), QVariant(false));
        QVERIFY(!result->contains(languages));
        QCOMPARE(result->value(done).toStringList(), (QStringList{languages, "NSStatusItem Visible Item-0"}));
    }

    void aRecordThatIsNoTextArrayCountsAsLanguagesDone() {
        // The record is true instead of a list. It is read as if it were a list with just
        // AppleLanguages, so with that one candidate nothing is left to do.
        const QVariantMap current{{done, true}};
        QCOMPARE(LegacyPreferences::carriedOver({languages}, QVariantMap{{languages, "en"}}, current), std::nullopt);

        const QVariantMap legacy{{"NSStatusItem Visible Item-0", true}, {languages, "en"}};
        const std::optional<QVariantMap> result =
            LegacyPreferences::carriedOver(LegacyPreferences::keys(legacy), legacy, current);
        // The status item key is not covered by such a record, so it is still copied, while "en"
        // is not. The new record is a proper list of both keys.
        QVERIFY(result);
        QCOMPARE(result->value("NSStatusItem Visible Item-0"), QVariant(true));
        QVERIFY(!result->contains(languages));
        QCOMPARE(result->value(done).toStringList(), (QStringList{languages, "NSStatusItem Visible Item-0"}));
    }

    void carryingOverMovesPreferencesBetweenIdentifiersOnce() {
        QTemporaryDir directory;
        // The config folder does not exist yet; storing the first domain has to create it.
        const UserDefaults defaults(directory.filePath(QStringLiteral("config")));
        defaults.setPersistentDomain({{languages, QStringList{"zh-Hans", "en"}}, {"unrelated", 1}}, "org.old.App");

        LegacyPreferences::carryOver("org.old.App", "org.corvane.Corvane", defaults);
        const std::optional<QVariantMap> current = defaults.persistentDomain("org.corvane.Corvane");
        QVERIFY(current);
        QCOMPARE(current->value(languages).toStringList(), (QStringList{"zh-Hans", "en"}));
        // Keys that are no candidates stay behind.
        QVERIFY(!current->contains("unrelated"));
        const QString path = directory.filePath(QStringLiteral("config/org.corvane.Corvane.json"));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The new file may be read and written by its owner alone.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));

        // The user changes the language later; a second start carries nothing over again.
        defaults.setPersistentDomain({{languages, QStringList{"en"}}, {done, QStringList{languages}}},
                                     "org.corvane.Corvane");
        LegacyPreferences::carryOver("org.old.App", "org.corvane.Corvane", defaults);
        // The old preferences still list zh-Hans first, so a second copy would show up here in
        // place of en.
        QCOMPARE(defaults.persistentDomain("org.corvane.Corvane")->value(languages).toStringList(), QStringList{"en"});
    }

    // A current file that cannot be parsed counts as having no values, so the old en is carried
    // over. The cut-off zh-Hans is not used, but its bytes stay in the kept copy.
    void anUnreadableCurrentFileIsKeptAsideBeforeTheCarryOver() {
        QTemporaryDir directory;
        const UserDefaults defaults(directory.path());
        defaults.setPersistentDomain({{languages, QStringList{"en"}}}, "org.old.App");
        const QString current = directory.filePath(QStringLiteral("org.corvane.Corvane.json"));
        QFile broken(current);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("{\"AppleLanguages\": [\"zh-Hans\"], cut off");
        // Closing flushes the bytes to disk before carryOver opens the file by its path.
        broken.close();

        LegacyPreferences::carryOver("org.old.App", "org.corvane.Corvane", defaults);
        QCOMPARE(defaults.persistentDomain("org.corvane.Corvane")->value(languages).toStringList(), QStringList{"en"});
        const QStringList kept =
            QDir(directory.path()).entryList({QStringLiteral("org.corvane.Corvane.json.unreadable-*")}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QFile keptFile(directory.filePath(kept[0]));
        QVERIFY(keptFile.open(QIODevice::ReadOnly));
        // The copy must hold the broken text byte for byte, so that the user's settings can still
        // be recovered by hand.
        QCOMPARE(keptFile.readAll(), QByteArray("{\"AppleLanguages\": [\"zh-Hans\"], cut off"));
    }

    void equalIdentifiersAndMissingDomainsChangeNothing() {
        QTemporaryDir directory;
        const UserDefaults defaults(directory.path());
        // With equal identifiers there is nothing to move, and not even the record is written: the
        // folder stays empty.
        LegacyPreferences::carryOver("org.corvane.Corvane", "org.corvane.Corvane", defaults);
        QVERIFY(QDir(directory.path()).isEmpty());
        QCOMPARE(defaults.persistentDomain("missing"), std::nullopt);
        QFile broken(directory.filePath(QStringLiteral("broken.json")));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // This is valid JSON, but an array has no keys, so the domain reads as nullopt, just like
        // one without a file.
        broken.write("[1]");
        broken.close();
        QCOMPARE(defaults.persistentDomain("broken"), std::nullopt);
    }
};

// Preferences are handled here without any windows, so the tests run under a QCoreApplication.
QTEST_GUILESS_MAIN(LegacyPreferencesTest)
#include "LegacyPreferencesTest.moc"
