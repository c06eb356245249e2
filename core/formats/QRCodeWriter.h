#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// The modules of one QR code with its quiet zone, row by row; true is dark.
class QRMatrix {
public:
    QRMatrix() = default;
    QRMatrix(int size, QList<bool> modules) : m_size(size), m_modules(std::move(modules)) {}

    // Modules a side, quiet zone included.
    int size() const { return m_size; }
    bool isDark(int x, int y) const { return m_modules[qsizetype(y) * m_size + x]; }

    bool operator==(const QRMatrix&) const = default;

private:
    int m_size = 0;
    QList<bool> m_modules;
};

// QR codes for phones to scan: error correction level M and a quiet zone of four modules.
namespace QRCodeWriter {

inline constexpr int quietZone = 4;
// Fewer pixels a module and phone cameras start to miss codes on a screen.
inline constexpr int minModulePixels = 4;

// Nothing when the text does not fit into the largest code.
std::optional<QRMatrix> encode(const QString& text);

// Black on white, modulePixels (at least minModulePixels) a module.
QImage image(const QRMatrix& matrix, int modulePixels);
// The largest whole number of pixels a module for a code that must fit into side pixels, never
// below minModulePixels.
int modulePixelsFor(const QRMatrix& matrix, int side);

// The code drawn with Unicode half blocks, two module rows a line, dark on an explicitly light
// background so it scans whatever the terminal's colours.
QStringList terminalLines(const QRMatrix& matrix);

} // namespace QRCodeWriter

} // namespace corvane
