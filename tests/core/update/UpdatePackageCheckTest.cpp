/*
 * Checks what an update must pass before it is installed: the size and digest of the download, the
 * place of the app in the unpacked folder, its signature and write rights, its bundle information
 * and the processors its executable runs on. Rejections are mostly compared by text: failureOf
 * runs a piece of code and gives the description of what it threw, or an empty string when nothing
 * was thrown. The files lie in one temporary folder shared by the tests, so the table tests that
 * build folders put the row's name in the path.
 */
#include "UpdateBundles.h"

#include "storage/FileStorage.h"
#include "update/UpdateError.h"
#include "update/UpdatePackageCheck.h"

#include "Thrown.h"

#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using namespace UpdateBundles;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

using corvane::testing::failureOf;
using corvane::testing::thrown;

AppVersion version(const char* text) {
    return *AppVersion::parse(QString::fromLatin1(text));
}

// The values are given by position, so their order must follow the struct. They describe an
// offered 1.4.0, a running 1.3.0 with no keychain service, and a system at 2.36, which the rows of
// the information table are measured against.
UpdatePackageCheck::Expectations expectations() {
    return {QStringLiteral("org.corvane.Corvane"),
            version("1.4.0"),
            version("1.3.0"),
            QStringLiteral("Corvane"),
            std::nullopt,
            version("2.36"),
            QStringLiteral("x86_64")};
}

// Takes the highest byte first: the shifts are 24, 16, 8 and 0, so 0xCAFEBABE becomes CA FE BA BE
// whatever the byte order of the machine.
QByteArray bigEndian(uint32_t value) {
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(value >> (24 - 8 * i));
    return bytes;
}

} // namespace

class UpdatePackageCheckTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_directory;
    QString path(const QString& name) const { return m_directory.filePath(name); }

