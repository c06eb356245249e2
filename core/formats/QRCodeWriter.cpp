#include "formats/QRCodeWriter.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>

#include <algorithm>
#include <exception>

namespace corvane {

namespace {

// The writer's levels run 0 to 8 and map onto L, M, Q, H in pairs; 4 is M.
constexpr int eccLevelM = 4;

} // namespace

std::optional<QRMatrix> QRCodeWriter::encode(const QString& text) {
    // Plain ASCII goes without a character set mark, which every reader understands; other text
    // is marked as UTF-8 so readers do not take it for Latin-1.
    const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    ZXing::BitMatrix bits;
    try {
        // Size 0: one pixel a module, so the matrix holds the modules themselves.
        bits = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                   .setEncoding(ascii ? ZXing::CharacterSet::ISO8859_1 : ZXing::CharacterSet::UTF8)
                   .setEccLevel(eccLevelM)
                   .setMargin(quietZone)
                   .encode(text.toStdWString(), 0, 0);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (bits.width() <= 0 || bits.width() != bits.height())
        return std::nullopt;
    const int size = bits.width();
    QList<bool> modules(qsizetype(size) * size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x)
            modules[qsizetype(y) * size + x] = bits.get(x, y);
    }
    return QRMatrix(size, std::move(modules));
}

QImage QRCodeWriter::image(const QRMatrix& matrix, int modulePixels) {
    const int scale = std::max(modulePixels, minModulePixels);
    QImage image(matrix.size() * scale, matrix.size() * scale, QImage::Format_Grayscale8);
    for (int y = 0; y < image.height(); ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x)
            line[x] = matrix.isDark(x / scale, y / scale) ? 0 : 255;
    }
    return image;
}

int QRCodeWriter::modulePixelsFor(const QRMatrix& matrix, int side) {
    if (matrix.size() <= 0)
        return minModulePixels;
    return std::max(side / matrix.size(), minModulePixels);
}

QStringList QRCodeWriter::terminalLines(const QRMatrix& matrix) {
    // Black characters on a bright white background; each line resets the colours at its end so
    // a cut-off line leaves the terminal as it was.
    const QString start = QStringLiteral("\x1b[30;107m");
    const QString reset = QStringLiteral("\x1b[0m");
    QStringList lines;
    for (int y = 0; y < matrix.size(); y += 2) {
        QString line = start;
        for (int x = 0; x < matrix.size(); ++x) {
            const bool top = matrix.isDark(x, y);
            const bool bottom = y + 1 < matrix.size() && matrix.isDark(x, y + 1);
            if (top && bottom)
                line += QChar(0x2588); // full block
            else if (top)
                line += QChar(0x2580); // upper half
            else if (bottom)
                line += QChar(0x2584); // lower half
            else
                line += QLatin1Char(' ');
        }
        lines.append(line + reset);
    }
    return lines;
}

} // namespace corvane
