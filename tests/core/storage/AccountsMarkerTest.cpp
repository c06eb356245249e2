/*
 * Checks the round trip of an AccountsMarker through accounts-v2.json, from the exact text and
 * permissions on disk to the errors a bad file causes. Writing tests call write on a folder and
 * compare the file or the result of load; reading tests plant raw bytes with
 * FileStorage::writeProtected and then call load. Most share one temporary folder, so the marker
 * has to be cleared between them, while the write-failure test brings a folder of its own. A
 * marker from a newer format ends in a KeychainError, an unusable one in an
 * UnreadableDataFileError.
 */
#include "storage/AccountsMarker.h"
#include "storage/CorruptFile.h"
#include "storage/FileStorage.h"
#include "storage/SecretItems.h"

#include "FailingFolder.h"
#include "Thrown.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace corvane;
using namespace corvane::testing;

class AccountsMarkerTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_directory;
    QString path() const { return m_directory.filePath(QStringLiteral("accounts-v2.json")); }

private slots:
    // Qt Test runs this before every test function and every data row. All of them use the same
    // folder, so a marker left by one would otherwise be loaded by the next.
    void init() { QFile::remove(path()); }

    void aMissingMarkerIsNone() { QCOMPARE(AccountsMarker::load(m_directory.path()), std::nullopt); }

    void writtenMarkersListTheirKeysSortedAndReadBack() {
        // The 678 milliseconds are there to be lost: the file holds 03:04:05Z, and the marker read
        // back must still equal the one built from this time.
        const QDateTime at = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
        const AccountsMarker marker(QStringLiteral("org.corvane.keychain"), QStringLiteral("cv.secrets"), at);
        marker.write(m_directory.path());

        QFile file(path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QStringList keys;
        // Finds keys by layout, not by parsing, so it depends on one key per line. For a line
        // starting with "service", the closing quote is at index 8 and mid(1, 7) gives the bare
        // name. Parsing into a QJsonObject would hide the order in the file.
        for (const QByteArray& line : bytes.split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.startsWith('"'))
                keys.append(QString::fromUtf8(trimmed.mid(1, trimmed.indexOf('"', 1) - 1)));
        }
        QCOMPARE(keys, (QStringList{"formatVersion", "migratedAt", "migratedFrom", "service", "storage"}));
        QVERIFY(bytes.contains(R"("migratedAt": "2025-01-02T03:04:05Z")"));
        QVERIFY(bytes.contains(R"("storage": "keychain")"));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path()).constData(), &info), 0);
        // The mask drops the file type bits, leaving read and write for the owner and nothing for
        // group or others.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));

        const std::optional<AccountsMarker> read = AccountsMarker::load(m_directory.path());
        QCOMPARE(read, marker);
        QCOMPARE(read->migratedAt, QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC));
        QCOMPARE(read->formatVersion, 2);
    }

    void aFailedWriteLeavesTheOldMarkerAndNoTemporaryFile_data() { addWriteFailureRows(); }

    void aFailedWriteLeavesTheOldMarkerAndNoTemporaryFile() {
        QFETCH(WriteFailure, failure);
        // Not every failure can be produced on every machine, so the folder gives its reason and
        // the row is skipped instead of failing.
        FailingFolder folder(failure);
        if (!folder.whyNot().isEmpty())
            QSKIP(qPrintable(folder.whyNot()));
        const AccountsMarker old(QStringLiteral("s"), QStringLiteral("cv.secrets"),
                                 QDateTime::fromSecsSinceEpoch(1, Qt::UTC));
        old.write(folder.path());
        const QMap<QString, QByteArray> before = folder.contents();
        // With the marker as the only entry beforehand, a leftover temporary file shows up as an
        // extra name in the later comparison.
        QCOMPARE(before.keys(), QStringList{QStringLiteral("accounts-v2.json")});

        const AccountsMarker fresh(QStringLiteral("s"), std::nullopt, QDateTime::fromSecsSinceEpoch(2, Qt::UTC));
        const WriteOutcome outcome = folder.attempt([&] { fresh.write(folder.path()); });
        QVERIFY2(outcome == WriteOutcome::threwFileError, describe(outcome));
        QCOMPARE_FOLDER(folder, before);

        // The same write succeeds outside attempt, so the earlier failure came from the folder and
        // left nothing behind that blocks a retry.
        fresh.write(folder.path());
        QCOMPARE(AccountsMarker::load(folder.path()), fresh);
    }

    void aMarkerWithoutSourceLeavesTheKeyOut() {
        AccountsMarker(QStringLiteral("s"), std::nullopt, QDateTime::currentDateTimeUtc()).write(m_directory.path());
        QFile file(path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("migratedFrom"));
        QCOMPARE(AccountsMarker::load(m_directory.path())->migratedFrom, std::nullopt);
    }

    void markersThatCannotBeUsedAreRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason"); // empty: any reason
        // Members without braces, spliced into rows so that each has a single defect. Rows that
        // leave out or change the date spell out their members instead.
        const QByteArray valid = R"("service":"s","migratedAt":"2025-01-02T03:04:05Z")";
        QTest::newRow("a marker whose storage is the file is corrupt")
            << R"({"formatVersion":2,"storage":"file",)" + valid + "}" << fileReadCorruptReason();
        QTest::newRow("text that is not JSON") << QByteArray("{") << QString();
        QTest::newRow("a marker without a date")
            << QByteArray(R"({"formatVersion":2,"storage":"keychain","service":"s"})") << QString();
        QTest::newRow("a date with fractions of a second")
            << QByteArray(
                   R"({"formatVersion":2,"storage":"keychain","service":"s","migratedAt":"2025-01-02T03:04:05.5Z"})")
            << QString();
        QTest::newRow("a source that is not text")
            << R"({"formatVersion":2,"storage":"keychain","migratedFrom":1,)" + valid + "}" << QString();
        QTest::newRow("an array at the top") << QByteArray("[2]") << QString();
    }

    void markersThatCannotBeUsedAreRefused() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        FileStorage::writeProtected(bytes, path());
        const auto error = thrown<UnreadableDataFileError>([&] { AccountsMarker::load(m_directory.path()); });
        QVERIFY2(error, "loaded");
        QCOMPARE(error->file(), path());
        QVERIFY(error->description().startsWith(QStringLiteral("无法读取 accounts-v2.json：")));
        if (!reason.isEmpty())
            QCOMPARE(error->underlying(), reason);
        QFile file(path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
    }

    // Storage "cloud" is unknown, and service and date are absent, so judging content first would
    // report an unreadable file. The version has to be checked before that.
    void aNewerMarkerIsRefusedBeforeItsContentIsJudged() {
        FileStorage::writeProtected(R"({"formatVersion":3,"storage":"cloud"})", path());
        const auto error = thrown<KeychainError>([&] { AccountsMarker::load(m_directory.path()); });
        QVERIFY2(error, "loaded");
        QCOMPARE(*error, KeychainError::newerFormat(3));
    }

    void anOffsetDateIsReadAsUTC() {
        FileStorage::writeProtected(
            R"({"formatVersion":2,"storage":"keychain","service":"s","migratedAt":"2025-01-02T05:04:05+02:00"})",
            path());
        // 05:04:05 at two hours ahead of UTC is 03:04:05 UTC.
        QCOMPARE(AccountsMarker::load(m_directory.path())->migratedAt,
                 QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC));
    }
};

QTEST_GUILESS_MAIN(AccountsMarkerTest)
#include "AccountsMarkerTest.moc"
