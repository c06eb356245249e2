#pragma once

#include <QByteArray>
#include <QList>

// Property lists written byte by byte, for the shapes no honest writer produces.
namespace PropertyListSamples {

inline void appendBigEndian(QByteArray& out, quint64 value, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        out += char(value >> shift & 0xFF);
}

// A marker of a typed object with its element count (counts of 15 and more follow as an integer).
inline QByteArray marker(uchar type, quint64 count) {
    QByteArray out;
    if (count < 15) {
        out += char(type | count);
    } else {
        out += char(type | 0x0F);
        out += char(0x13);
        appendBigEndian(out, count, 8);
    }
    return out;
}

inline QByteArray text(const QByteArray& ascii) {
    return marker(0x50, quint64(ascii.size())) + ascii;
}

// An array of one-byte references to other objects by index.
inline QByteArray array(const QList<int>& references) {
    QByteArray out = marker(0xA0, quint64(references.size()));
    for (int reference : references)
        out += char(reference);
    return out;
}

inline QByteArray arrayOf(int reference, int count) {
    return array(QList<int>(count, reference));
}

// "bplist00", the objects, their offset table and the trailer; object 0 is the root.
inline QByteArray binaryList(const QList<QByteArray>& objects) {
    QByteArray out("bplist00");
    QList<quint64> offsets;
    for (const QByteArray& object : objects) {
        offsets.append(quint64(out.size()));
        out += object;
    }
    const quint64 table = quint64(out.size());
    for (quint64 offset : offsets)
        appendBigEndian(out, offset, 4);
    out += QByteArray(6, '\0');
    out += char(4); // offset size
    out += char(1); // reference size
    appendBigEndian(out, quint64(objects.size()), 8);
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, table, 8);
    return out;
}

// Arrays nested `depth` deep around one text: depth + 1 levels in all.
inline QByteArray binaryChain(int depth) {
    QList<QByteArray> objects;
    for (int i = 0; i < depth; ++i)
        objects.append(array({i + 1}));
    objects.append(text("x"));
    return binaryList(objects);
}

// Each level an array of `fanOut` references to the next: fanOut^levels objects once expanded.
inline QByteArray sharedReferenceBomb(int levels, int fanOut) {
    QList<QByteArray> objects;
    for (int i = 0; i < levels; ++i)
        objects.append(arrayOf(i + 1, fanOut));
    objects.append(text("x"));
    return binaryList(objects);
}

inline QByteArray nestedXMLArrays(int depth) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" +
           QByteArray("<array>").repeated(depth) + QByteArray("</array>").repeated(depth) + "</plist>\n";
}

} // namespace PropertyListSamples
