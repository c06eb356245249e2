#include "data/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QVariantList>

#include <plist/plist.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace corvane {

namespace {

// Seconds between 1970-01-01 and the property-list epoch 2001-01-01.
constexpr qint64 epochOffset = 978307200;

QVariant toVariant(plist_t node, int depth);

QVariantList arrayToVariant(plist_t node, int depth) {
    // Iterated: libplist finds an item by index by walking the list.
    QVariantList list;
    plist_array_iter iterator = nullptr;
    plist_array_new_iter(node, &iterator);
    for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(node, iterator, &item);
        if (!item)
            break;
        list.append(toVariant(item, depth + 1));
    }
    free(iterator);
    return list;
}

QVariantMap dictToVariant(plist_t node, int depth) {
    QVariantMap map;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(node, &iterator);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iterator, &key, &value);
        if (!value) {
            free(key);
            break;
        }
        map.insert(QString::fromUtf8(key), toVariant(value, depth + 1));
        free(key);
    }
    free(iterator);
    return map;
}

QVariant toVariant(plist_t node, int depth) {
    // Property lists nest only as deep as their writers; a bound keeps hostile input from
    // exhausting the stack.
    if (depth > 256)
        return {};
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return bool(value);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // libplist keeps negative integers as their two's complement.
        return qint64(value);
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return QString::fromUtf8(text, qsizetype(length));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* data = plist_get_data_ptr(node, &length);
        return QByteArray(data, qsizetype(length));
    }
    case PLIST_DATE: {
        int32_t seconds = 0, microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        return QDateTime::fromMSecsSinceEpoch((qint64(seconds) + epochOffset) * 1000 + microseconds / 1000, Qt::UTC);
    }
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        return quint64(value);
    }
    case PLIST_ARRAY:
        return arrayToVariant(node, depth);
    case PLIST_DICT:
        return dictToVariant(node, depth);
    default:
        return {};
    }
}

// What parsing one object of a binary list creates, its references followed and counted once
// per use. The counts saturate just above the bounds.
struct Expansion {
    qint64 objects = 0;
    qint64 bytes = 0;
    int depth = 0;
};

qint64 saturatingAdd(qint64 a, qint64 b, qint64 bound) {
    return std::min(a + b, bound + 1);
}

// A walk of a binary property list ("bplist00") as libplist reads it: the trailer names the
// offset table and the root; containers hold indexes into the offset table.
class BinaryWalk {
public:
    explicit BinaryWalk(const QByteArray& bytes) : m_data(reinterpret_cast<const uchar*>(bytes.constData())) {
        const uint64_t size = uint64_t(bytes.size());
        constexpr uint64_t header = 8, trailer = 32;
        if (size < header + trailer)
            return;
        const uchar* t = m_data + size - trailer;
        m_offsetSize = t[6];
        m_referenceSize = t[7];
        m_count = bigEndian(t + 8, 8);
        m_root = bigEndian(t + 16, 8);
        const uint64_t tableStart = bigEndian(t + 24, 8);
        m_end = size - trailer;
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_referenceSize < 1 || m_referenceSize > 8 || m_count == 0 ||
            m_root >= m_count || tableStart < header || tableStart > m_end ||
            m_count > (m_end - tableStart) / m_offsetSize)
            return;
        m_table = tableStart;
        m_valid = true;
        m_memo.resize(size_t(m_count));
        m_keyText.resize(size_t(m_count));
    }

    PropertyList::Screening screen() {
        if (!m_valid)
            return PropertyList::Screening::malformed;
        const std::optional<Expansion> root = expand(m_root, 1);
        if (!root)
            return m_tooComplex ? PropertyList::Screening::tooComplex : PropertyList::Screening::malformed;
        if (root->objects > PropertyList::maxObjects || root->bytes > PropertyList::maxExpandedBytes)
            return PropertyList::Screening::tooComplex;
        return PropertyList::Screening::accepted;
    }

