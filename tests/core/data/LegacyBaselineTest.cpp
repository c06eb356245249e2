/*
 * Checks that a baseline keeps SHA-256 fingerprints of legacy URLs instead of the URLs, reads back
 * from legacy-baseline.json, and does not destroy a file it cannot read. The tests put a file in
 * place through record or as raw bytes, then look at what load returns and at what lies in the
 * folder. A missing file loads as nullopt, while an unreadable one makes load throw; the next
 * record moves that file aside before it writes. The failure tests compare the folder before and
 * after a write that was made to fail.
 */
#include "data/LegacyBaseline.h"
#include "storage/FileStorage.h"

#include "FailingFolder.h"
#include "Thrown.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace corvane;
using namespace corvane::testing;

class LegacyBaselineTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_directory;
    QString path() const { return m_directory.filePath(QStringLiteral("legacy-baseline.json")); }
    // Kept copies carry the baseline's name plus ".unreadable-" and a timestamp, so this pattern
    // does not match the baseline itself.
    QStringList keptCopies() const {
        return QDir(m_directory.path()).entryList({QStringLiteral("legacy-baseline.json.unreadable-*")}, QDir::Files);
    }

private slots:
    // Qt Test runs init before each test and each data row, while m_directory lives as long as the
    // test object. Without the emptying, a copy kept by one row would still be there in the next,
    // where exactly one is expected.
    void init() {
        QDir(m_directory.path()).removeRecursively();
        QDir().mkpath(m_directory.path());
    }

    void fingerprintsHashThePrefixAndTheURLAsStored() {
        // With an empty URL the prefix and its line feed are all that is hashed.
        QCOMPARE(LegacyBaseline::fingerprint(QString()),
                 QString::fromLatin1(QCryptographicHash::hash("cv-legacy-v1\n", QCryptographicHash::Sha256).toHex()));
        QCOMPARE(LegacyBaseline::fingerprint(QStringLiteral("otpauth://totp/a")),
                 QString::fromLatin1(
                     QCryptographicHash::hash("cv-legacy-v1\notpauth://totp/a", QCryptographicHash::Sha256).toHex()));
        // One trailing space gives another fingerprint, so the URL is not trimmed before hashing.
        QVERIFY(LegacyBaseline::fingerprint(QStringLiteral("otpauth://totp/a")) !=
                LegacyBaseline::fingerprint(QStringLiteral("otpauth://totp/a ")));
        // SHA-256 gives 32 bytes, written as two hex digits each.
        QCOMPARE(LegacyBaseline::fingerprint(QStringLiteral("x")).size(), 64);
    }

    void recordedBaselinesHoldOnlyFingerprintsAndReadBack() {
        // The second name has quotes and characters outside ASCII, so it must survive JSON
        // escaping and encoding in both directions.
        const LegacyDictionary legacy{{"Mail", "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV"}, {"邮箱 \"1\"", "x/y"}};
        QCOMPARE(LegacyBaseline::load(m_directory.path()), std::nullopt);
        LegacyBaseline::record(legacy, m_directory.path());

        QFile file(path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(!bytes.contains("JBFHX9CSUMMI2IFV"));
        // The keys are expected in alphabetical order: entries, recordedAt, source, version.
        QVERIFY(bytes.indexOf("\"entries\"") < bytes.indexOf("\"recordedAt\"") &&
                bytes.indexOf("\"recordedAt\"") < bytes.indexOf("\"source\"") &&
                bytes.indexOf("\"source\"") < bytes.indexOf("\"version\""));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path()).constData(), &info), 0);
        // st_mode also holds the file type, so the mask keeps just the permission bits; 0600 lets
        // the owner read and write and nobody else.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));

        const std::optional<LegacyBaseline> loaded = LegacyBaseline::load(m_directory.path());
        QVERIFY(loaded);
        QCOMPARE(loaded->version, 1);
        QCOMPARE(loaded->source, QStringLiteral("cv.secrets"));
        QCOMPARE(loaded->entries.value("Mail"), LegacyBaseline::fingerprint(legacy.value("Mail")));
        QCOMPARE(loaded->entries.value("邮箱 \"1\""), LegacyBaseline::fingerprint("x/y"));
        // The time is set while recording, so it can only be compared with some slack; qAbs
        // accepts a difference in either direction.
        QVERIFY(qAbs(loaded->recordedAt.secsTo(QDateTime::currentDateTimeUtc())) < 5);
    }

    void baselinesOfAnotherVersionOrSourceAreUnreadableAndMovedAside_data() {
        QTest::addColumn<QByteArray>("bytes");
        // Lacks the opening brace, the first two fields and the closing brace; the rows that use
        // it add these, so they differ from a readable baseline in one field.
        const QByteArray rest = R"("recordedAt":"2025-01-02T03:04:05Z","entries":{"a":"b"})";
        QTest::newRow("version 2") << R"({"version":2,"source":"cv.secrets",)" + rest + "}";
        QTest::newRow("another source") << R"({"version":1,"source":"other.secrets",)" + rest + "}";
        QTest::newRow("no entries") << QByteArray(
            R"({"version":1,"source":"cv.secrets","recordedAt":"2025-01-02T03:04:05Z"})");
        QTest::newRow("text that is not JSON") << QByteArray("{");
        QTest::newRow("a fingerprint that is a number") << QByteArray(
            R"({"version":1,"source":"cv.secrets","recordedAt":"2025-01-02T03:04:05Z","entries":{"a":1}})");
    }

    // Loading must throw for each row, and recording afterwards must still succeed: it moves the
    // bytes aside unchanged and leaves a baseline that loads.
    void baselinesOfAnotherVersionOrSourceAreUnreadableAndMovedAside() {
        QFETCH(QByteArray, bytes);
        FileStorage::writeProtected(bytes, path());
        const auto error = thrown<UnreadableDataFileError>([&] { LegacyBaseline::load(m_directory.path()); });
        QVERIFY2(error, "loaded");
        // The reason after the colon depends on the row, so only the start with the file name is
        // compared.
        QVERIFY(error->description().startsWith(QStringLiteral("无法读取 legacy-baseline.json：")));
        LegacyBaseline::record({{"a", "b"}}, m_directory.path());
        QVERIFY(LegacyBaseline::load(m_directory.path()));
        const QStringList kept = keptCopies();
        QCOMPARE(kept.size(), 1);
        QFile copy(m_directory.filePath(kept[0]));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), bytes);
    }

    // When the name for the kept copy is taken, record gives up with a FileError, because going on
    // would cost either the earlier copy or the unreadable baseline.
    void aKeptCopyOfTheSameSecondIsNeverReplaced() {
        FileStorage::writeProtected("first", path());
        // Every name the kept copy can get in the next seconds is taken, so the clash happens however slow we are.
        const Instant start = now();
        QStringList taken;
        for (int second = 0; second < 10; ++second) {
            // Adding 0 to 9 seconds to the start takes ten names in a row.
            taken.append(path() + QStringLiteral(".unreadable-") + FileStorage::timestamp(start + second));
            FileStorage::writeProtected("earlier copy", taken.last());
        }
        QVERIFY(thrown<FileError>([&] { LegacyBaseline::record({{"a", "b"}}, m_directory.path()); }));
        for (const QString& copy : taken) {
            QFile file(copy);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("earlier copy"));
        }
        // The unreadable baseline is neither moved nor overwritten.
        QFile unreadable(path());
        QVERIFY(unreadable.open(QIODevice::ReadOnly));
        QCOMPARE(unreadable.readAll(), QByteArray("first"));
    }

    void aFailedWriteLeavesTheOldBaselineAndNoTemporaryFile_data() { addWriteFailureRows(); }

    // After the failed write the folder must equal the snapshot, both in file names and in bytes,
    // so a leftover temporary file shows up as an extra key.
    void aFailedWriteLeavesTheOldBaselineAndNoTemporaryFile() {
        QFETCH(WriteFailure, failure);
        FailingFolder folder(failure);
        // A non-empty whyNot means the failure cannot be tested here, so the row is skipped
        // instead of failing.
        if (!folder.whyNot().isEmpty())
            QSKIP(qPrintable(folder.whyNot()));
        LegacyBaseline::record({{"a", "b"}}, folder.path());
        const QMap<QString, QByteArray> before = folder.contents();
        QCOMPARE(before.keys(), QStringList{QStringLiteral("legacy-baseline.json")});

        const WriteOutcome outcome = folder.attempt([&] { LegacyBaseline::record({{"c", "d"}}, folder.path()); });
        QVERIFY2(outcome == WriteOutcome::threwFileError, describe(outcome));
        QCOMPARE_FOLDER(folder, before);

        // The same write succeeds once the failure is over, so the failed attempt left nothing
        // behind that blocks later ones.
        LegacyBaseline::record({{"c", "d"}}, folder.path());
        QCOMPARE(LegacyBaseline::load(folder.path())->entries.keys(), QStringList{QStringLiteral("c")});
    }

    // The second record replaces the entries instead of merging them: only c is left. A copy is
    // kept just for files that cannot be read, so none appears here.
    void recordingOverAReadableBaselineReplacesItWithoutCopy() {
        LegacyBaseline::record({{"a", "b"}}, m_directory.path());
        LegacyBaseline::record({{"c", "d"}}, m_directory.path());
        QCOMPARE(LegacyBaseline::load(m_directory.path())->entries.keys(), QStringList{"c"});
        QVERIFY(keptCopies().isEmpty());
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(LegacyBaselineTest)
#include "LegacyBaselineTest.moc"
