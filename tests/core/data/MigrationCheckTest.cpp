/*
 * Runs the migration check over a temporary directory and an in-memory secret store, and tests
 * both its verdict and its text report. The first test writes a legacy dictionary, lets the check
 * migrate it, and has the store alter the accounts before the check compares them. The other two
 * fill in a MigrationCheck by hand, so that the verdict and the report are tested without any
 * migration.
 */
#include "MemorySecretItems.h"

#include "data/AppEnvironment.h"
#include "data/MigrationCheck.h"
#include "storage/KeychainAccountStorage.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

namespace {

const QString mailURL = QStringLiteral("otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV");
const QString bankURL = QStringLiteral("otpauth://totp/Bank?secret=GEZDGNBVGY3TQOJQ");

// A secret store that loses an account after the migration's read-back: what a store that
// changes under the program would look like to the check.
class ForgetfulItems : public MemorySecretItems {
public:
    // How many more times the stored item is handed out intact.
    int intactLookups = 0;

    // The order of the conditions matters: a lookup counts only when it asks for "accounts" and
    // the item already exists. At 0 the very next such lookup finds the item changed; the counter
    // then turns negative, so the damage is done once and later lookups see the same damaged list.
    std::unique_ptr<SecretItem> item(const QString& account, const QString& label,
                                     const QString& directory = {}) override {
        if (account == QLatin1String("accounts") && secrets.contains(account) && intactLookups-- == 0) {
            QList<Account> accounts = KeychainAccountStorage::decode(secrets.value(account));
            accounts.removeAt(1);
            accounts[0].url += QStringLiteral("&changed=1");
            secrets.insert(account, KeychainAccountStorage::encode(accounts));
        }
        return MemorySecretItems::item(account, label, directory);
    }
};

} // namespace

class MigrationCheckTest : public QObject {
    Q_OBJECT

private slots:
    void namesAMigrationLeftBehindAndIsThenInconsistent() {
        QTemporaryDir directory;
        const auto items = std::make_shared<ForgetfulItems>();
        const AppEnvironment environment(directory.path(), std::nullopt, AppEnvironment::standardDefaults(),
                                         QStringLiteral("s"), items);
        // Three accounts go in. One is removed and one gets a different URL, so two are left and
        // two names mismatch, while Mail passes.
        LegacyData::writeDictionary({{"Mail", mailURL}, {"Bank", bankURL}, {"Chat\nLine", mailURL + "x"}},
                                    QDir(directory.path()).filePath(QStringLiteral("cv.secrets")));
        // The migration writes and verifies through one lookup made before the item existed; the
        // next lookup (opening the store) already finds it changed.
        items->intactLookups = 0;

        const MigrationCheck check = MigrationCheck::run(environment);
        QCOMPARE(check.status, MigrationCheck::Status::migrated);
        QCOMPARE(check.mismatchedNames, (QStringList{"Bank", "Chat\nLine"}));
        QVERIFY(!check.isConsistent());
        // The report is compared whole, so the order of its lines counts too. The line break
        // inside the third name becomes a space.
        QCOMPARE(check.report(), QStringLiteral("status=migrated\nlegacy_count=3\naccount_count=2\nconsistent=false\n"
                                                "legacy_imports=0\nstorage=keychain\nsource=cv.secrets\n"
                                                "mismatch=Bank\nmismatch=Chat Line"));
    }

    // The same mismatched name is judged under two statuses: it counts only when this run did the
    // migration.
    void onlyAMigrationCanBeInconsistent() {
        MigrationCheck check;
        check.mismatchedNames = {"x"};
        check.status = MigrationCheck::Status::alreadyMigrated;
        QVERIFY(check.isConsistent());
        check.status = MigrationCheck::Status::migrated;
        QVERIFY(!check.isConsistent());
    }

    void reportValuesNeverSpanLines() {
        MigrationCheck check;
        // Each separator becomes one space, so CR LF yields two. The literal is split because \x0b
        // followed directly by e would be read as one longer hex escape.
        check.legacyChanges = {QStringLiteral("added:a\r\nb\u2028c\u0085d\x0b"
                                              "e")};
        check.fileOnlyNames = {QStringLiteral("f\u2029g")};
        // Skips the seven fixed lines, status to source, that come before the repeatable ones.
        QCOMPARE(check.report().split(QLatin1Char('\n')).mid(7),
                 (QStringList{"legacy_change=added:a  b c d e", "file_only=f g"}));
    }
};

QTEST_GUILESS_MAIN(MigrationCheckTest)
#include "MigrationCheckTest.moc"
