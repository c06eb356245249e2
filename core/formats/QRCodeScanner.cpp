/*
 * Turns an image into the distinct texts of its QR codes. A path and a byte array both go through
 * one reader setup that yields an image, which is reduced to an 8-bit grey plane and scanned by
 * ZXing in place. A failed read travels on as a null image and ends as an empty list, so the
 * caller gets no separate error.
 */
#include "formats/QRCodeScanner.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

namespace corvane {

namespace {

// 8-bit luminance with transparent pixels as white paper, so a code on a transparent background
// stays readable. Done by hand: Qt's own conversion to grey is colour-managed and many times slower.
QImage luminance(const QImage& image) {
    if (image.format() == QImage::Format_Grayscale8)
        return image;
    // The loop below reads each pixel as a QRgb, so every other format, premultiplied alpha
    // included, is first converted to one of these two 32-bit layouts.
    const QImage colour =
        image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
            ? image
            : image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const bool alpha = colour.format() == QImage::Format_ARGB32;
    QImage gray(colour.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < colour.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(colour.constScanLine(y));
        uchar* out = gray.scanLine(y);
        for (int x = 0; x < colour.width(); ++x) {
            const QRgb pixel = in[x];
            // The weights add up to 256, so the shift divides exactly and white stays 255; pure
            // red gives 255 * 77 >> 8 = 76.
            int level = (qRed(pixel) * 77 + qGreen(pixel) * 150 + qBlue(pixel) * 29) >> 8;
            if (alpha) {
                const int opacity = qAlpha(pixel);
                // Blends over white: a black pixel at opacity 128 becomes 255 * 127 / 255 = 127,
                // and at opacity 0 it becomes 255.
                level = (level * opacity + 255 * (255 - opacity)) / 255;
            }
            out[x] = uchar(level);
        }
    }
    return gray;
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
    // The view borrows the pixels of gray, which must outlive the scan. The row stride is passed
    // because QImage pads scan lines to four bytes: a row 5 pixels wide takes 8.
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
    // Declared before the reader, which keeps a pointer to it, so that it is destroyed after it.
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
