/*
 * Checks how a legacy dictionary is compared with its baseline and the current accounts, and how
 * the differences are imported. Most tests call compare on values in memory; detect does the same
 * from the files in a folder. The result lists entries to import, each under a name that is still
 * free, and names that were removed. Importing adds the chosen entries to the store first and then
 * records the whole legacy dictionary as the new baseline, so entries that were not chosen count
 * as settled too.
 */
#include "data/LegacyChanges.h"
#include "storage/AccountsFile.h"
#include "storage/FileStorage.h"

#include "Thrown.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

namespace {

using corvane::testing::thrown;

// Three different URLs, because compare recognises entries that are already there by their URL;
// equal ones would hide imports that a test expects.
const QString a = QStringLiteral("otpauth://totp/A?secret=JBFHX9CSUMMI2IFV");
const QString b = QStringLiteral("otpauth://totp/B?secret=GEZDGNBVGY3TQOJQ");
const QString c = QStringLiteral("otpauth://totp/C?secret=KRSXG5CTMVRXEZLU");

// The id is new on each call, so a test cannot depend on it; legacy entries have just a name and a
// URL to be matched by.
Account account(const QString& name, const QString& url) {
    return Account{QUuid::createUuid(), name, url};
}

// Makes a baseline without touching the disk, as if this dictionary had just been recorded.
LegacyBaseline baselineOf(const LegacyDictionary& legacy) {
    return LegacyBaseline(legacy, QDateTime::currentDateTimeUtc());
}

// Keeps the order of the imports, so comparing the names checks the sorting as well.
QStringList importNames(const LegacyChanges& changes) {
    QStringList names;
    for (const LegacyChanges::Import& change : changes.imports)
        names.append(change.importName);
    return names;
}

// A store kept in a folder of its own, for the import tests.
struct FolderStore {
    // Must stay above store, whose initialiser needs the path. Members are destroyed in reverse
    // order, so the store goes before its folder is deleted.
    QTemporaryDir directory;
    std::unique_ptr<AccountStore> store = AccountsFile::openStore(directory.path());
};

} // namespace

class LegacyChangesTest : public QObject {
    Q_OBJECT

private slots:
    // nullopt means the dictionary still matches the baseline. That differs from changes that
    // exist but are empty, as in the next test.
    void anUnchangedLegacyFileHasNoChanges() {
        const LegacyDictionary legacy{{"Mail", a}};
        QCOMPARE(LegacyChanges::compare(legacy, baselineOf(legacy), {account("Mail", a)}), std::nullopt);
    }

    void anAddedEntryWhoseURLIsAlreadyThereIsNotOffered() {
        const LegacyDictionary before{{"Mail", a}};
        // The spaces and the line feed around b must not make it a new URL: trimmed, it equals the
        // one of the account Bank, although the names differ.
        const LegacyDictionary after{{"Mail", a}, {"Copy", QStringLiteral("  ") + b + QStringLiteral("\n")}};
        const std::optional<LegacyChanges> changes =
            LegacyChanges::compare(after, baselineOf(before), {account("Mail", a), account("Bank", b)});
        QVERIFY(changes);
        QVERIFY(changes->isEmpty());
    }

    void clashingNamesGetVersionSuffixes() {
        const LegacyDictionary before{{"Mail", a}};
        const LegacyDictionary after{{"Mail", b}, {"Mail (0.1.x)", c}};
        // A changed Mail while Mail and Mail (0.1.x) exist; the added "Mail (0.1.x)" clashes too.
        const std::optional<LegacyChanges> changes = LegacyChanges::compare(
            after, baselineOf(before), {account("Mail", a), account("Mail (0.1.x)", QStringLiteral("otpauth://x"))});
        QVERIFY(changes);
        // Mail is taken and so is "Mail (0.1.x)", so the changed entry counts on to "Mail (0.1.x
        // 2)". The added entry's own name is taken as well and gets the suffix appended as a
        // whole.
        QCOMPARE(importNames(*changes), (QStringList{"Mail (0.1.x 2)", "Mail (0.1.x) (0.1.x)"}));
        QCOMPARE(changes->imports[0].kind, LegacyChanges::Import::Kind::changed);
        QCOMPARE(changes->imports[0].url, b);
        QCOMPARE(changes->imports[1].kind, LegacyChanges::Import::Kind::added);
    }

    void twoCandidatesNeverShareAnImportName() {
        // "Mail" clashes and would become "Mail (0.1.x)", the name the second entry has itself.
        const LegacyDictionary after{{"Mail", a}, {"Mail (0.1.x)", b}};
        const std::optional<LegacyChanges> changes =
            LegacyChanges::compare(after, baselineOf({}), {account("Mail", c)});
        QVERIFY(changes);
        // Names given to earlier candidates count as taken: Mail comes first and gets "Mail
        // (0.1.x)", so the second entry must move on although no account has its name.
        QCOMPARE(importNames(*changes), (QStringList{"Mail (0.1.x)", "Mail (0.1.x) (0.1.x)"}));
    }

    void candidatesAreSortedAsFileManagersSortNames() {
        const LegacyDictionary after{{"item10", a}, {"item2", b}, {"Item3", c}};
        const std::optional<LegacyChanges> changes = LegacyChanges::compare(after, baselineOf({}), {});
        // Digits compare as numbers and case is ignored, giving 2, 3, 10. Plain character order
        // would give Item3, item10, item2.
        QCOMPARE(importNames(*changes), (QStringList{"item2", "Item3", "item10"}));
    }

