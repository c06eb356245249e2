/*
 * Checks that QRCodeScanner finds the texts of QR codes in images, whether they come as a QImage,
 * as encoded bytes or as a file. The codes are drawn by the separate qrencode tool, so the scanner
 * is not tested against this project's own writer. Images that hold no code or cannot be read must
 * give an empty list, not an error.
 */
#include "formats/QRCodeScanner.h"

#include "FormatsTestSupport.h"

#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>
#include <QTransform>

using namespace corvane;
using namespace corvane::testing;

namespace {

const QString linkA = QStringLiteral("otpauth://totp/Acme:alice?secret=JBFHX9CSUMMI2IFV&issuer=Acme");
const QString linkB = QStringLiteral("otpauth://totp/Mail?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");

} // namespace

class QRCodeScannerTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_directory;

    // qrImage gives a null image when the tool cannot draw. qFatal then ends the whole run,
    // because nearly every test here needs a code.
    QImage code(const QString& text, int scale = 4) {
        const QImage image = qrImage(text, scale);
        if (image.isNull())
            qFatal("The qrencode tool is needed to draw the test images.");
        return image;
    }

    // The file is closed when the function returns, so callers can read the path at once. A second
    // call with the same name replaces the earlier content.
    QString saved(const QByteArray& bytes, const QString& name) {
        const QString path = m_directory.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    void aMigrationCode() {
        // This is one code of a batch of two (size 2, index 1). The scanner must hand over the
        // link as it is; putting batches together is not its work.
        const QString payload = migrationURL(migrationPayload(
            {{"Hello!\xde\xad\xbe\xef", "alice", "Acme", 1, 1, 2}, {"12345678901234567890", "bob", "", 2, 2, 2}}, 2, 1,
            77));
        const QString path = saved(encoded(code(payload), "PNG"), "export.png");
        QCOMPARE(QRCodeScanner::payloadsInImageAt(path), QStringList{payload});
    }

    void formats_data() {
        QTest::addColumn<QByteArray>("format");
        for (const char* format : {"png", "jpeg", "bmp", "tiff", "webp"})
            QTest::newRow(format) << QByteArray(format);
    }

    void formats() {
        QFETCH(QByteArray, format);
        // The plug-in has to write the format as well as read it, since the test makes its own
        // input.
        if (!QImageWriter::supportedImageFormats().contains(format) ||
            !QImageReader::supportedImageFormats().contains(format))
            QSKIP("no Qt image plug-in for this format here");
        const QByteArray bytes = encoded(code(linkA), format, 100);
        QCOMPARE(QRCodeScanner::payloadsInImageData(bytes), QStringList{linkA});
        // The name does not decide the type: the content does.
        QCOMPARE(QRCodeScanner::payloadsInImageAt(saved(bytes, "misnamed." + format + ".txt")), QStringList{linkA});
    }

    void twoCodesInOneImage() {
        const QImage image = composed({code(linkA), code(linkB)});
        QStringList found = QRCodeScanner::payloads(image);
        // The codes may be found in either order. After sorting, "Acme" comes before "Mail".
        found.sort();
        QCOMPARE(found, (QStringList{linkA, linkB}));
    }

    void theSameCodeTwiceIsReadOnce() {
        QCOMPARE(QRCodeScanner::payloads(composed({code(linkA), code(linkA)})), QStringList{linkA});
    }

    void aJPEGIsTurnedByItsExifOrientation() {
        // A wide photo taken with the camera turned: the stored pixels are rotated a quarter turn
        // counter-clockwise, and orientation 6 asks the viewer to turn them back clockwise.
        const QImage upright = composed({code(linkA)}, {600, 300});
        // The stored pixels measure 300 by 600, the upright image 600 by 300. The unequal sides
        // are what makes a missed turn visible.
        const QImage stored = upright.transformed(QTransform().rotate(-90));
        const QByteArray jpeg = withExifOrientation(encoded(stored, "jpeg", 95), 6);
        const QImage image = QRCodeScanner::imageFromData(jpeg);
        // A QR code can be read at any angle, so the payload alone would not prove that the
        // orientation was applied; the size does.
        QCOMPARE(image.size(), upright.size());
        QCOMPARE(QRCodeScanner::payloadsInImageData(jpeg), QStringList{linkA});
        QCOMPARE(QRCodeScanner::imageAt(saved(jpeg, "photo.jpg")).size(), upright.size());
    }

    void aCodeOnATransparentBackground() {
        // The background is white with alpha 0. If transparency came out as black, dark modules
        // would lie on a dark ground and the code would vanish.
        const QImage image = qrImage(linkA, 4, QStringLiteral("FFFFFF00"));
        // Without an alpha channel the rest would pass and prove nothing.
        QVERIFY(image.hasAlphaChannel());
        QCOMPARE(QRCodeScanner::payloadsInImageData(encoded(image, "PNG")), QStringList{linkA});
    }

    void anImageWithoutACode() {
        QImage blank(400, 300, QImage::Format_RGB32);
        blank.fill(Qt::white);
        QCOMPARE(QRCodeScanner::payloads(blank), QStringList());
        // A null image, which is what a failed load gives, is treated like a blank one.
        QCOMPARE(QRCodeScanner::payloads(QImage()), QStringList());
    }

    void unreadableInputGivesNothing_data() {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray png = encoded(code(linkA), "PNG");
        QTest::newRow("a PNG cut in half") << png.left(png.size() / 2);
        // Sixteen bytes hold the PNG signature and the start of the first chunk, but not yet the
        // width and height.
        QTest::newRow("a PNG header and nothing else") << png.left(16);
        // Signature and header chunk take 33 bytes, so the image still looks valid at first and
        // fails only when its data is decoded.
        QTest::newRow("a PNG with its image data overwritten") << png.left(60) + QByteArray(png.size() - 60, '\x55');
        QTest::newRow("text") << linkA.toUtf8();
        QTest::newRow("nothing") << QByteArray();
    }

    void unreadableInputGivesNothing() {
        QFETCH(QByteArray, bytes);
        QCOMPARE(QRCodeScanner::payloadsInImageData(bytes), QStringList());
        QCOMPARE(QRCodeScanner::payloadsInImageAt(saved(bytes, "damaged.png")), QStringList());
    }

    void aMissingFileGivesNothing() {
        QCOMPARE(QRCodeScanner::payloadsInImageAt(m_directory.filePath("missing.png")), QStringList());
        // The path of a folder exists but cannot be read as an image, so it counts as a missing
        // file.
        QCOMPARE(QRCodeScanner::payloadsInImageAt(m_directory.path()), QStringList());
    }
};

QTEST_GUILESS_MAIN(QRCodeScannerTest)
#include "QRCodeScannerTest.moc"
