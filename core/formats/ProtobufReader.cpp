/*
 * Splits a protobuf message into its fields, one per call of next, which reads a key and lets the
 * wire type choose how the value is read. All reads advance the shared m_position. An error can
 * leave it in the middle of a field, so a reader that has thrown can't be continued.
 */
#include "formats/ProtobufReader.h"

namespace corvane {

QString ProtobufError::description() const {
    switch (m_kind) {
    case Kind::truncated:
        return tr("数据在一个值的中间结束了。");
    case Kind::malformed:
        return tr("数据里有不可能出现的字段或取值。");
    }
    return {};
}

// Seven bits a byte, lowest group first: 0xAC 0x02 gives 0x2C + (2 << 7) = 300.
uint64_t ProtobufReader::readVarint() {
    uint64_t result = 0;
    for (int index = 0; index < 10; ++index) {
        if (m_position >= m_data.size())
            throw ProtobufError::truncated();
        const auto byte = uint8_t(m_data[m_position++]);
        if (index == 9) {
            // Only bit 63 is left for the tenth byte; a continuation here would run past 64 bits.
            if (byte & 0x80)
                throw ProtobufError::malformed();
            return result | (uint64_t(byte & 0x01) << 63);
        }
        result |= uint64_t(byte & 0x7F) << (7 * index);
        if (!(byte & 0x80))
            return result;
    }
    return result;
}

uint64_t ProtobufReader::readFixed(int size) {
    // Checked before any byte is read, so the loop below needs no bounds test.
    if (m_data.size() - m_position < size)
        throw ProtobufError::truncated();
    uint64_t result = 0;
    // The lowest byte comes first: 01 00 00 00 is 1.
    for (int index = 0; index < size; ++index)
        result |= uint64_t(uint8_t(m_data[m_position + index])) << (8 * index);
    m_position += size;
    return result;
}

std::optional<ProtobufField> ProtobufReader::next() {
    if (m_position >= m_data.size())
        return std::nullopt;
    const uint64_t key = readVarint();
    // A key below 8 would mean field number 0, which protobuf doesn't allow.
    if (key < 8 || key > 0xFFFFFFFFu)
        throw ProtobufError::malformed();
    ProtobufField field;
    field.number = uint32_t(key >> 3);
    switch (key & 0x07) {
    case 0:
        field.value.kind = ProtobufValue::Kind::varint;
        field.value.number = readVarint();
        break;
    case 1:
        field.value.kind = ProtobufValue::Kind::fixed64;
        field.value.number = readFixed(8);
        break;
    case 2: {
        const uint64_t length = readVarint();
        // Compared as unsigned before the casts below, so a huge length can't turn negative.
        if (length > uint64_t(m_data.size() - m_position))
            throw ProtobufError::truncated();
        field.value.kind = ProtobufValue::Kind::bytes;
        field.value.bytes = m_data.mid(m_position, qsizetype(length));
        m_position += qsizetype(length);
        break;
    }
    case 5:
        field.value.kind = ProtobufValue::Kind::fixed32;
        field.value.number = readFixed(4);
        break;
    default:
        throw ProtobufError::malformed();
    }
    return field;
}

} // namespace corvane