private slots:
    void theDownloadMustHaveTheAnnouncedSizeAndDigest() {
        const QString file = path(QStringLiteral("package.zip"));
        const QByteArray bytes(999, 'x');
        writeFile(file, bytes);
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        QString otherDigest = digest;
        // One hex digit is changed to another, so the text keeps the length and form of a digest
        // and only the comparison can fail.
        otherDigest[10] = otherDigest[10] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');

        QCOMPARE(failureOf([&] { UpdatePackageCheck::verifyDownload(file, 1000, std::nullopt); }),
                 UpdateError::sizeMismatch(1000, 999).description());
        QCOMPARE(failureOf([&] { UpdatePackageCheck::verifyDownload(file, 999, otherDigest); }),
                 UpdateError::digestMismatch().description());
        QCOMPARE(failureOf([&] { UpdatePackageCheck::verifyDownload(file, 999, digest); }), QString());
        QCOMPARE(failureOf([&] { UpdatePackageCheck::verifyDownload(file, std::nullopt, std::nullopt); }), QString());
        // A missing file counts as size -1, so an announced size turns it into a mismatch instead
        // of a system error.
        QCOMPARE(failureOf([&] { UpdatePackageCheck::verifyDownload(path("missing.zip"), 5, std::nullopt); }),
                 UpdateError::sizeMismatch(5, -1).description());
        // Without a size the missing file must still fail when a digest is asked for; which
        // message it gives is left open.
        QVERIFY(!failureOf([&] {
                     UpdatePackageCheck::verifyDownload(path("missing.zip"), std::nullopt, digest);
                 }).isEmpty());
    }

    void aDigestSpanningSeveralBlocksIsComputedWhole() {
        const QString file = path(QStringLiteral("large.zip"));
        // The 17 extra bytes leave a short last block, for example after three blocks of 1 MiB, so
        // a digest that drops or pads the tail would differ.
        QByteArray bytes(3 * 1024 * 1024 + 17, '\0');
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7);
        writeFile(file, bytes);
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        // No comparison is needed: an exception that leaves the test function fails the test.
        UpdatePackageCheck::verifyDownload(file, bytes.size(), digest);
    }

    void theAppIsFoundOnlyInTheFolderOfItsVersion_data() {
        QTest::addColumn<QStringList>("apps");
        QTest::addColumn<bool>("found");
        QTest::newRow("in the folder of the version") << QStringList{"Corvane-1.4.0/Corvane.app"} << true;
        QTest::newRow("beside the installer and its files")
            << QStringList{"Corvane-1.4.0/Corvane.app", "Corvane-1.4.0/install.sh",
                           "Corvane-1.4.0/share/icons/hicolor/scalable/apps"}
            << true;
        QTest::newRow("at the top") << QStringList{"Corvane.app"} << false;
        QTest::newRow("in the folder of another version") << QStringList{"Corvane-1.3.0/Corvane.app"} << false;
        // The copy in the right place does not help when there is a second one at the top: the
        // result must be unambiguous.
        QTest::newRow("two copies") << QStringList{"Corvane-1.4.0/Corvane.app", "Corvane.app"} << false;
        QTest::newRow("two levels down") << QStringList{"Corvane-1.4.0/x/Corvane.app"} << false;
    }

    void theAppIsFoundOnlyInTheFolderOfItsVersion() {
        QFETCH(QStringList, apps);
        QFETCH(bool, found);
        const QString unpacked = path(QStringLiteral("unpacked-") + QTest::currentDataTag());
        for (const QString& app : apps)
            QDir().mkpath(unpacked + u'/' + app);
        // A QCOMPARE that fails inside the lambda returns from the lambda only, but the test is
        // still marked as failed. Looking for 1.4 must find the folder named 1.4.0.
        const QString failure = failureOf([&] {
            QCOMPARE(UpdatePackageCheck::findApp(unpacked, version("1.4")),
                     unpacked + QStringLiteral("/Corvane-1.4.0/Corvane.app"));
        });
        QCOMPARE(failure, found ? QString() : UpdateError::appNotFound().description());
    }

    void anAppThatIsALinkIsNotFound_data() {
        QTest::addColumn<QString>("real");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("linkTarget");
        QTest::newRow("the app") << "Corvane-1.4.0/real/Corvane.app"
                                 << "Corvane-1.4.0/Corvane.app"
                                 << "real/Corvane.app";
        // Here the app is a real folder, but the way to it leads through a link, and that is
        // refused too.
        QTest::newRow("the folder of the version") << "x/y/Corvane.app"
                                                   << "Corvane-1.4.0"
                                                   << "x/y";
    }

    void anAppThatIsALinkIsNotFound() {
        // A copy of a link would point at a folder beside the installed program.
        QFETCH(QString, real);
        QFETCH(QString, link);
        QFETCH(QString, linkTarget);
        const QString unpacked = path(QStringLiteral("unpacked-link-") + QTest::currentDataTag());
        // The link gets a real app behind it, so a refusal cannot come from a link that leads
        // nowhere.
        QDir().mkpath(unpacked + u'/' + real + QStringLiteral("/Contents"));
        QDir().mkpath(QFileInfo(unpacked + u'/' + link).path());
        // The target is relative and resolved from the folder that holds the link:
        // "real/Corvane.app" in Corvane-1.4.0 leads to Corvane-1.4.0/real/Corvane.app.
        QVERIFY(QFile::link(linkTarget, unpacked + u'/' + link));
        QCOMPARE(failureOf([&] { UpdatePackageCheck::findApp(unpacked, version("1.4")); }),
                 UpdateError::appNotFound().description());
    }

    void onlyACopyNobodyElseCanChangeIsVerified_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("signAfterwards");
        QTest::addColumn<QString>("failure");
        QTest::newRow("as it was signed") << "Contents" << 0755 << false << QString();
        QTest::newRow("the app folder open to everyone")
            << "" << 0777 << false << UpdateError::signature("其他用户可以改动：Corvane.app").description();
        QTest::newRow("the program's folder open to its group")
            << "Contents/MacOS" << 0775 << false
            << UpdateError::signature("其他用户可以改动：Corvane.app/Contents/MacOS").description();
        // Signed with this mode already set, so the refusal has to come from the write rights and
        // not from a change made after signing.
        QTest::newRow("a file everyone may write, signed so")
            << "Contents/Resources/notes.txt" << 0666 << true
            << UpdateError::signature("其他用户可以改动：Corvane.app/Contents/Resources/notes.txt").description();
    }

    void onlyACopyNobodyElseCanChangeIsVerified() {
        // The staged copy's program runs for the data check after this: nobody else may swap it in between.
        QFETCH(QString, item);
        QFETCH(int, mode);
        QFETCH(bool, signAfterwards);
        QFETCH(QString, failure);
        const QString app = path(QStringLiteral("open-%1/Corvane.app").arg(QTest::currentDataTag()));
        makeBundle(app, QStringLiteral("1.4.0"));
        const QByteArray key = newKey();
        const QString team = BundleSigner::sign(app, key);
        const QString changed = item.isEmpty() ? app : app + u'/' + item;
        if (signAfterwards)
            signWithMode(app, key, item.toUtf8(), mode);
        else
            QVERIFY(::chmod(QFile::encodeName(changed).constData(), mode_t(mode)) == 0);
        const QString result = failureOf([&] { UpdatePackageCheck::verifyApp(app, expectations(), team); });
        // Done before QCOMPARE, which leaves the function when it fails.
        QVERIFY(::chmod(QFile::encodeName(changed).constData(), 0755) == 0);
        QCOMPARE(result, failure);
    }

    void theBundleInformationMustMatchTheRunningProgram_data() {
        QTest::addColumn<QVariantMap>("changes");
        QTest::addColumn<QStringList>("architectures");
        QTest::addColumn<QString>("failure");
        const QStringList intel{"x86_64"};
        QTest::newRow("a matching newer copy") << QVariantMap() << intel << QString();
        // An invalid QVariant tells the test to remove the key, while an empty string further down
        // stays in the map as a value.
        QTest::newRow("no identifier") << QVariantMap{{"CFBundleIdentifier", QVariant()}} << intel
                                       << UpdateError::wrongPackage("CFBundleIdentifier").description();
        QTest::newRow("another version than offered") << QVariantMap{{"CFBundleShortVersionString", "1.5"}} << intel
                                                      << UpdateError::wrongPackage("version").description();
        QTest::newRow("a prerelease of the offered version")
            << QVariantMap{{"CVPrerelease", "rc.1"}} << intel << UpdateError::wrongPackage("version").description();
        QTest::newRow("another data folder") << QVariantMap{{"CVDataDirectoryName", "Other"}} << intel
                                             << UpdateError::wrongPackage("CVDataDirectoryName").description();
        QTest::newRow("a keychain service where the running program has none")
            << QVariantMap{{"CVKeychainService", "corvane"}} << intel
            << UpdateError::wrongPackage("CVKeychainService").description();
        QTest::newRow("an empty keychain service counts as none")
            << QVariantMap{{"CVKeychainService", ""}} << intel << QString();
        // The limit is inclusive: with the system at 2.36 a minimum of 2.38 is refused and one of
        // 2.36, in the next row, passes.
        QTest::newRow("a newer system needed") << QVariantMap{{"LSMinimumSystemVersion", "2.38"}} << intel
                                               << UpdateError::needsNewerSystem("2.38").description();
        QTest::newRow("the running system is enough")
            << QVariantMap{{"LSMinimumSystemVersion", "2.36"}} << intel << QString();
        QTest::newRow("a minimum that is no version")
            << QVariantMap{{"LSMinimumSystemVersion", "abc"}} << intel
            << UpdateError::wrongPackage("LSMinimumSystemVersion").description();
        QTest::newRow("no executable for this processor")
            << QVariantMap() << QStringList{"arm64"} << UpdateError::missingArchitecture("x86_64").description();
        // Offered as 1.3.0 while 1.3.0 runs: the copy is what was offered, but not newer.
        QTest::newRow("the running version again")
            << QVariantMap{{"CFBundleShortVersionString", "1.3.0"}} << intel << UpdateError::notNewer().description();
    }

    void theBundleInformationMustMatchTheRunningProgram() {
        QFETCH(QVariantMap, changes);
        QFETCH(QStringList, architectures);
        QFETCH(QString, failure);
        // The version is written 1.4 while 1.4.0 is expected: versions are compared by value, not
        // as text.
        QVariantMap info{{"CFBundleIdentifier", "org.corvane.Corvane"},
                         {"CFBundleShortVersionString", "1.4"},
                         {"CVDataDirectoryName", "Corvane"}};
        UpdatePackageCheck::Expectations expected = expectations();
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            if (it.value().isValid())
                info.insert(it.key(), it.value());
            else
                info.remove(it.key());
        }
        // Without this the copy would differ from the offered 1.4.0 and fail as the wrong version
        // instead of as not newer.
        if (info.value("CFBundleShortVersionString") == QLatin1String("1.3.0"))
            expected.version = version("1.3.0");
        QCOMPARE(failureOf([&] { UpdatePackageCheck::checkInfo(info, architectures, expected); }), failure);
    }

    void architecturesAreReadFromTheExecutableHeader_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("refused");
        // A Mach-O universal header: the magic number, the count, then 20 bytes for each entry, of
        // which the first four are the processor. The middle entry, 12, has no name in the result
        // and is left out, while the others keep the order of the file.
        const QByteArray universal = bigEndian(0xCAFEBABE) + bigEndian(3) + bigEndian(0x01000007) + QByteArray(16, 0) +
                                     bigEndian(12) + QByteArray(16, 0) + bigEndian(0x0100000C) + QByteArray(16, 0);
        QTest::newRow("a universal executable") << universal << QStringList{"x86_64", "arm64"} << false;
        // With this magic number an entry takes 32 bytes, 4 for the processor and 28 more, so the
        // second starts at byte 40. Reading in steps of 20 would miss it.
        QTest::newRow("a universal executable with 64-bit entries")
            << bigEndian(0xCAFEBABF) + bigEndian(2) + bigEndian(0x0100000C) + QByteArray(28, 0) + bigEndian(0x01000007)
            << QStringList{"arm64", "x86_64"} << false;
        // The second entry would start at byte 28, but the data ends at 12. What can be read is
        // used.
        QTest::newRow("an entry beyond the bytes read is skipped")
            << bigEndian(0xCAFEBABE) + bigEndian(2) + bigEndian(0x0100000C) << QStringList{"arm64"} << false;
        // A count of zero is refused as no executable, unlike a known format whose processor has
        // no name, which gives an empty list.
        QTest::newRow("a universal header counting no entries")
            << bigEndian(0xCAFEBABE) + bigEndian(0) << QStringList() << true;
        // Java class files begin with the same four bytes and carry their version where the count
        // stands, so a high count cannot be taken for a list of processors.
        QTest::newRow("a universal header counting 32 entries")
            << bigEndian(0xCAFEBABE) + bigEndian(32) << QStringList() << true;
        // Little-endian, unlike the universal header: cffaedfe is the number 0xFEEDFACF and
        // 0c000001 is 0x0100000C, the arm64 value used above.
        QTest::newRow("a 64-bit Mach-O for arm64")
            << QByteArray::fromHex("cffaedfe0c000001") << QStringList{"arm64"} << false;
        QTest::newRow("a Mach-O of another processor")
            << QByteArray::fromHex("cffaedfe12000001") << QStringList() << false;
        QTest::newRow("an ELF executable for x86-64") << elfHeader(62) << QStringList{"x86_64"} << false;
        QTest::newRow("an ELF executable for arm64") << elfHeader(183) << QStringList{"arm64"} << false;
        QTest::newRow("an ELF executable for RISC-V") << elfHeader(243) << QStringList() << false;
        QTest::newRow("a script") << QByteArray("#!/bin/sh\nexit 0\n") << QStringList() << true;
        // The literal is split because E is a hex digit and would be taken into the \x7F escape.
        // Three bytes are too few for the four of the ELF mark.
        QTest::newRow("three bytes") << QByteArray("\x7F"
                                                   "EL")
                                     << QStringList() << true;
    }

    void architecturesAreReadFromTheExecutableHeader() {
        QFETCH(QByteArray, head);
        QFETCH(QStringList, names);
        QFETCH(bool, refused);
        const QString file = path(QStringLiteral("executable"));
        writeFile(file, head, 0755);
        const QString failure = failureOf([&] { QCOMPARE(UpdatePackageCheck::architectures(file), names); });
        QCOMPARE(failure, refused ? UpdateError::wrongPackage("executable").description() : QString());
    }

    void aMissingExecutableFailsWithTheSystemError() {
        QVERIFY(thrown<FileError>([&] { UpdatePackageCheck::architectures(path(QStringLiteral("none"))); }));
    }

    void theRequirementQuotesItsValues() {
        // Quotes and backslashes in a value get a backslash in front, so a value cannot end its
        // quotes early and add terms to the requirement.
        QCOMPARE(UpdatePackageCheck::requirement(QStringLiteral("org.\"x\\y"), QStringLiteral("ab12")),
                 QStringLiteral("identifier \"org.\\\"x\\\\y\" and team \"ab12\""));
    }

    void theRunningSystemAndProcessorAreKnown() {
        // Being greater than a default AppVersion shows that a version was really read from the
        // system.
        QVERIFY(AppVersion{} < UpdatePackageCheck::systemVersion());
        QVERIFY(QStringList({"x86_64", "arm64"}).contains(UpdatePackageCheck::currentArchitecture()));
    }
};

QTEST_GUILESS_MAIN(UpdatePackageCheckTest)
#include "UpdatePackageCheckTest.moc"
