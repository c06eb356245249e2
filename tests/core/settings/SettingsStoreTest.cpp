/*
 * Checks the settings store against real files: what it answers for a missing, unreadable or
 * partly wrong settings.json, what bytes and permissions it writes, and what is left when a write
 * fails. Most tests plant a file, build a store on its folder, call setters, and then compare the
 * getters with the raw file. A second store built on the same folder shows that a value reached
 * the disk and not just the first store's memory. Where a test plants a file, it does so before
 * building the store. The last tests need no file: they check the free functions that map hotkey
 * modifiers and account positions.
 */
#include "settings/SettingsStore.h"
#include "storage/FileStorage.h"

#include "FailingFolder.h"
#include "FileModes.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <memory>
#include <sys/stat.h>

using namespace corvane;
using namespace corvane::testing;

// Test data columns travel through QVariant, so a type used in addColumn and QFETCH must be known
// to Qt's meta-type system. These declarations have to stand at global scope, outside the
// anonymous namespace below.
Q_DECLARE_METATYPE(corvane::Settings)
Q_DECLARE_METATYPE(std::optional<corvane::HotkeyModifiers>)
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// The fallbacks handed to every store here. Port 17304 is stored by no test, so reading it back
// proves that the file supplied no usable port.
const AppEnvironmentDefaults buildDefaults{.httpPort = 17304, .hotkeysEnabled = true};

// A file that cannot be opened reads as empty bytes, so a missing file shows up as a failed
// comparison in the test that expected contents.
QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// A failed check returns from this helper only. The test is marked as failed, but its remaining
// lines still run.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// QJsonObject hands out its keys sorted, whatever their order in the file, so this shows which
// fields were written but not where. A file that is no JSON object gives an empty list.
QStringList keysInFile(const QString& path) {
    return QJsonDocument::fromJson(readFile(path)).object().keys();
}

} // namespace

