#include "FileModes.h"
#include "Thrown.h"
#include "UpdateBundles.h"

#include "update/Ditto.h"
#include "update/UpdateError.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace corvane;
using namespace UpdateBundles;

Q_DECLARE_METATYPE(QList<UpdateBundles::ZipEntry>)

namespace {

using corvane::testing::thrown;

using corvane::testing::modeOf;

} // namespace

class DittoTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_directory;
    QString path(const QString& name) const { return m_directory.filePath(name); }

private slots:
    void unpackingKeepsPermissionBitsAndLinksInside() {
        writeZip(path("good.zip"),
                 {{"Corvane-1.4.0/", {}, 0755, AE_IFDIR, {}},
                  {"Corvane-1.4.0/Corvane.app/Contents/MacOS/corvane", elfHeader(), 0755, AE_IFREG, {}},
                  {"Corvane-1.4.0/Corvane.app/Contents/Resources/notes.txt", "notes", 0640, AE_IFREG, {}},
                  {"Corvane-1.4.0/Corvane.app/Contents/Resources/setuid", "s", 04755, AE_IFREG, {}},
                  {"Corvane-1.4.0/Corvane.app/Contents/Resources/shared", "s", 0666, AE_IFREG, {}},
                  {"Corvane-1.4.0/Corvane.app/Contents/Resources/current.txt", {}, 0777, AE_IFLNK, "notes.txt"},
                  {"Corvane-1.4.0/Corvane.app/Contents/Top", {}, 0777, AE_IFLNK, "../../Corvane.app"}});
        const QString unpacked = path("unpacked");
        try {
            Ditto::unzip(path("good.zip"), unpacked);
        } catch (const UpdateError& error) {
            QFAIL(qPrintable(error.message()));
        }
        const QString app = unpacked + QStringLiteral("/Corvane-1.4.0/Corvane.app");
        QCOMPARE(modeOf(app + "/Contents/MacOS/corvane"), mode_t(0755));
        QCOMPARE(modeOf(app + "/Contents/Resources/notes.txt"), mode_t(0640));
        // Special bits are never kept.
        QCOMPARE(modeOf(app + "/Contents/Resources/setuid"), mode_t(0755));
        // Nor is the umask applied: the bits are part of what the signature covers.
        QCOMPARE(modeOf(app + "/Contents/Resources/shared"), mode_t(0666));
        QCOMPARE(QFile::symLinkTarget(app + "/Contents/Resources/current.txt"), app + "/Contents/Resources/notes.txt");
        QFile notes(app + "/Contents/Resources/notes.txt");
        QVERIFY(notes.open(QIODevice::ReadOnly));
        QCOMPARE(notes.readAll(), QByteArray("notes"));
    }

    void hostileEntriesAreRefusedBeforeTheyAreWritten_data() {
        QTest::addColumn<QList<ZipEntry>>("entries");
        QTest::addColumn<QString>("outside");
        QTest::addColumn<unsigned>("claimedMode");
        const QString outside = path("outside.txt");
        QTest::newRow("a path with ..") << QList<ZipEntry>{{"Corvane-1.4.0/../../outside.txt", "x", 0644, AE_IFREG, {}}}
                                        << outside << 0u;
        QTest::newRow("an absolute path")
            << QList<ZipEntry>{{outside.toUtf8(), "x", 0644, AE_IFREG, {}}} << outside << 0u;
        QTest::newRow("a link leaving the folder, then a file through it")
            << QList<ZipEntry>{{"up", {}, 0777, AE_IFLNK, ".."}, {"up/outside.txt", "x", 0644, AE_IFREG, {}}} << outside
            << 0u;
        QTest::newRow("an absolute link") << QList<ZipEntry>{{"etc", {}, 0777, AE_IFLNK, "/etc"}} << QString() << 0u;
        QTest::newRow("a device file") << QList<ZipEntry>{{"null", "x", 0666, AE_IFREG, {}}} << QString()
                                       << unsigned(S_IFCHR | 0666);
        QTest::newRow("the same file twice")
            << QList<ZipEntry>{{"a.txt", "first", 0644, AE_IFREG, {}}, {"a.txt", "second", 0644, AE_IFREG, {}}}
            << QString() << 0u;
    }

    void hostileEntriesAreRefusedBeforeTheyAreWritten() {
        QFETCH(QList<ZipEntry>, entries);
        QFETCH(QString, outside);
        QFETCH(unsigned, claimedMode);
        const QString zip = path(QStringLiteral("hostile.zip"));
        writeZip(zip, entries);
        if (claimedMode)
            setZipMode(zip, 0, claimedMode);
        const QString unpacked = path(QStringLiteral("unpacked-") + QTest::currentDataTag());
        const auto error = thrown<UpdateError>([&] { Ditto::unzip(zip, unpacked); });
        QVERIFY2(error, "unpacked a hostile archive");
        QCOMPARE(error->kind(), UpdateError::Kind::fileOperation);
        QVERIFY2(error->message().startsWith(QStringLiteral("ditto: ")), qPrintable(error->message()));
        if (!outside.isEmpty())
            QVERIFY(!QFile::exists(outside));
        QVERIFY(!QFile::exists(unpacked + QStringLiteral("/null")));
    }

    void foldersAreUnpackedWritableByTheOwnerOnly() {
        // Folder modes are not signed: the zip's own must not let another user change the program.
        writeZip(path("open.zip"),
                 {{"Corvane-1.4.0/", {}, 0777, AE_IFDIR, {}},
                  {"Corvane-1.4.0/Corvane.app/", {}, 0777, AE_IFDIR, {}},
                  {"Corvane-1.4.0/Corvane.app/Contents/MacOS/", {}, 0775, AE_IFDIR, {}},
                  {"Corvane-1.4.0/Corvane.app/Contents/MacOS/corvane", elfHeader(), 0755, AE_IFREG, {}},
                  {"Corvane-1.4.0/Corvane.app/Contents/Resources/notes.txt", "n", 0644, AE_IFREG, {}}});
        const QString unpacked = path("unpacked-open");
        const mode_t umask = ::umask(0);
        try {
            Ditto::unzip(path("open.zip"), unpacked);
        } catch (const UpdateError& error) {
            ::umask(umask);
            QFAIL(qPrintable(error.message()));
        }
        ::umask(umask);
        const QString app = unpacked + QStringLiteral("/Corvane-1.4.0/Corvane.app");
        for (const QString& folder : {unpacked + QStringLiteral("/Corvane-1.4.0"), app, app + "/Contents",
                                      app + "/Contents/MacOS", app + "/Contents/Resources"})
            QCOMPARE(modeOf(folder), mode_t(0755));
    }

    void unpackingStopsAtItsLimits_data() {
        QTest::addColumn<QList<ZipEntry>>("entries");
        QTest::addColumn<qint64>("limit");
        // A little zip that unpacks to much more than the largest package could hold.
        QTest::newRow("a large entry of zeros")
            << QList<ZipEntry>{{"Corvane-1.4.0/zeros", QByteArray(80 << 20, '\0'), 0644, AE_IFREG, {}}}
            << qint64(64 << 20);
        QList<ZipEntry> many;
        for (int i = 0; i <= 10000; ++i)
            many.append({"Corvane-1.4.0/" + QByteArray::number(i), {}, 0644, AE_IFREG, {}});
        QTest::newRow("too many entries") << many << qint64(0);
    }

    void unpackingStopsAtItsLimits() {
        QFETCH(QList<ZipEntry>, entries);
        QFETCH(qint64, limit);
        const QString zip = path(QStringLiteral("large.zip"));
        QFile::remove(zip);
        writeZip(zip, entries);
        const QString unpacked = path(QStringLiteral("unpacked-") + QTest::currentDataTag());
        const auto error = thrown<UpdateError>([&] { Ditto::unzip(zip, unpacked); });
        QVERIFY2(error, "unpacked an archive beyond the limits");
        QCOMPARE(error->kind(), UpdateError::Kind::fileOperation);
        QVERIFY2(error->message().startsWith(QStringLiteral("ditto: ")), qPrintable(error->message()));
        qint64 written = 0;
        QDirIterator it(unpacked, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            written += QFileInfo(it.next()).size();
        QVERIFY2(written <= limit, qPrintable(QString::number(written)));
    }

    void aBrokenArchiveIsRefused() {
        writeFile(path("broken.zip"), "PK\x03\x04 not really a zip");
        QVERIFY(thrown<UpdateError>([&] { Ditto::unzip(path("broken.zip"), path("unpacked-broken")); }));
        QVERIFY(thrown<UpdateError>([&] { Ditto::unzip(path("none.zip"), path("unpacked-none")); }));
    }

    void copyingKeepsModesAndLinksAndNeverReplaces() {
        const QString source = path("source/Corvane.app");
        makeBundle(source, QStringLiteral("1.4.0"));
        QVERIFY(::chmod(QFile::encodeName(source + "/Contents/Resources"), 0555) == 0);
        const QString copy = path("copy/Corvane.app");
        QDir().mkpath(path("copy"));
        Ditto::copy(source, copy);
        QCOMPARE(treeFingerprint(copy).count('\n'), treeFingerprint(source).count('\n'));
        QCOMPARE(modeOf(copy + "/Contents/MacOS/corvane"), mode_t(0755));
        QCOMPARE(modeOf(copy + "/Contents/Resources"), mode_t(0555));
        QCOMPARE(QFileInfo(copy + "/Contents/Resources/current.txt").symLinkTarget(),
                 copy + "/Contents/Resources/notes.txt");
        QVERIFY(thrown<UpdateError>([&] { Ditto::copy(source, copy); }));
        QVERIFY(::chmod(QFile::encodeName(source + "/Contents/Resources"), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(copy + "/Contents/Resources"), 0755) == 0);
    }
};

QTEST_GUILESS_MAIN(DittoTest)
#include "DittoTest.moc"
