#pragma once

#include "Error.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstdint>
#include <optional>

namespace corvane {

// Why a protocol buffer could not be read. Stays inside the migration decoder.
class ProtobufError : public Error {
    Q_DECLARE_TR_FUNCTIONS(ProtobufError)
public:
    enum class Kind { truncated, malformed };

    static ProtobufError truncated() { return ProtobufError(Kind::truncated); }
    static ProtobufError malformed() { return ProtobufError(Kind::malformed); }

    Kind kind() const { return m_kind; }
    QString description() const override;

    bool operator==(const ProtobufError& other) const { return m_kind == other.m_kind; }

private:
    explicit ProtobufError(Kind kind) : m_kind(kind) {}
    Kind m_kind;
};

struct ProtobufValue {
    enum class Kind { varint, fixed64, bytes, fixed32 };

    Kind kind = Kind::varint;
    uint64_t number = 0; // varint, fixed64, fixed32
    QByteArray bytes;    // bytes

    // The low 32 bits of the number read as a signed 32-bit integer, as int32 fields are meant.
    int32_t int32() const { return int32_t(uint32_t(number)); }

    bool operator==(const ProtobufValue&) const = default;
};

struct ProtobufField {
    uint32_t number = 0;
    ProtobufValue value;

    bool operator==(const ProtobufField&) const = default;
};

// Reads the protocol-buffers wire format front to back, one field at a time.
class ProtobufReader {
public:
    explicit ProtobufReader(QByteArray data) : m_data(std::move(data)) {}

    // The next field, or nothing at the end of the input; throws ProtobufError.
    std::optional<ProtobufField> next();

private:
    uint64_t readVarint();
    uint64_t readFixed(int size);

    QByteArray m_data;
    qsizetype m_position = 0;
};

} // namespace corvane
