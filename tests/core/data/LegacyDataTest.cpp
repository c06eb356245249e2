/*
 * Checks reading and writing of legacy dictionaries, which are keyed archives that map names to
 * texts, and their conversion to and from accounts. Reading is tested on fixtures and on broken
 * input, writing by reading the result back here and with a Python script. A read that fails
 * throws UnreadableDataFileError with the file and the reason and leaves the file as it was. A
 * text that cannot be archived throws KeyedArchiveError instead and leaves no file. The tests
 * share one folder that is not emptied in between, so most use file names of their own.
 */
#include "data/LegacyData.h"
#include "FileModes.h"
#include "Thrown.h"
#include "storage/CorruptFile.h"
#include "storage/FileStorage.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace corvane;

namespace {

using corvane::testing::thrown;

using corvane::testing::modeOf;

// The build must define CORVANE_FIXTURES as a string literal, since QStringLiteral does not accept
// anything else.
const QString fixtures = QStringLiteral(CORVANE_FIXTURES);

// These URLs are also stored in the fixture archives, so changing one here means making those
// fixtures again. In chat, %E8%81%8A%E5%A4%A9 is the percent-encoded UTF-8 of 聊天.
const QString mail = QStringLiteral("otpauth://totp/Mail:me@example.com?secret=JBFHX9CSUMMI2IFV&issuer=Mail");
const QString bank = QStringLiteral("otpauth://totp/Bank?secret=GEZDGNBVGY3TQOJQ&digits=8");
const QString chat = QStringLiteral("otpauth://totp/%E8%81%8A%E5%A4%A9?secret=KRSXG5CTMVRXEZLU");

QString fixture(const char* name) {
    return QDir(fixtures).filePath(QLatin1String(name));
}

} // namespace

class LegacyDataTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_directory;

