#pragma once

// Builders shared by the format tests, the command-line tests and the benchmarks: protocol-buffer
// payloads written byte by byte, migration links, QR code images made with the qrencode tool and read
// with the zbarimg tool, and JPEG files carrying an EXIF orientation.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QList>
#include <QPainter>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace corvane::testing {

namespace pb {

inline QByteArray varint(uint64_t value) {
    QByteArray bytes;
    do {
        uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value)
            byte |= 0x80;
        bytes.append(char(byte));
    } while (value);
    return bytes;
}

inline QByteArray key(uint32_t field, int wireType) {
    return varint((uint64_t(field) << 3) | uint64_t(wireType));
}
inline QByteArray number(uint32_t field, uint64_t value) {
    return key(field, 0) + varint(value);
}
inline QByteArray bytes(uint32_t field, const QByteArray& value) {
    return key(field, 2) + varint(uint64_t(value.size())) + value;
}

} // namespace pb

// An account message; fields left at their defaults are not written.
struct MigrationAccount {
    QByteArray secret;
    QByteArray name;
    QByteArray issuer;
    uint64_t algorithm = 0;
    uint64_t digits = 0;
    uint64_t type = 2;

    QByteArray message() const {
        QByteArray m;
        if (!secret.isEmpty())
            m += pb::bytes(1, secret);
        if (!name.isEmpty())
            m += pb::bytes(2, name);
        if (!issuer.isEmpty())
            m += pb::bytes(3, issuer);
        if (algorithm)
            m += pb::number(4, algorithm);
        if (digits)
            m += pb::number(5, digits);
        if (type)
            m += pb::number(6, type);
        return m;
    }
};

inline QByteArray migrationPayload(std::initializer_list<MigrationAccount> accounts, uint64_t batchSize = 1,
                                   uint64_t batchIndex = 0, uint64_t batchID = 0) {
    QByteArray payload;
    for (const MigrationAccount& account : accounts)
        payload += pb::bytes(1, account.message());
    payload += pb::number(2, 1) + pb::number(3, batchSize) + pb::number(4, batchIndex) + pb::number(5, batchID);
    return payload;
}

// "otpauth-migration://offline?data=" with the base64 of the payload, percent-encoded as apps write it.
inline QString migrationURL(const QByteArray& payload) {
    return QStringLiteral("otpauth-migration://offline?data=") +
           QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(payload.toBase64())));
}

// A QR code of the text as the qrencode tool draws it (black on white with a quiet zone), or a null
// image when the tool is missing. background takes qrencode's RRGGBB[AA] form.
inline QImage qrImage(const QString& text, int scale = 4, const QString& background = QStringLiteral("FFFFFF")) {
    QProcess process;
    process.start(QStringLiteral("qrencode"),
                  {QStringLiteral("-t"), QStringLiteral("PNG"), QStringLiteral("-o"), QStringLiteral("-"),
                   QStringLiteral("-s"), QString::number(scale), QStringLiteral("-m"), QStringLiteral("4"),
                   QStringLiteral("--background=") + background, QStringLiteral("--"), text});
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return QImage::fromData(process.readAllStandardOutput(), "PNG");
}

// The texts of the QR codes in the image file as zbar's zbarimg reads them (an independent decoder),
// one a line; nothing when the tool is missing or fails.
inline std::optional<QStringList> zbarTexts(const QString& path) {
    QProcess process;
    process.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"),
                                              QStringLiteral("-Sdisable"), QStringLiteral("-Sqrcode.enable"), path});
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    lines.removeAll(QString());
    return lines;
}

// The images side by side on a white canvas of at least the given size, each centred in its column.
inline QImage composed(const QList<QImage>& images, QSize atLeast = {}) {
    int width = 0, height = 0;
    for (const QImage& image : images) {
        width += image.width() + 40;
        height = std::max(height, image.height() + 40);
    }
    width = std::max(width, atLeast.width());
    height = std::max(height, atLeast.height());
    QImage canvas(width, height, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    const int column = width / int(std::max<qsizetype>(images.size(), 1));
    for (qsizetype i = 0; i < images.size(); ++i) {
        const QImage& image = images[i];
        painter.drawImage(int(i) * column + (column - image.width()) / 2, (height - image.height()) / 2, image);
    }
    painter.end();
    return canvas;
}

inline QByteArray encoded(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// The JPEG with an EXIF APP1 segment holding only the orientation tag (1 to 8), placed after the
// JFIF header.
inline QByteArray withExifOrientation(const QByteArray& jpeg, uint16_t orientation) {
    QByteArray tiff("MM\x00\x2A\x00\x00\x00\x08", 8);          // big-endian header, first IFD at 8
    tiff += QByteArray("\x00\x01", 2);                         // one entry
    tiff += QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8); // Orientation, SHORT, count 1
    tiff += char(orientation >> 8);
    tiff += char(orientation & 0xFF);
    tiff += QByteArray("\x00\x00", 2);
    tiff += QByteArray("\x00\x00\x00\x00", 4); // no next IFD
    const QByteArray body = QByteArray("Exif\x00\x00", 6) + tiff;
    const int length = int(body.size()) + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment += char(length >> 8);
    segment += char(length & 0xFF);
    segment += body;

    qsizetype insertAt = 2; // after SOI
    if (jpeg.size() > 6 && uint8_t(jpeg[2]) == 0xFF && uint8_t(jpeg[3]) == 0xE0)
        insertAt = 4 + ((uint8_t(jpeg[4]) << 8) | uint8_t(jpeg[5]));
    return jpeg.left(insertAt) + segment + jpeg.mid(insertAt);
}

} // namespace corvane::testing