// Each test works in its own temporary folder, which init() replaces, so no test sees another's
// settings.json or kept copies.
class SettingsStoreTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_directory;
    QString directory() const { return m_directory->path(); }
    QString settingsPath() const { return m_directory->filePath(QStringLiteral("settings.json")); }
    // Lists folders as well as files, because whatever stands at the settings path is moved aside,
    // even a directory.
    QStringList keptCopies() const {
        return QDir(directory())
            .entryList({QStringLiteral("settings.json.unreadable-*")},
                       QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    }

private slots:
    // Qt Test calls this before every test function and again before every data row. Replacing the
    // pointer destroys the previous QTemporaryDir, which deletes its folder.
    void init() {
        m_directory = std::make_unique<QTemporaryDir>();
        QVERIFY(m_directory->isValid());
    }

    // Reading must have no side effect on the disk; the first setter is what creates the file.
    void aMissingFileAnswersEveryDefaultAndCreatesNothing() {
        SettingsStore store(directory(), buildDefaults);
        QCOMPARE(store.fileURL(), settingsPath());
        QVERIFY(!store.unreadableFileInPlace());
        // settings() holds only the fields that are stored, so it stays equal to an empty Settings
        // while the getters below fall back to defaults, for example port 17304.
        QVERIFY(store.settings() == Settings{});
        QCOMPARE(store.httpServerAutoStart(), false);
        QCOMPARE(store.httpServerPort(), int64_t(17304));
        QCOMPARE(store.hotkeysEnabled(), true);
        QCOMPARE(store.hotkeyModifiers(), HotkeyModifiers::controlOptionCommand);
        QCOMPARE(store.httpNoticeSuppressed(), false);
        QCOMPARE(store.automaticUpdateChecks(), false);
        QVERIFY(!QFile::exists(settingsPath()));

        store.setAutomaticUpdateChecks(true);
        // Only the changed field is written. Writing the defaults too would freeze them for this
        // user, and a later change of a default would no longer reach them.
        QCOMPARE(keysInFile(settingsPath()), QStringList{QStringLiteral("automaticUpdateChecks")});
        QCOMPARE(modeOf(settingsPath()), mode_t(0600));
        QVERIFY(keptCopies().isEmpty());
    }

    // None of these rows parses to a JSON object. The zero-byte file belongs here too: it counts
    // as unreadable, not as settings with every field absent.
    void anUnreadableFileIsKeptAsideBeforeAFreshFileIsWritten_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("a JSON array at the top level") << QByteArray("[{\"httpServerAutoStart\": false}]");
        QTest::newRow("text that is not JSON") << QByteArray("httpServerAutoStart = yes\n");
        QTest::newRow("a zero-byte file") << QByteArray();
        QTest::newRow("a JSON string at the top level") << QByteArray("\"settings\"");
        QTest::newRow("an object cut off in the middle") << QByteArray("{\"hotkeysEnabled\": true,");
    }

    void anUnreadableFileIsKeptAsideBeforeAFreshFileIsWritten() {
        QFETCH(QByteArray, contents);
        writeFile(settingsPath(), contents);

        SettingsStore store(directory(), buildDefaults);
        QVERIFY(store.unreadableFileInPlace());
        QVERIFY(store.settings() == Settings{});
        QCOMPARE(store.httpServerPort(), int64_t(17304));
        QCOMPARE(store.hotkeysEnabled(), true);
        // Building the store and calling getters leaves the unreadable bytes where they are; the
        // move waits for the first setter.
        QCOMPARE(readFile(settingsPath()), contents);

        store.setHttpServerAutoStart(true);
        QVERIFY(!store.unreadableFileInPlace());
        const QStringList kept = keptCopies();
        QCOMPARE(kept.size(), 1);
        // The suffix is eight digits of date and six of time, as FileStorage::timestamp builds it.
        QVERIFY(
            kept.first().contains(QRegularExpression(QStringLiteral("^settings\\.json\\.unreadable-\\d{8}-\\d{6}$"))));
        QCOMPARE(readFile(m_directory->filePath(kept.first())), contents);
        // The fresh file starts from empty settings plus the one change; nothing is salvaged from
        // the unreadable contents.
        QCOMPARE(keysInFile(settingsPath()), QStringList{QStringLiteral("httpServerAutoStart")});
        QCOMPARE(SettingsStore(directory(), buildDefaults).httpServerAutoStart(), true);

        // Only the first change moves a file aside.
        store.setHotkeysEnabled(false);
        QCOMPARE(keptCopies().size(), 1);
    }

    // A directory can't be opened as a settings file, so it is treated like unreadable contents
    // and renamed whole, with what is inside it.
    void aDirectoryInThePlaceOfTheFileIsMovedAsideToo() {
        QVERIFY(QDir(directory()).mkdir(QStringLiteral("settings.json")));
        writeFile(settingsPath() + QStringLiteral("/inside"), "kept");

        SettingsStore store(directory(), buildDefaults);
        QVERIFY(store.unreadableFileInPlace());
        store.setHttpServerPort(8080);
        const QStringList kept = keptCopies();
        QCOMPARE(kept.size(), 1);
        QCOMPARE(readFile(m_directory->filePath(kept.first() + QStringLiteral("/inside"))), QByteArray("kept"));
        QCOMPARE(SettingsStore(directory(), buildDefaults).httpServerPort(), int64_t(8080));
    }

    // Keeping the user's unreadable file ranks above saving the change: if the move aside fails,
    // nothing may be written over it.
    void aTakenKeptCopyNameLeavesTheUnreadableFileUntouchedUntilTheNextChange() {
        writeFile(settingsPath(), "not json");
        // Occupy the kept-copy names of the seconds around the change, so the move cannot find a free name.
        QStringList blockers;
        // Eight names, from two seconds back to five ahead. The setter reads the clock later than
        // this loop does, so a slow run must still land on an occupied name.
        for (int offset = -2; offset <= 5; ++offset) {
            blockers << settingsPath() + QStringLiteral(".unreadable-") + FileStorage::timestamp(now() + offset);
        }
        for (const QString& blocker : blockers) {
            writeFile(blocker, "someone else's");
        }

        SettingsStore store(directory(), buildDefaults);
        store.setHttpServerPort(9000);
        // The setter gave up on the disk but not on the value: 9000 is answered from memory while
        // the old bytes stay in place.
        QVERIFY(store.unreadableFileInPlace());
        QCOMPARE(store.httpServerPort(), int64_t(9000));
        QCOMPARE(readFile(settingsPath()), QByteArray("not json"));
        // An occupied name is never overwritten, since it may hold an earlier kept copy.
        for (const QString& blocker : blockers) {
            QCOMPARE(readFile(blocker), QByteArray("someone else's"));
        }

        for (const QString& blocker : blockers) {
            QVERIFY(QFile::remove(blocker));
        }
        // With the names free again, the next change retries the move. It then writes all settings
        // held in memory, so the port 9000 that could not be saved earlier reaches the file
        // together with the new field.
        store.setHttpNoticeSuppressed(true);
        QVERIFY(!store.unreadableFileInPlace());
        QCOMPARE(keptCopies().size(), 1);
        QCOMPARE(readFile(m_directory->filePath(keptCopies().first())), QByteArray("not json"));
        QCOMPARE(keysInFile(settingsPath()),
                 (QStringList{QStringLiteral("httpNoticeSuppressed"), QStringLiteral("httpServerPort")}));
    }

    // One bad field doesn't make the file unreadable: the top level is an object, so nothing is
    // moved aside and the port alone falls back to its default.
    void aWrongTypedFieldIsDroppedWhileTheOthersSurvive() {
        writeFile(settingsPath(), R"({"httpServerPort": "8080", "hotkeysEnabled": false, "theme": "dark"})");

        SettingsStore store(directory(), buildDefaults);
        QVERIFY(!store.unreadableFileInPlace());
        QCOMPARE(store.httpServerPort(), int64_t(17304));
        QCOMPARE(store.hotkeysEnabled(), false);

        // A write puts out only the fields the store understood. The port given as the string
        // "8080" and the unknown key "theme" therefore disappear from the file here.
        store.setHttpNoticeSuppressed(true);
        QCOMPARE(keysInFile(settingsPath()),
                 (QStringList{QStringLiteral("hotkeysEnabled"), QStringLiteral("httpNoticeSuppressed")}));
        QVERIFY(keptCopies().isEmpty());
    }

    void decodingReadsEachFieldOnItsOwn_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<Settings>("expected");

        QTest::newRow("an empty object has every field absent") << QByteArray("{}") << Settings{};
        // The expected value is filled by position, in the order auto start, port, hotkeys
        // enabled, modifiers, notice suppressed, update checks. Reordering the members of Settings
        // would silently change what this row expects.
        QTest::newRow("every field present is read")
            << QByteArray(R"({"httpServerAutoStart": true, "httpServerPort": 8080, "hotkeysEnabled": false,
                              "hotkeyModifiers": "controlOption", "httpNoticeSuppressed": true,
                              "automaticUpdateChecks": false})")
            << Settings{true, 8080, false, HotkeyModifiers::controlOption, true, false};
        QTest::newRow("null counts as absent") << QByteArray(R"({"httpServerAutoStart": null, "hotkeysEnabled": true})")
                                               << Settings{.hotkeysEnabled = true};
        QTest::newRow("a port written with a fraction of zero is that whole number")
            << QByteArray(R"({"httpServerPort": 8080.0})") << Settings{.httpServerPort = 8080};
        QTest::newRow("a port with a fraction is the wrong type")
            << QByteArray(R"({"httpServerPort": 8080.5})") << Settings{};
        // A signed 64-bit number ends near 9.2e18, so 1e30 has to be refused before any conversion
        // to an integer.
        QTest::newRow("a port beyond 64 bits is the wrong type")
            << QByteArray(R"({"httpServerPort": 1e30})") << Settings{};
        // This number is 2^63 - 1. Read through a double it would round up to 2^63, which no
        // longer fits, so the integer must be taken without that detour.
        QTest::newRow("a port of the largest 64-bit number is kept exactly")
            << QByteArray(R"({"httpServerPort": 9223372036854775807})")
            << Settings{.httpServerPort = std::numeric_limits<int64_t>::max()};
        // Decoding checks the type but not the range of a port; whoever uses the value has to deal
        // with one such as -1.
        QTest::newRow("a negative port is stored as given")
            << QByteArray(R"({"httpServerPort": -1})") << Settings{.httpServerPort = -1};
        QTest::newRow("a boolean given as a string or number is the wrong type")
            << QByteArray(
                   R"({"httpServerAutoStart": "true", "automaticUpdateChecks": 1, "httpNoticeSuppressed": true})")
            << Settings{.httpNoticeSuppressed = true};
        // The raw value is "shiftCommand" with a small s, and no case folding is done.
        QTest::newRow("modifiers differing in letter case are absent")
            << QByteArray(R"({"hotkeyModifiers": "ShiftCommand", "hotkeysEnabled": true})")
            << Settings{.hotkeysEnabled = true};
        QTest::newRow("modifiers given as a number are absent")
            << QByteArray(R"({"hotkeyModifiers": 1})") << Settings{};
        QTest::newRow("the sync folder is a path; empty or another type is absent")
            << QByteArray(R"({"syncFolder": "/home/me/Sync/Corvane"})")
            << Settings{.syncFolder = QStringLiteral("/home/me/Sync/Corvane")};
        QTest::newRow("an empty sync folder is absent") << QByteArray(R"({"syncFolder": ""})") << Settings{};
        QTest::newRow("a sync folder of another type is absent") << QByteArray(R"({"syncFolder": 1})") << Settings{};
        QTest::newRow("a nested object under a known key is the wrong type")
            << QByteArray(R"({"hotkeysEnabled": {"value": true}, "httpServerPort": [8080]})") << Settings{};
    }

    void decodingReadsEachFieldOnItsOwn() {
        QFETCH(QByteArray, json);
        QFETCH(Settings, expected);
        const std::optional<Settings> decoded = SettingsStore::decode(json);
        // The optional must be filled even if every field was dropped: {"httpServerPort": 8080.5}
        // gives an empty Settings, not a failed decode.
        QVERIFY(decoded);
        QVERIFY(*decoded == expected);
    }

    // The port is set first and the modifiers second, so the order found in the file comes from
    // sorting and not from the order of the calls.
    void presentFieldsAreWrittenInSortedKeyOrder() {
        SettingsStore store(directory(), buildDefaults);
        store.setHttpServerPort(8080);
        store.setHotkeyModifiers(HotkeyModifiers::shiftCommand);

        const QByteArray written = readFile(settingsPath());
        QCOMPARE(keysInFile(settingsPath()),
                 (QStringList{QStringLiteral("hotkeyModifiers"), QStringLiteral("httpServerPort")}));
        // Positions in the raw bytes are compared because keysInFile() sorts and would hide a
        // wrong order. The port's text ends in a newline without a comma, which holds only for the
        // last member.
        const qsizetype modifiersAt = written.indexOf("\"hotkeyModifiers\": \"shiftCommand\"");
        const qsizetype portAt = written.indexOf("\"httpServerPort\": 8080\n");
        QVERIFY2(modifiersAt >= 0 && portAt > modifiersAt, written.constData());
        // The empty object already takes two newlines, so more than two means that members have
        // lines of their own.
        QVERIFY2(written.count('\n') > 2, "the file is written one member per line");
        QCOMPARE(SettingsStore::encode(Settings{}), QByteArray("{\n}\n"));
    }

    void everyFieldSurvivesAWriteAndAReload() {
        // Several values equal the defaults on purpose of the comparison: a stored false must come
        // back as false, not as absent. The port is the smallest 64-bit number, the opposite end
        // from the decoding row.
        const Settings all{false, std::numeric_limits<int64_t>::min(), false, HotkeyModifiers::controlOption, false,
                           true};
        {
            // This store is gone before the next one is built, so the reload can rely on nothing
            // but the file.
            SettingsStore store(directory(), buildDefaults);
            store.setHttpServerAutoStart(*all.httpServerAutoStart);
            store.setHttpServerPort(*all.httpServerPort);
            store.setHotkeysEnabled(*all.hotkeysEnabled);
            store.setHotkeyModifiers(*all.hotkeyModifiers);
            store.setHttpNoticeSuppressed(*all.httpNoticeSuppressed);
            store.setAutomaticUpdateChecks(*all.automaticUpdateChecks);
            QVERIFY(store.settings() == all);
        }
        QVERIFY(SettingsStore(directory(), buildDefaults).settings() == all);
    }

    void aWriteRestrictsAnExistingFileToTheOwner() {
        writeFile(settingsPath(), R"({"hotkeysEnabled": true})");
        // Starts from mode 0644, which group and others can read; rewriting must narrow it to 0600
        // rather than carry the old mode over.
        QVERIFY(QFile::setPermissions(settingsPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                          QFileDevice::ReadGroup | QFileDevice::ReadOther));
        SettingsStore store(directory(), buildDefaults);
        store.setHotkeysEnabled(false);
        QCOMPARE(modeOf(settingsPath()), mode_t(0600));
    }

    // The setter neither creates the missing folder nor reports the failure, and the getter still
    // answers the new value.
    void aFailedWriteKeepsTheNewValueForThisRun() {
        const QString missing = m_directory->filePath(QStringLiteral("no-such-folder"));
        SettingsStore store(missing, buildDefaults);
        store.setHttpServerPort(1234);
        QCOMPARE(store.httpServerPort(), int64_t(1234));
        QVERIFY(!QFile::exists(missing));
    }

    void aFailedWriteLeavesTheOldFileAndNoTemporaryFile_data() { addWriteFailureRows(); }

    void aFailedWriteLeavesTheOldFileAndNoTemporaryFile() {
        QFETCH(WriteFailure, failure);
        // The folder fails writes only while attempt() runs; the writes before and after it
        // succeed. If this kind of failure can't be produced on the machine, whyNot() says so and
        // the row is skipped.
        FailingFolder folder(failure);
        if (!folder.whyNot().isEmpty())
            QSKIP(qPrintable(folder.whyNot()));
        SettingsStore store(folder.path(), buildDefaults);
        // A first successful write puts an old file in place, so there is something the failed
        // write could damage.
        store.setHttpServerPort(1234);
        const QMap<QString, QByteArray> before = folder.contents();
        QCOMPARE(before.keys(), QStringList{QStringLiteral("settings.json")});

        // The store tells no one: the setter returns and the new value lives on in memory only.
        const WriteOutcome outcome = folder.attempt([&] { store.setHttpServerPort(5678); });
        QVERIFY2(outcome == WriteOutcome::returned, describe(outcome));
        QCOMPARE_FOLDER(folder, before);

        // Memory already holds 5678, so the setter must write even when the value is unchanged;
        // otherwise the file would keep 1234.
        store.setHttpServerPort(5678);
        QCOMPARE(SettingsStore(folder.path(), buildDefaults).httpServerPort(), int64_t(5678));
    }

    void modifiersAreReadOnlyFromTheirExactRawValue_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<HotkeyModifiers>>("expected");
        QTest::newRow("controlOptionCommand is the first combination")
            << QStringLiteral("controlOptionCommand") << std::optional(HotkeyModifiers::controlOptionCommand);
        QTest::newRow("shiftCommand is the second")
            << QStringLiteral("shiftCommand") << std::optional(HotkeyModifiers::shiftCommand);
        QTest::newRow("controlOption is the third")
            << QStringLiteral("controlOption") << std::optional(HotkeyModifiers::controlOption);
        QTest::newRow("a different letter case is nothing")
            << QStringLiteral("controloption") << std::optional<HotkeyModifiers>();
        QTest::newRow("surrounding blanks are nothing")
            << QStringLiteral(" shiftCommand") << std::optional<HotkeyModifiers>();
        QTest::newRow("the empty text is nothing") << QString() << std::optional<HotkeyModifiers>();
    }

    // Matching is exact, with no trimming and no case folding, and any other text gives an empty
    // optional.
    void modifiersAreReadOnlyFromTheirExactRawValue() {
        QFETCH(QString, text);
        QFETCH(std::optional<HotkeyModifiers>, expected);
        QVERIFY(hotkeyModifiersFromRawValue(text) == expected);
    }

    // Raw values are what the settings file stores, while symbols are what is shown. Renaming a
    // raw value would make existing files read as having no modifiers.
    void modifiersListTheirCasesAndSymbolsInMenuOrder() {
        QStringList raw, shown;
        for (HotkeyModifiers modifiers : allHotkeyModifiers) {
            raw << rawValue(modifiers);
            shown << symbols(modifiers);
        }
        QCOMPARE(raw, (QStringList{QStringLiteral("controlOptionCommand"), QStringLiteral("shiftCommand"),
                                   QStringLiteral("controlOption")}));
        QCOMPARE(shown, (QStringList{QStringLiteral("Ctrl+Alt+Super"), QStringLiteral("Shift+Super"),
                                     QStringLiteral("Ctrl+Alt")}));
    }

    // Positions count from zero and only 0 to 9 have a digit key, so index 9 gives 9 while 10 and
    // -1 give nothing.
    void theDigitKeyOfAnAccountIsItsPosition_data() {
        QTest::addColumn<qsizetype>("index");
        QTest::addColumn<std::optional<int>>("expected");
        QTest::newRow("the first account takes digit 0") << qsizetype(0) << std::optional(0);
        QTest::newRow("the fifth account takes digit 4") << qsizetype(4) << std::optional(4);
        QTest::newRow("the tenth account takes digit 9") << qsizetype(9) << std::optional(9);
        QTest::newRow("the eleventh account has no digit") << qsizetype(10) << std::optional<int>();
        QTest::newRow("a negative position has no digit") << qsizetype(-1) << std::optional<int>();
    }

    void theDigitKeyOfAnAccountIsItsPosition() {
        QFETCH(qsizetype, index);
        QFETCH(std::optional<int>, expected);
        QCOMPARE(hotkeyDigit(index), expected);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(SettingsStoreTest)
#include "SettingsStoreTest.moc"
