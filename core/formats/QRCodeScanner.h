#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QImage;

namespace corvane {

// The text payloads of the QR codes in an image: distinct, in detection order, empty when the
// image cannot be read or holds no code. Only the first image of a file counts; its EXIF
// orientation is applied.
namespace QRCodeScanner {

QStringList payloads(const QImage& image);
QStringList payloadsInImageAt(const QString& path);
QStringList payloadsInImageData(const QByteArray& bytes);

// The first image of the file or bytes, turned upright by its orientation; null when unreadable.
QImage imageAt(const QString& path);
QImage imageFromData(const QByteArray& bytes);

} // namespace QRCodeScanner

} // namespace corvane
