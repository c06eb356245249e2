/*
 * Checks the QR codes that QRCodeWriter makes from a text: the module matrix, the image drawn from
 * it and the lines for a terminal. A matrix counts as right when other code reads the text back,
 * namely the project's scanner, ZXing and the zbar tool. The terminal lines are turned back into a
 * matrix and compared with the one they came from. The size of a matrix includes its light border,
 * which the pixel and line counts below rely on.
 */
#include "formats/QRCodeWriter.h"

#include "FormatsTestSupport.h"
#include "formats/QRCodeScanner.h"

#include <QTemporaryDir>
#include <QTest>

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

using namespace corvane;
using namespace corvane::testing;

namespace {

// The matrix back from the half-block lines: a full or upper block darkens the upper module, a full
// or lower block the lower one.
QRMatrix fromTerminalLines(const QStringList& lines, int size) {
    QList<bool> modules(qsizetype(size) * size, false);
    for (int row = 0; row < lines.size(); ++row) {
        QString line = lines[row];
        // The colour codes around a line are removed so that one character is left for each
        // column. The size check then catches any other stray character.
        line.remove(QStringLiteral("\x1b[30;107m")).remove(QStringLiteral("\x1b[0m"));
        if (line.size() != size)
            return {};
        for (int x = 0; x < size; ++x) {
            const char16_t c = line[x].unicode();
            if (c == 0x2588 || c == 0x2580)
                modules[qsizetype(2 * row) * size + x] = true;
            if ((c == 0x2588 || c == 0x2584) && 2 * row + 1 < size)
                modules[qsizetype(2 * row + 1) * size + x] = true;
        }
    }
    return QRMatrix(size, modules);
}

} // namespace

class QRCodeWriterTest : public QObject {
    Q_OBJECT

private slots:
    void texts_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("an otpauth link") << "otpauth://totp/Acme:alice?secret=JBFHX9CSUMMI2IFV&issuer=Acme";
        QTest::newRow("non-ASCII, not percent-encoded")
            << QStringLiteral("otpauth://totp/邮箱:张三?secret=JBFHX9CSUMMI2IFV&issuer=Zürich");
        // About the length of a full migration link, which needs a far larger code than the other
        // rows.
        QTest::newRow("long") << "otpauth-migration://offline?data=" + QString(1200, QLatin1Char('A'));
    }

    // Our scanner, ZXing's reported level and zbar's independent reading all agree.
    void texts() {
        QFETCH(QString, text);
        const std::optional<QRMatrix> matrix = QRCodeWriter::encode(text);
        QVERIFY(matrix);
        const QImage image = QRCodeWriter::image(*matrix, 4);
        QCOMPARE(image.width(), matrix->size() * 4);
        QCOMPARE(QRCodeScanner::payloads(image), QStringList{text});

        // The view only points at the pixels, so the image must outlive it. Lum means one byte per
        // pixel, and the line length is passed because QImage pads its lines to multiples of four
        // bytes.
        const ZXing::ImageView view(image.constBits(), image.width(), image.height(), ZXing::ImageFormat::Lum,
                                    int(image.bytesPerLine()));
        const ZXing::Result result = ZXing::ReadBarcode(view);
        QVERIFY(result.isValid());
        // Only ZXing reports the error correction level; the other two readers would accept any.
        QCOMPARE(QString::fromStdString(result.ecLevel()), QStringLiteral("M"));

        QTemporaryDir directory;
        const QString path = directory.filePath(QStringLiteral("code.png"));
        QVERIFY(image.save(path, "PNG"));
        const std::optional<QStringList> texts = zbarTexts(path);
        QVERIFY2(texts, "the zbarimg tool (zbar-tools) is needed to read the codes independently");
        QCOMPARE(*texts, QStringList{text});
    }

    void quietZoneOfFourModules() {
        const std::optional<QRMatrix> matrix = QRCodeWriter::encode(QStringLiteral("otpauth://totp/a?secret=AAAA"));
        QVERIFY(matrix);
        const int size = matrix->size();
        for (int i = 0; i < size; ++i) {
            // Bands 0 to 3 are counted inwards from all four edges, and i runs along the full
            // edge, corners included.
            for (int band = 0; band < QRCodeWriter::quietZone; ++band) {
                QVERIFY(!matrix->isDark(i, band) && !matrix->isDark(i, size - 1 - band));
                QVERIFY(!matrix->isDark(band, i) && !matrix->isDark(size - 1 - band, i));
            }
        }
        // The finder patterns start right after it.
        QVERIFY(matrix->isDark(4, 4) && matrix->isDark(size - 5, 4) && matrix->isDark(4, size - 5));
    }

    // Even the largest QR code holds fewer than 3000 bytes, so the writer returns nothing instead
    // of cutting the text.
    void tooLongForAnyCode() { QVERIFY(!QRCodeWriter::encode(QString(5000, QLatin1Char('a')))); }

    void modulePixels() {
        const QRMatrix matrix = *QRCodeWriter::encode(QStringLiteral("x"));
        // One letter fits the smallest code of 21 modules, and the border adds four on each side:
        // 29.
        QCOMPARE(matrix.size(), 21 + 8);
        // 295 pixels over 29 modules give 10 with 5 left over; modules keep whole pixels, so the
        // rest is not used.
        QCOMPARE(QRCodeWriter::modulePixelsFor(matrix, 29 * 10 + 5), 10);
        // 50 / 29 is only 1, so the minimum applies and the image becomes wider than the space
        // asked for.
        QCOMPARE(QRCodeWriter::modulePixelsFor(matrix, 50), QRCodeWriter::minModulePixels);
        // image raises a module size that is too small by itself, so callers need not go through
        // modulePixelsFor.
        QCOMPARE(QRCodeWriter::image(matrix, 1).width(), 29 * QRCodeWriter::minModulePixels);
    }

    void terminalLines_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("odd module count") << "otpauth://totp/a?secret=JBFHX9CSUMMI2IFV";
        QTest::newRow("another size") << "otpauth://totp/Acme:alice?secret=JBFHX9CSUMMI2IFV&issuer=Acme&digits=8";
    }

    void terminalLines() {
        QFETCH(QString, text);
        const QRMatrix matrix = *QRCodeWriter::encode(text);
        const QStringList lines = QRCodeWriter::terminalLines(matrix);
        // Two rows share a line, rounded up: 29 modules take 15 lines.
        QCOMPARE(lines.size(), (matrix.size() + 1) / 2);
        for (const QString& line : lines) {
            // Each line sets black on bright white itself and resets it at the end, so the code
            // keeps its contrast on a dark terminal and the colours do not spill over.
            QVERIFY(line.startsWith(QStringLiteral("\x1b[30;107m")));
            QVERIFY(line.endsWith(QStringLiteral("\x1b[0m")));
        }
        const QRMatrix back = fromTerminalLines(lines, matrix.size());
        QCOMPARE(back, matrix);
        // Reading the rebuilt matrix shows that what the terminal displays is still a code with
        // the same text.
        QCOMPARE(QRCodeScanner::payloads(QRCodeWriter::image(back, 4)), QStringList{text});
    }
};

QTEST_GUILESS_MAIN(QRCodeWriterTest)
#include "QRCodeWriterTest.moc"