private:
    static uint64_t bigEndian(const uchar* p, unsigned width) {
        uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i)
            value = value << 8 | p[i];
        return value;
    }

    // The element count of a data, string or container marker, and where its content begins.
    std::optional<std::pair<uint64_t, uint64_t>> countAt(uint64_t at) const {
        const uint64_t info = m_data[at] & 0x0F;
        if (info != 0x0F)
            return std::pair{info, at + 1};
        if (at + 1 >= m_table || (m_data[at + 1] & 0xF0) != 0x10)
            return std::nullopt;
        const unsigned width = 1u << (m_data[at + 1] & 0x0F);
        if (width > 8 || at + 2 + width > m_table)
            return std::nullopt;
        return std::pair{bigEndian(m_data + at + 2, width), at + 2 + width};
    }

    // Whether the object is a text without a NUL character. libplist hands dictionary keys out as C
    // strings and aborts the process when one holds a NUL; it refuses keys that are no text itself.
    bool isKeyText(uint64_t index) {
        if (index >= m_count)
            return false;
        signed char& known = m_keyText[size_t(index)];
        if (known == 0)
            known = holdsTextWithoutNul(index) ? 1 : -1;
        return known > 0;
    }

    bool holdsTextWithoutNul(uint64_t index) const {
        const uint64_t at = bigEndian(m_data + m_table + index * m_offsetSize, m_offsetSize);
        if (at < 8 || at >= m_table)
            return false;
        const uchar type = m_data[at] & 0xF0;
        const auto count = countAt(at);
        if ((type != 0x50 && type != 0x60) || !count)
            return false;
        const uint64_t unit = type == 0x60 ? 2 : 1;
        if (count->first > (m_table - count->second) / unit)
            return false;
        const uchar* text = m_data + count->second;
        for (uint64_t i = 0; i < count->first; ++i) {
            if (text[i * unit] == 0 && (unit == 1 || text[i * unit + 1] == 0))
                return false;
        }
        return true;
    }

    // Nothing when the object is malformed or exceeds the bounds (m_tooComplex says which).
    std::optional<Expansion> expand(uint64_t index, int depth) {
        if (depth > PropertyList::maxDepth) {
            m_tooComplex = true;
            return std::nullopt;
        }
        if (index >= m_count)
            return std::nullopt;
        if (const Expansion& known = m_memo[size_t(index)]; known.objects > 0) {
            // Met before, higher up: here its own depth may take the path past the bound.
            if (depth + known.depth - 1 > PropertyList::maxDepth) {
                m_tooComplex = true;
                return std::nullopt;
            }
            return known;
        }
        const uint64_t at = bigEndian(m_data + m_table + index * m_offsetSize, m_offsetSize);
        if (at < 8 || at >= m_table)
            return std::nullopt;
        const uchar type = m_data[at] & 0xF0;
        Expansion result{1, 8, 1};
        if (type == 0x40 || type == 0x50 || type == 0x60) {
            const auto count = countAt(at);
            if (!count)
                return std::nullopt;
            // UTF-16 texts become UTF-8 of up to three bytes per unit.
            result.bytes =
                saturatingAdd(result.bytes, std::min<uint64_t>(count->first, uint64_t(m_end)) * (type == 0x60 ? 3 : 1),
                              PropertyList::maxExpandedBytes);
        } else if (type == 0xA0 || type == 0xC0 || type == 0xD0) {
            const auto count = countAt(at);
            if (!count)
                return std::nullopt;
            const uint64_t references = type == 0xD0 ? 2 : 1;
            if (count->first > (m_table - count->second) / m_referenceSize / references)
                return std::nullopt;
            for (uint64_t i = 0; i < count->first * references; ++i) {
                const uint64_t child = bigEndian(m_data + count->second + i * m_referenceSize, m_referenceSize);
                // A dictionary's key references come before its value references.
                if (type == 0xD0 && i < count->first && !isKeyText(child))
                    return std::nullopt;
                const std::optional<Expansion> part = expand(child, depth + 1);
                if (!part)
                    return std::nullopt;
                result.objects = saturatingAdd(result.objects, part->objects, PropertyList::maxObjects);
                result.bytes = saturatingAdd(result.bytes, part->bytes, PropertyList::maxExpandedBytes);
                result.depth = std::max(result.depth, part->depth + 1);
                if (result.objects > PropertyList::maxObjects || result.bytes > PropertyList::maxExpandedBytes) {
                    m_tooComplex = true;
                    return std::nullopt;
                }
            }
        }
        m_memo[size_t(index)] = result;
        return result;
    }

    const uchar* m_data;
    uint64_t m_end = 0;
    uint64_t m_table = 0;
    uint64_t m_count = 0;
    uint64_t m_root = 0;
    unsigned m_offsetSize = 0;
    unsigned m_referenceSize = 0;
    bool m_valid = false;
    bool m_tooComplex = false;
    std::vector<Expansion> m_memo;
    std::vector<signed char> m_keyText; // 0 not yet looked at, 1 a key libplist can read, -1 not
};

// The nesting of the elements of an XML list, comments, declarations and processing
// instructions left out. Counts every opening tag, so it can only overestimate.
PropertyList::Screening screenXML(const QByteArray& bytes) {
    // XML has no NUL character; libplist would cut a key or text short at one and read another name.
    if (bytes.contains('\0'))
        return PropertyList::Screening::malformed;
    int depth = 0;
    qint64 elements = 0;
    qsizetype at = 0;
    const qsizetype size = bytes.size();
    while ((at = bytes.indexOf('<', at)) >= 0) {
        const QByteArrayView rest = QByteArrayView(bytes).sliced(at);
        const char* closing = rest.startsWith("<!--") ? "-->" : rest.startsWith("<?") ? "?>" : ">";
        const qsizetype end = bytes.indexOf(closing, at + 1);
        if (end < 0)
            break;
        if (rest.startsWith("</")) {
            --depth;
        } else if (!rest.startsWith("<!") && !rest.startsWith("<?") && bytes[end - 1] != '/') {
            if (++depth > PropertyList::maxDepth + 1 || ++elements > PropertyList::maxObjects)
                return PropertyList::Screening::tooComplex;
        }
        at = std::min(end + 1, size);
    }
    return PropertyList::Screening::accepted;
}

} // namespace

PropertyList::Screening PropertyList::screen(const QByteArray& bytes) {
    if (bytes.size() > maxFileSize)
        return Screening::tooComplex;
    // libplist takes exactly these bytes for a binary list and anything else for XML.
    if (bytes.startsWith("bplist00"))
        return BinaryWalk(bytes).screen();
    return screenXML(bytes);
}

std::optional<QVariant> PropertyList::parse(const QByteArray& bytes) {
    if (bytes.isEmpty() || screen(bytes) != Screening::accepted)
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    if (!root)
        return std::nullopt;
    const QVariant value = toVariant(root, 0);
    plist_free(root);
    return value;
}

std::optional<QVariantMap> PropertyList::readDictionary(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<QVariant> value = parse(file.read(maxFileSize + 1));
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value->toMap();
}

} // namespace corvane
