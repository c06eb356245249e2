/*
 * Feeds well-formed, oversized, deeply nested and damaged property lists to the screening that
 * runs before libplist expands them. The first table checks the verdict on raw bytes; the later
 * tests put bytes in a file, or name a device, and check that both file readers refuse it.
 * LegacyData::readDictionary refuses by throwing an error that carries the reason,
 * PropertyList::readDictionary by returning nothing. The address space is capped before the first
 * test, so that a missed bomb fails here.
 */
#include "data/PropertyList.h"
#include "data/LegacyData.h"
#include "storage/FileStorage.h"

#include "MemoryCap.h"
#include "PropertyListSamples.h"
#include "Thrown.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using corvane::testing::thrown;
using namespace PropertyListSamples;
using Screening = PropertyList::Screening;

// Lets test rows carry a Screening value in a column and QFETCH read it back.
Q_DECLARE_METATYPE(corvane::PropertyList::Screening)

class PropertyListTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_directory;

    // Each call overwrites the same file, so only the latest bytes can be read back. The QFile
    // goes out of scope on return, which flushes and closes it before a caller opens the path. If
    // the file can't be opened, the path is empty.
    QString fileWith(const QByteArray& bytes) {
        const QString path = m_directory.filePath(QStringLiteral("hostile.secrets"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        file.write(bytes);
        return path;
    }

private slots:
    void initTestCase() {
        // Each bomb below asks for gigabytes once libplist expands it.
        capAddressSpace(rlim_t(1) << 30);
    }

    // Many rows come in pairs, one at a limit and one just past it, so a limit that shifts by one
    // fails a row.
    void screening_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Screening>("expected");

        QTest::newRow("a keyed archive as Corvane writes it")
            << LegacyData::archive({{"Mail", "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV"}, {"Bank", "x"}})
            << Screening::accepted;
        QTest::newRow("an XML property list such as Info.plist")
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
                          "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n"
                          "<dict>\n<!-- <array><array> -->\n<key>CFBundleIdentifier</key><string>org.corvane."
                          "Corvane</string>\n<key>CVHotkeysEnabledByDefault</key><true/>\n</dict>\n</plist>\n")
            << Screening::accepted;
        // Uses are counted, not stored objects: the file holds two objects, but the array and its
        // 99,999 references make 100,000. One more reference, in the next row, exceeds the limit.
        QTest::newRow("99,999 uses of one shared text")
            << binaryList({arrayOf(1, 99'999), text("x")}) << Screening::accepted;
        QTest::newRow("100,000 uses of one shared text, one object too many")
            << binaryList({arrayOf(1, 100'000), text("x")}) << Screening::tooComplex;
        // 20 to the power of 6 is 64,000,000.
        QTest::newRow("twenty uses of twenty uses, six levels: 64 million objects from 250 bytes")
            << sharedReferenceBomb(6, 20) << Screening::tooComplex;
        QTest::newRow("a chain 64 levels deep") << binaryChain(63) << Screening::accepted;
        QTest::newRow("a chain 65 levels deep") << binaryChain(64) << Screening::tooComplex;
        {
            // Objects 1–40 are a chain met first near the top, then again below a chain of 30.
            QList<QByteArray> objects{array({1, 41})};
            // Object 0 holds objects 1 and 41. Objects 1 to 39 each hold the next one, and object
            // 40 is the text, so this branch ends at level 41.
            for (int i = 1; i < 40; ++i)
                objects.append(array({i + 1}));
            objects.append(text("x"));
            for (int i = 41; i < 70; ++i)
                objects.append(array({i + 1}));
            // Object 70 leads back to object 1. On this branch objects 41 to 70 fill levels 2 to
            // 31 and the shared chain levels 32 to 71, past the limit of 64. A check that skipped
            // object 1 because it had been seen at level 2 would miss this.
            objects.append(array({1}));
            QTest::newRow("a shared chain met again further down") << binaryList(objects) << Screening::tooComplex;
        }
        // The references are all valid, but following them never ends, so the verdict is about
        // depth and not about damage.
        QTest::newRow("two arrays holding each other") << binaryList({array({1}), array({0})}) << Screening::tooComplex;
        QTest::newRow("64 nested XML arrays") << nestedXMLArrays(64) << Screening::accepted;
        QTest::newRow("65 nested XML arrays") << nestedXMLArrays(65) << Screening::tooComplex;
        QTest::newRow("200,000 nested XML arrays") << nestedXMLArrays(200'000) << Screening::tooComplex;
        // Spaces alone are no property list, yet the verdict is tooComplex: the size is judged
        // before the contents.
        QTest::newRow("more than 8 MB") << QByteArray(PropertyList::maxFileSize + 1, ' ') << Screening::tooComplex;
        QByteArray outside = binaryChain(2);
        // A binary property list ends with the big-endian offset of its offset table. Setting the
        // lowest byte to 255 moves the table past the end of this short file.
        outside[outside.size() - 1] = char(0xFF);
        QTest::newRow("an offset table outside the file") << outside << Screening::malformed;
        QTest::newRow("a reference past the last object")
            << binaryList({array({7}), text("x")}) << Screening::malformed;
        // The array announces a million references, but only one byte of them follows.
        QTest::newRow("a count longer than the file")
            << binaryList({marker(0xA0, 1'000'000) + "\x01", text("x")}) << Screening::malformed;
        QTest::newRow("only a header") << QByteArray("bplist00") << Screening::malformed;
    }

    void screening() {
        QFETCH(QByteArray, bytes);
        QFETCH(Screening, expected);
        QCOMPARE(PropertyList::screen(bytes), expected);
        // A refused input must not get through parse either, whichever of the two reasons applies.
        if (expected != Screening::accepted)
            QVERIFY(!PropertyList::parse(bytes));
    }

    void bombsAreRefusedWhereverPropertyListsAreRead_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("shared references") << sharedReferenceBomb(6, 20);
        QTest::newRow("nested XML arrays") << nestedXMLArrays(200'000);
    }

    void bombsAreRefusedWhereverPropertyListsAreRead() {
        QFETCH(QByteArray, bytes);
        const QString path = fileWith(bytes);
        const auto error = thrown<UnreadableDataFileError>([&] { LegacyData::readDictionary(path); });
        QVERIFY2(error, "the file was read");
        // The reason must be tooComplex, so a refusal for some other reason, such as a missing
        // file, does not pass.
        QCOMPARE(error->underlying(), KeyedArchiveError(KeyedArchiveError::Kind::tooComplex).description());
        QVERIFY(!PropertyList::readDictionary(path));
    }

    void keysWithANulAreNotRecognized_data() {
        QTest::addColumn<QByteArray>("bytes");
        QFile found(QStringLiteral(CORVANE_FIXTURES "/key-with-nul.bplist"));
        QVERIFY(found.open(QIODevice::ReadOnly));
        QTest::newRow("a keyed archive whose inner dictionary has a UTF-16 key starting with NUL, found by fuzzing")
            << found.readAll();
        // The length is given because the constructor would otherwise stop at the NUL: 8 letters,
        // the NUL and 10 letters make 19. The dictionary's key is object 1 and its value object 2.
        QTest::newRow("a binary dictionary with a NUL inside an ASCII key")
            << binaryList({marker(0xD0, 1) + "\x01\x02", text(QByteArray("CFBundle\0Identifier", 19)), text("x")});
        const QByteArray xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n<key>"
                             "CFBundleIdentifier%1</key><string>org.corvane.Corvane</string>\n</dict>\n</plist>\n");
        // The 6 bytes are the NUL and the five characters of .evil. Each row replaces the
        // placeholder in its own copy of the template.
        QTest::newRow("an XML key holding a NUL byte") << QByteArray(xml).replace("%1", QByteArray("\0.evil", 6));
        QTest::newRow("an XML key holding the character reference &#0;") << QByteArray(xml).replace("%1", "&#0;");
    }

    // libplist aborts the process on a dictionary key with a NUL and cuts XML texts short at one.
    void keysWithANulAreNotRecognized() {
        QFETCH(QByteArray, bytes);
        QVERIFY(!PropertyList::parse(bytes));
        const QString path = fileWith(bytes);
        QVERIFY(!PropertyList::readDictionary(path));
        const auto error = thrown<UnreadableDataFileError>([&] { LegacyData::readDictionary(path); });
        QVERIFY2(error, "the file was read");
        // These inputs are small and shallow, so the reason is notPropertyList and not tooComplex.
        QCOMPARE(error->underlying(), KeyedArchiveError(KeyedArchiveError::Kind::notPropertyList).description());
    }

    // /dev/zero never ends and has no size to check beforehand, so the limit has to hold while
    // reading. Both readers must give up instead of filling memory.
    void aDeviceIsReadNoFurtherThanTheCap() {
        const auto error =
            thrown<UnreadableDataFileError>([&] { LegacyData::readDictionary(QStringLiteral("/dev/zero")); });
        QVERIFY2(error, "the device was read");
        QCOMPARE(error->underlying(), QStringLiteral("文件超过 8 MB，太大了。"));
        QVERIFY(!PropertyList::readDictionary(QStringLiteral("/dev/zero")));
    }
};

QTEST_GUILESS_MAIN(PropertyListTest)
#include "PropertyListTest.moc"