private slots:
    void readsArchivesMadeByAnotherWriter_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<LegacyDictionary>("expected");
        QTest::newRow("plain strings, one name outside ASCII")
            << fixture("strings.secrets")
            << LegacyDictionary{{"Mail", mail}, {"Bank", bank}, {QStringLiteral("聊天"), chat}};
        QTest::newRow("a mutable dictionary of mutable strings")
            << fixture("mutable.secrets") << LegacyDictionary{{"Mail", mail}, {"Bank", bank}};
        QTest::newRow("an empty dictionary") << fixture("empty.secrets") << LegacyDictionary{};
        // The settings are read by the same method as the secrets. Their values are texts too: the
        // port is "8080" and the switch is "false", not a number and a boolean.
        QTest::newRow("the legacy settings")
            << fixture("config.plist")
            << LegacyDictionary{{"http_server_auto_start", "false"}, {"http_server_port", "8080"}, {"theme", "dark"}};
    }

    void readsArchivesMadeByAnotherWriter() {
        QFETCH(QString, file);
        QFETCH(LegacyDictionary, expected);
        // Compares whole dictionaries, so an entry too many fails as well as a missing one.
        QCOMPARE(LegacyData::readDictionary(file), expected);
    }

    // Content of the wrong type gets the general reason for a corrupt file. A class that is not
    // allowed, a file that is no keyed archive and a newer version each get the description of
    // their own KeyedArchiveError, the first with the class name in it.
    void refusesWhatIsNotADictionaryOfTexts_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a number as a value is corrupt") << fixture("number-value.secrets") << fileReadCorruptReason();
        QTest::newRow("a text as the root is corrupt") << fixture("text-root.secrets") << fileReadCorruptReason();
        QTest::newRow("a nil root is corrupt") << fixture("null-root.secrets") << fileReadCorruptReason();
        QTest::newRow("an array class is not allowed")
            << fixture("foreign-class.secrets")
            << KeyedArchiveError(KeyedArchiveError::Kind::classNotAllowed, QStringLiteral("NSArray")).description();
        QTest::newRow("a plain property list is no keyed archive")
            << fixture("plain-dictionary.plist")
            << KeyedArchiveError(KeyedArchiveError::Kind::notKeyedArchive).description();
        QTest::newRow("an archive of a newer archiver version is refused")
            << fixture("newer-version.secrets")
            << KeyedArchiveError(KeyedArchiveError::Kind::newerVersion).description();
    }

    void refusesWhatIsNotADictionaryOfTexts() {
        QFETCH(QString, file);
        QFETCH(QString, reason);
        const auto error = thrown<UnreadableDataFileError>([&] { LegacyData::readDictionary(file); });
        QVERIFY2(error, "read");
        // The error keeps the path as it was given, while the description below shows just the
        // file name.
        QCOMPARE(error->file(), file);
        QCOMPARE(error->underlying(), reason);
        QVERIFY(error->description().startsWith(QStringLiteral("无法读取 %1：").arg(QFileInfo(file).fileName())));
    }

    void refusesFilesThatCannotBeReadAndLeavesThemAlone_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("an empty file") << QByteArray();
        QTest::newRow("text that is no property list") << QByteArray("hello");
        // The eight bytes of the header are valid, but only three follow, and a binary property
        // list needs a 32-byte trailer at its end.
        QTest::newRow("a truncated binary property list") << QByteArray("bplist00\xd4\x01\x02", 11);
    }

    void refusesFilesThatCannotBeReadAndLeavesThemAlone() {
        QFETCH(QByteArray, bytes);
        const QString path = m_directory.filePath(QStringLiteral("cv.secrets"));
        // All rows use this path, so each one replaces the file of the row before.
        FileStorage::writeProtected(bytes, path);
        QVERIFY(thrown<UnreadableDataFileError>([&] { LegacyData::readDictionary(path); }));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
    }

    // Both cases must end in the same error as broken content, so that a caller has one type to
    // catch.
    void aFolderOrAMissingFileIsUnreadable() {
        const QString folder = m_directory.filePath(QStringLiteral("folder.secrets"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(thrown<UnreadableDataFileError>([&] { LegacyData::readDictionary(folder); }));
        QVERIFY(thrown<UnreadableDataFileError>(
            [&] { LegacyData::readDictionary(m_directory.filePath(QStringLiteral("missing"))); }));
    }

    void writtenDictionariesReadBackEqualWithModeSixHundred() {
        // Picks texts that an archive could mix up: "$null" is also the marker for nil in keyed
        // archives, Mail and same have equal values, an emoji takes two UTF-16 units, and empty
        // texts, line feeds and outer spaces must come back unchanged.
        const LegacyDictionary dictionary{{"Mail", mail},     {QStringLiteral("聊天 😀"), chat},
                                          {"$null", "$null"}, {"same", mail},
                                          {"", ""},           {"Bank\nTwo", " spaced "}};
        const QString path = m_directory.filePath(QStringLiteral("out.secrets"));
        QFile::remove(path);
        FileStorage::writeProtected("old", path);
        // Opens the old file to 0644 first, so the check for 0600 shows that writing does not take
        // over the mode of the file it replaces.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                                QFileDevice::ReadOther));
        LegacyData::writeDictionary(dictionary, path);
        QCOMPARE(modeOf(path), mode_t(0600));
        QCOMPARE(LegacyData::readDictionary(path), dictionary);
    }

    // Reading back with our own code would not notice a mistake made the same way in reader and
    // writer, so a separate script reads the archive and prints it as JSON.
    void anotherReaderReadsWhatWeWrite() {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty())
            QSKIP("python3 is not installed");
        const LegacyDictionary dictionary{{"Mail", mail}, {QStringLiteral("聊天 😀"), chat}, {"twice", mail}};
        const QString path = m_directory.filePath(QStringLiteral("python.secrets"));
        LegacyData::writeDictionary(dictionary, path);

        QProcess process;
        process.start(python, {fixture("read_keyed_archive.py"), path});
        QVERIFY(process.waitForFinished(30000));
        // The error output of the script becomes the failure message.
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        const QJsonObject read = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        // toString gives an empty text for a value that is no string, so a wrong type shows up as
        // a difference in the comparison.
        LegacyDictionary readBack;
        for (auto it = read.begin(); it != read.end(); ++it)
            readBack.insert(it.key(), it.value().toString());
        QCOMPARE(readBack, dictionary);
    }

    // The text is x, a NUL and y. The dictionary is refused as a whole, and no file may be left at
    // the path.
    void aTextWithANulCannotBeArchived() {
        const QString path = m_directory.filePath(QStringLiteral("nul.secrets"));
        QVERIFY(thrown<KeyedArchiveError>([&] {
            LegacyData::writeDictionary({{"a", QStringLiteral("x") + QChar::Null + "y"}}, path);
        }));
        QVERIFY(!QFile::exists(path));
    }

    void accountsAreSortedAsFileManagersSortNames() {
        const LegacyDictionary dictionary{{"b", "url-b"}, {"A", "url-A"}, {"a10", "url-a10"}, {"a9", " url-a9 "}};
        const QList<Account> accounts = LegacyData::accounts(dictionary);
        QStringList names;
        QSet<QUuid> ids;
        for (const Account& account : accounts) {
            names.append(account.name);
            ids.insert(account.id);
            // The URL is taken over as stored: " url-a9 " keeps its spaces.
            QCOMPARE(account.url, dictionary.value(account.name));
        }
        // Sorting by character would put a10 before a9; here the digits compare as numbers and A
        // and b are ordered without regard to case.
        QCOMPARE(names, (QStringList{"A", "a9", "a10", "b"}));
        // Four accounts need four different ids, and none of them may be the null id.
        QCOMPARE(ids.size(), 4);
        QVERIFY(!ids.contains(QUuid()));
    }

    void aBackupDictionaryKeepsTheFirstAccountOfAName() {
        const QList<Account> accounts{{QUuid::createUuid(), "Mail", mail},
                                      {QUuid::createUuid(), "Chat", chat},
                                      {QUuid::createUuid(), "Mail", chat}};
        // Mail occurs twice, first with mail and then with chat. Inserting one after the other
        // would keep the last URL, but the first must win.
        QCOMPARE(LegacyData::dictionary(accounts), (LegacyDictionary{{"Mail", mail}, {"Chat", chat}}));
    }
};

// Needs no display; the Python test starts its process under the QCoreApplication made here.
QTEST_GUILESS_MAIN(LegacyDataTest)
#include "LegacyDataTest.moc"