    // Kept is still in the legacy file. Gone has left it and its account still has the URL of the
    // baseline, so it is reported. Edited has left it too, but its account has another URL now and
    // is left out.
    void onlyUnchangedMigratedAccountsCountAsRemoved() {
        const LegacyDictionary before{{"Kept", a}, {"Gone", b}, {"Edited", c}};
        const LegacyDictionary after{{"Kept", a}};
        const std::optional<LegacyChanges> changes = LegacyChanges::compare(
            after, baselineOf(before), {account("Edited", QStringLiteral("otpauth://other")), account("Gone", b)});
        QVERIFY(changes);
        QCOMPARE(changes->removed, QStringList{"Gone"});
        QVERIFY(changes->imports.isEmpty());
    }

    void summariesListImportsThenRemovals() {
        const LegacyDictionary before{{"B", a}, {"C", c}};
        // A is not in the baseline, so it is added; the extra "&x=1" keeps its URL apart from B's
        // old one. B went from a to b, so it counts as changed even though no account is called B.
        const LegacyDictionary after{{"A", a + QStringLiteral("&x=1")}, {"B", b}};
        const std::optional<LegacyChanges> changes =
            LegacyChanges::compare(after, baselineOf(before), {account("C", c)});
        QCOMPARE(changes->summary(), (QStringList{"added:A", "changed:B", "removed:C"}));
    }

    // Each step makes one file missing or unreadable. detect answers nullopt in all these cases,
    // even for a broken baseline, for which LegacyBaseline::load itself throws.
    void detectingNeedsBothFilesReadable() {
        QTemporaryDir directory;
        const QString path = directory.filePath(QStringLiteral("cv.secrets"));
        QCOMPARE(LegacyChanges::detect(directory.path(), {}), std::nullopt);
        LegacyData::writeDictionary({{"A", a}}, path);
        QCOMPARE(LegacyChanges::detect(directory.path(), {}), std::nullopt); // no baseline
        // An empty baseline knows no entries, so A is reported as added.
        LegacyBaseline::record({}, directory.path());
        QCOMPARE(LegacyChanges::detect(directory.path(), {})->summary(), QStringList{"added:A"});
        FileStorage::writeProtected("not an archive", path);
        QCOMPARE(LegacyChanges::detect(directory.path(), {}), std::nullopt);
        // Makes the archive readable again, so that the broken baseline is the one reason left for
        // nullopt.
        LegacyData::writeDictionary({{"A", a}}, path);
        FileStorage::writeProtected("{", directory.filePath(QStringLiteral("legacy-baseline.json")));
        QCOMPARE(LegacyChanges::detect(directory.path(), {}), std::nullopt);
    }

    void importingAddsTheChosenAndSettlesEverything() {
        FolderStore folder;
        folder.store->importAccounts({{"Mail", a}});
        const LegacyDictionary legacy{{"Mail", a}, {"Bank", b}, {"Chat", c}};
        LegacyBaseline::record({{"Mail", a}}, folder.directory.path());
        const std::optional<LegacyChanges> changes =
            LegacyChanges::detect(folder.directory.path(), folder.store->accounts());
        QCOMPARE(changes, std::nullopt); // no cv.secrets yet
        // The dictionary is passed in directly, while the baseline comes from the disk and the
        // accounts from the store.
        const LegacyChanges found =
            *LegacyChanges::compare(legacy, *LegacyBaseline::load(folder.directory.path()), folder.store->accounts());

        // Bank and Chat are both new, but Chat alone is chosen, so one account is added.
        QCOMPARE(found.importAccounts({"Chat"}, *folder.store, folder.directory.path()), 1);
        QCOMPARE(folder.store->accounts().last().name, QStringLiteral("Chat"));
        QCOMPARE(folder.store->accounts().last().url, c);
        // Bank is in the baseline although it was not imported, so it will not be offered again.
        QCOMPARE(LegacyBaseline::load(folder.directory.path())->entries.keys(), (QStringList{"Bank", "Chat", "Mail"}));
    }

    // Declining everything adds no account and returns 0, yet the baseline is written, which
    // settles Bank.
    void importingNothingStillRecordsTheBaseline() {
        FolderStore folder;
        const LegacyDictionary legacy{{"Bank", b}};
        const LegacyChanges found = *LegacyChanges::compare(legacy, baselineOf({}), {});
        QCOMPARE(found.importAccounts({}, *folder.store, folder.directory.path()), 0);
        QCOMPARE(folder.store->count(), 0);
        QCOMPARE(LegacyBaseline::load(folder.directory.path())->entries.keys(), QStringList{"Bank"});
    }

    // The store is written before the baseline. In the opposite order a failed import would leave
    // Bank marked as settled without an account for it.
    void aFailedImportLeavesTheBaselineAlone() {
        FolderStore folder;
        const LegacyDictionary legacy{{"Bank", b}};
        const LegacyChanges found = *LegacyChanges::compare(legacy, baselineOf({}), {});
        // A folder the store cannot write to any more.
        const QString gone = folder.directory.path();
        QVERIFY(QDir(gone).removeRecursively());
        QVERIFY(thrown<FileError>([&] { found.importAccounts({"Bank"}, *folder.store, gone); }));
        QVERIFY(!QFile::exists(QDir(gone).filePath(QStringLiteral("legacy-baseline.json"))));
    }
};

// The store and the comparison need no windows, so a QCoreApplication is enough here.
QTEST_GUILESS_MAIN(LegacyChangesTest)
#include "LegacyChangesTest.moc"
