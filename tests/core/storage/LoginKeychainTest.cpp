// Runs against a real Secret Service: started by tests/tools/with-secret-service.sh, which CTest
// puts in front of this program (once with a gnome-keyring-daemon, once with no service at all).
#include "storage/LoginKeychain.h"

#include "CommandRuns.h"
#include "Thrown.h"

#include <QTest>

using namespace corvane;

namespace {

using corvane::testing::thrown;

// The variable is set for the run without a service. With any other value, or none, a service is
// expected to be there.
bool withoutService() {
    return qEnvironmentVariable("CORVANE_SECRET_SERVICE") == QLatin1String("none");
}

// No test deletes its items, so each uses a service name made from its own function name. Calling
// this with __func__ keeps one test from finding what another stored.
QString serviceFor(const char* function) {
    return QStringLiteral("org.corvane.test.") + QLatin1String(function);
}

struct ToolRun {
    int status = -1;
    QString out;
};

// What the tool wrote, its errors after its output.
ToolRun run(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
    // The child gets this program's environment, which is how the tools reach the same session bus
    // as the code under test.
    const corvane::testing::Run run =
        corvane::testing::runChild(program, arguments, QProcessEnvironment::systemEnvironment(), input, {}, 30000);
    return {run.status, run.out + run.err};
}

// What secret-tool reports about the items of a service and account.
ToolRun search(const QString& service, const QString& account) {
    // Asks for every match, so a duplicate shows up as a second label line. The query names only
    // service and account, so items that also carry a directory attribute are found as well.
    return run(QStringLiteral("secret-tool"), {"search", "--all", "service", service, "account", account});
}

} // namespace

class LoginKeychainTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // Exactly one kind of test runs in each setup. With no service, aMissingItemReadsAsNothing
        // gives true against false and is skipped, while the test named here gives true against
        // true and runs. The text must match the slot's name: after a rename, that test would be
        // skipped without a service and run with one.
        const bool noServiceTest = QLatin1String(QTest::currentTestFunction()) == "withoutAServiceEveryCallFails";
        if (withoutService() != noServiceTest)
            QSKIP(withoutService() ? "needs a Secret Service" : "needs a bus without Secret Service");
    }

    void aMissingItemReadsAsNothing() {
        LoginKeychain keychain(serviceFor(__func__));
        QCOMPARE(keychain.item(QStringLiteral("accounts"), QStringLiteral("Corvane"))->read(), std::nullopt);
    }

    void theFirstWriteCreatesTheItemAndLaterWritesReplaceItsSecret() {
        const QString service = serviceFor(__func__);
        LoginKeychain keychain(service);
        keychain.item(QStringLiteral("accounts"), QStringLiteral("Corvane"))->write(R"({"formatVersion":2})");
        // Each step asks for a new item object, so the second write has to find the stored item
        // through the service and not through anything remembered from the first.
        keychain.item(QStringLiteral("accounts"), QStringLiteral("Corvane"))->write("second");
        QCOMPARE(keychain.item(QStringLiteral("accounts"), QStringLiteral("Corvane"))->read(), QByteArray("second"));

        const ToolRun found = search(service, QStringLiteral("accounts"));
        QCOMPARE(found.status, 0);
        // One label line means the second write replaced the secret and did not add another item
        // with the same attributes.
        QCOMPARE(found.out.count(QStringLiteral("label = ")), 1);
        QVERIFY2(found.out.contains(QStringLiteral("label = Corvane")), qPrintable(found.out));
        QVERIFY(found.out.contains(QStringLiteral("secret = second")));
        QVERIFY(found.out.contains(QStringLiteral("attribute.service = ") + service));
    }

    void itemsAreFoundByServiceAndAccountWhoeverMadeThem() {
        const QString service = serviceFor(__func__);
        // secret-tool takes the secret from its standard input, which is the last argument here.
        QCOMPARE(run(QStringLiteral("secret-tool"),
                     {"store", "--label=Made elsewhere", "service", service, "account", "accounts"}, "from secret-tool")
                     .status,
                 0);
        LoginKeychain keychain(service);
        const auto item = keychain.item(QStringLiteral("accounts"), QStringLiteral("Corvane"));
        QCOMPARE(item->read(), QByteArray("from secret-tool"));
        item->write("ours");
        const ToolRun found = search(service, QStringLiteral("accounts"));
        QCOMPARE(found.out.count(QStringLiteral("label = ")), 1);
        // The label passed to item() applies only when an item is created. Writing to one that
        // exists changes its secret and keeps the label it had.
        QVERIFY2(found.out.contains(QStringLiteral("label = Made elsewhere")), qPrintable(found.out));
        QVERIFY(found.out.contains(QStringLiteral("secret = ours")));
    }

    void servicesAndAccountsKeepTheirItemsApart() {
        LoginKeychain one(serviceFor(__func__));
        LoginKeychain other(serviceFor(__func__) + QStringLiteral(".other"));
        one.item(QStringLiteral("accounts"), QStringLiteral("Corvane"))->write("one");
        // An item name of the form a migration uses for a list it sets aside. It must be a
        // separate item, although it begins with the name of the current one.
        one.item(QStringLiteral("accounts.replaced-20250102-030405"), QStringLiteral("Corvane"))->write("old");
        QCOMPARE(other.item(QStringLiteral("accounts"), QStringLiteral("Corvane"))->read(), std::nullopt);
        QCOMPARE(one.item(QStringLiteral("accounts"), QStringLiteral("Corvane"))->read(), QByteArray("one"));
        QCOMPARE(one.item(QStringLiteral("accounts.replaced-20250102-030405"), QStringLiteral("Corvane"))->read(),
                 QByteArray("old"));
    }

    // The program's own data folder uses the plain item; every other folder has one of its own.
    void anItemOfAnotherDataFolderIsAnotherItem() {
        LoginKeychain keychain(serviceFor(__func__));
        const QString account = QStringLiteral("accounts");
        const QString label = QStringLiteral("Corvane");
        keychain.item(account, label, QStringLiteral("/data/other"))->write("other");
        // The Secret Service matches items that have at least the attributes asked for, so a
        // search by service and account alone also returns the other folder's item. The plain item
        // has to count as missing here even though such a match exists.
        QCOMPARE(keychain.item(account, label)->read(), std::nullopt);
        keychain.item(account, label)->write("own");
        keychain.item(account, label, QStringLiteral("/data/third"))->write("third");
        QCOMPARE(keychain.item(account, label)->read(), QByteArray("own"));
        QCOMPARE(keychain.item(account, label, QStringLiteral("/data/other"))->read(), QByteArray("other"));
        QCOMPARE(keychain.item(account, label, QStringLiteral("/data/third"))->read(), QByteArray("third"));
        // With three items that share service and account, a write to the plain one must not land
        // on a folder's item.
        keychain.item(account, label)->write("own again");
        QCOMPARE(keychain.item(account, label, QStringLiteral("/data/other"))->read(), QByteArray("other"));
        const ToolRun found = search(serviceFor(__func__), account);
        QVERIFY2(found.out.contains(QStringLiteral("attribute.directory = /data/other")), qPrintable(found.out));
    }

    void bytesThatAreNotTextSurvive() {
        LoginKeychain keychain(serviceFor(__func__));
        // The length is given because the first byte is zero, and a constructor that looks for the
        // terminator would make an empty array. Three raw bytes, a space, six letters and a
        // newline make 11.
        const QByteArray bytes("\x00\xff\xfe binary\n", 11);
        keychain.item(QStringLiteral("accounts"), QStringLiteral("Corvane"))->write(bytes);
        QCOMPARE(keychain.item(QStringLiteral("accounts"), QStringLiteral("Corvane"))->read(), bytes);
    }

    // The rows need no real failure: errorFor is called directly with the domain, code and remote
    // name that an error would carry.
    void failuresOfTheServiceMapToKeychainErrors_data() {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("remoteName");
        QTest::addColumn<QString>("expected");
        // A code has meaning only within its domain: 2 is a locked collection here, but a missing
        // service under g-dbus-error-quark below.
        QTest::newRow("a locked collection is locked")
            << "secret-error" << 2 << QString() << KeychainError::locked().description();
        // The code is 0 here and in the other row with a remote name, yet the results differ, so
        // it is the name that has to decide.
        QTest::newRow("the service's locked error is locked")
            << "g-dbus-error-quark" << 0 << "org.freedesktop.Secret.Error.IsLocked"
            << KeychainError::locked().description();
        QTest::newRow("refused access is denied")
            << "g-dbus-error-quark" << 9 << QString() << KeychainError::denied().description();
        QTest::newRow("a cancelled call is denied")
            << "g-io-error-quark" << 19 << QString() << KeychainError::denied().description();
        QTest::newRow("an unknown service says the password manager is missing")
            << "g-dbus-error-quark" << 2 << QString() << KeychainError::unavailable().description();
        QTest::newRow("the bus's unknown-service error says the password manager is missing")
            << "g-dbus-error-quark" << 0 << "org.freedesktop.DBus.Error.ServiceUnknown"
            << KeychainError::unavailable().description();
        // Codes without a case of their own keep their number in the message, whichever domain
        // they come from.
        QTest::newRow("a D-Bus failure is a failure with its code")
            << "g-dbus-error-quark" << 4 << QString() << QStringLiteral("密钥环操作失败（错误 4）。");
        QTest::newRow("a protocol error is a failure with its code")
            << "secret-error" << 1 << QString() << QStringLiteral("密钥环操作失败（错误 1）。");
    }

    void failuresOfTheServiceMapToKeychainErrors() {
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(QString, remoteName);
        QFETCH(QString, expected);
        QCOMPARE(LoginKeychain::errorFor(domain, code, remoteName).description(), expected);
    }

    // Locks the collection for good (unlocking needs the daemon restarted): keep this last.
    void aLockedCollectionIsReportedAsLocked() {
        const QString service = serviceFor(__func__);
        LoginKeychain keychain(service);
        // Written while the collection is still open, so that the read and write below meet an
        // existing item; the new account further down covers creating one.
        keychain.item(QStringLiteral("accounts"), QStringLiteral("Corvane"))->write("before");
        const ToolRun lock =
            run(QStringLiteral("gdbus"),
                {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets",
                 "--method", "org.freedesktop.Secret.Service.Lock", "['/org/freedesktop/secrets/collection/login']"});
        // Had the lock call failed, the checks below would run against an open collection and
        // blame the wrong code, so the tool's output is shown at this point.
        QVERIFY2(lock.status == 0, qPrintable(lock.out));

        // Getting the item lies outside the checks for a thrown error: with the collection locked,
        // it still has to succeed, and the error comes from read or write.
        const auto item = keychain.item(QStringLiteral("accounts"), QStringLiteral("Corvane"));
        QCOMPARE(thrown<KeychainError>([&] { item->read(); }), KeychainError::locked());
        QCOMPARE(thrown<KeychainError>([&] { item->write("after"); }), KeychainError::locked());
        // Creating an item takes a different path from replacing a secret, and it too must report
        // the lock instead of a general failure.
        const auto fresh = keychain.item(QStringLiteral("new"), QStringLiteral("Corvane"));
        QCOMPARE(thrown<KeychainError>([&] { fresh->write("after"); }), KeychainError::locked());
    }

    // Standing after the locking test does no harm, since init skips this one whenever a service
    // is present.
    void withoutAServiceEveryCallFails() {
        LoginKeychain keychain(serviceFor(__func__));
        const auto item = keychain.item(QStringLiteral("accounts"), QStringLiteral("Corvane"));
        // A missing service must not look like a missing item. If read returned nothing here, the
        // caller could take the keychain for an empty one.
        QCOMPARE(thrown<KeychainError>([&] { item->read(); }), KeychainError::unavailable());
        QCOMPARE(thrown<KeychainError>([&] { item->write("x"); }), KeychainError::unavailable());
        // The message has to mention a password manager, which tells the user what kind of program
        // is needed.
        QVERIFY(KeychainError::unavailable().description().contains(QStringLiteral("密码管理器")));
    }
};

QTEST_GUILESS_MAIN(LoginKeychainTest)
#include "LoginKeychainTest.moc"
