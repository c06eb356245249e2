#include "formats/QRCodeScanner.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

namespace corvane {

namespace {

// Transparent pixels count as white paper: a code drawn on a transparent background stays readable.
QImage luminance(const QImage& image) {
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_Grayscale8);
    QImage flattened = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < flattened.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(flattened.scanLine(y));
        for (int x = 0; x < flattened.width(); ++x) {
            const int alpha = qAlpha(line[x]);
            const auto blend = [alpha](int channel) { return (channel * alpha + 255 * (255 - alpha)) / 255; };
            line[x] = qRgb(blend(qRed(line[x])), blend(qGreen(line[x])), blend(qBlue(line[x])));
        }
    }
    return flattened.convertToFormat(QImage::Format_Grayscale8);
}

QImage firstImage(QImageReader& reader) {
    // A file's name may lie about its type; the bytes decide.
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    return reader.read();
}

} // namespace

QStringList QRCodeScanner::payloads(const QImage& image) {
    if (image.isNull())
        return {};
    const QImage gray = luminance(image);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                int(gray.bytesPerLine()));
    QStringList texts;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid())
            continue;
        const std::string text = result.text();
        if (text.empty())
            continue;
        const QString payload = QString::fromUtf8(text.data(), qsizetype(text.size()));
        if (!texts.contains(payload))
            texts.append(payload);
    }
    return texts;
}

QImage QRCodeScanner::imageAt(const QString& path) {
    QImageReader reader(path);
    return firstImage(reader);
}

QImage QRCodeScanner::imageFromData(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    return firstImage(reader);
}

QStringList QRCodeScanner::payloadsInImageAt(const QString& path) {
    return payloads(imageAt(path));
}

QStringList QRCodeScanner::payloadsInImageData(const QByteArray& bytes) {
    return payloads(imageFromData(bytes));
}

} // namespace corvane
