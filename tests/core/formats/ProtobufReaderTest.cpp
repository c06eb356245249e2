/*
 * Checks ProtobufReader, which walks through the bytes of a protobuf message and hands out one
 * field for each call of next until nothing is left. The pb helpers build the input, so a test can
 * state keys, varints and raw bytes exactly, including wrong ones. Faulty input must raise a
 * ProtobufError whose kind separates input that ends too early (truncated) from input that breaks
 * the rules (malformed).
 */
#include "formats/ProtobufReader.h"

#include "FormatsTestSupport.h"
#include "Thrown.h"

#include <QTest>

using namespace corvane;
using namespace corvane::testing;

// Needed for the "kind" column of refuses_data, as QFETCH passes values through the Qt meta-type
// system.
Q_DECLARE_METATYPE(ProtobufError::Kind)

namespace {

ProtobufField varintField(uint32_t number, uint64_t value) {
    return {number, {ProtobufValue::Kind::varint, value, {}}};
}

// An exception from next passes straight through and the fields collected so far are lost, which
// is why fieldsBeforeAFaultAreDelivered uses a reader directly.
QList<ProtobufField> readAll(const QByteArray& bytes) {
    ProtobufReader reader(bytes);
    QList<ProtobufField> fields;
    while (const auto field = reader.next())
        fields.append(*field);
    return fields;
}

} // namespace

class ProtobufReaderTest : public QObject {
    Q_OBJECT

private slots:
    void readsEachWireType() {
        // The second argument of key is the wire type: 1 is fixed64, 5 is fixed32. 536870911 is
        // 2^29 - 1, the highest field number, since a 32-bit key keeps three bits for the wire
        // type.
        const QByteArray input = pb::number(1, 150) + pb::key(2, 1) +
                                 QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8) + pb::bytes(3, "hi") +
                                 pb::key(4, 5) + QByteArray("\xff\x00\x00\x80", 4) + pb::bytes(536870911, {}) +
                                 pb::number(5, 0);
        // Fixed values are little-endian: 01 to 08 read as 0x0807060504030201. ff 00 00 80 gives
        // 0x800000ff with the upper half zero, so its top bit is not extended as a sign.
        const QList<ProtobufField> expected{
            varintField(1, 150),
            {2, {ProtobufValue::Kind::fixed64, 0x0807060504030201ull, {}}},
            {3, {ProtobufValue::Kind::bytes, 0, "hi"}},
            {4, {ProtobufValue::Kind::fixed32, 0x800000ffull, {}}},
            {536870911, {ProtobufValue::Kind::bytes, 0, {}}},
            varintField(5, 0),
        };
        QCOMPARE(readAll(input), expected);
        // Empty input is a valid message without fields, not a truncated one.
        QCOMPARE(readAll({}), QList<ProtobufField>());
    }

    void varints_data() {
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<quint64>("value");
        QTest::newRow("one byte") << QByteArray("\x7f", 1) << quint64(127);
        // 0xac without its top bit is 44, and the second byte adds 2 * 128: together 300.
        QTest::newRow("two bytes, low group first") << QByteArray("\xac\x02", 2) << quint64(300);
        QTest::newRow("a redundant continuation is still the same number")
            << QByteArray("\x81\x80\x00", 3) << quint64(1);
        // Nine bytes of seven bits fill bits 0 to 62, so the lowest bit of the tenth lands on bit
        // 63.
        QTest::newRow("ten bytes reach bit 63")
            << QByteArray("\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01", 10) << quint64(0x8000000000000000ull);
        // The six higher bits of 0x7f would fall beyond 64 bits. They are dropped, not refused.
        QTest::newRow("of the tenth byte only the lowest bit counts")
            << QByteArray("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f", 10) << quint64(0xffffffffffffffffull);
    }

    void varints() {
        QFETCH(QByteArray, encoded);
        QFETCH(quint64, value);
        QCOMPARE(readAll(pb::key(1, 0) + encoded), QList<ProtobufField>{varintField(1, value)});
    }

    void theLowBitsReadAsASignedInt32() {
        QCOMPARE((ProtobufValue{ProtobufValue::Kind::varint, 0xffffffffffffffffull, {}}.int32()), -1);
        // Bit 32 is cut off, which leaves 5; the value is not clamped to the int32 range.
        QCOMPARE((ProtobufValue{ProtobufValue::Kind::varint, 0x100000005ull, {}}.int32()), 5);
    }

    void refuses_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<ProtobufError::Kind>("kind");
        using K = ProtobufError::Kind;
        QTest::newRow("a key of field number 0") << pb::key(0, 0) + pb::varint(1) << K::malformed;
        QTest::newRow("a key of 7") << QByteArray("\x07\x01", 2) << K::malformed;
        // The key 2^32 would mean field number 536870912, one above the highest.
        QTest::newRow("a key above 32 bits") << pb::varint(0x100000000ull) + pb::varint(1) << K::malformed;
        QTest::newRow("a group start") << pb::key(1, 3) << K::malformed;
        QTest::newRow("a group end") << pb::key(1, 4) << K::malformed;
        QTest::newRow("wire type 6") << pb::key(1, 6) << K::malformed;
        QTest::newRow("wire type 7") << pb::key(1, 7) << K::malformed;
        // A byte does follow, so the input is not cut off. The tenth byte asking for an eleventh
        // is itself the fault.
        QTest::newRow("a tenth varint byte with its continuation bit")
            << pb::key(1, 0) + QByteArray("\x80\x80\x80\x80\x80\x80\x80\x80\x80\x81\x00", 11) << K::malformed;
        QTest::newRow("a varint cut off") << pb::key(1, 0) + QByteArray("\x80", 1) << K::truncated;
        QTest::newRow("a key cut off") << QByteArray("\x88", 1) << K::truncated;
        QTest::newRow("a fixed64 with seven bytes") << pb::key(1, 1) + QByteArray(7, 'x') << K::truncated;
        QTest::newRow("a fixed32 with three bytes") << pb::key(1, 5) + QByteArray(3, 'x') << K::truncated;
        QTest::newRow("a length beyond the end") << pb::key(1, 2) + pb::varint(4) + "abc" << K::truncated;
        // As a signed number this length is -1, and added to a position it wraps round, so it has
        // to be compared unsigned with the bytes left.
        QTest::newRow("a huge length") << pb::key(1, 2) + pb::varint(0xffffffffffffffffull) + "abc" << K::truncated;
        QTest::newRow("a length cut off") << pb::key(1, 2) << K::truncated;
    }

    void refuses() {
        QFETCH(QByteArray, input);
        QFETCH(ProtobufError::Kind, kind);
        const auto error = thrown<ProtobufError>([&] { readAll(input); });
        QVERIFY2(error, "no ProtobufError was thrown");
        QCOMPARE(error->kind(), kind);
    }

    void fieldsBeforeAFaultAreDelivered() {
        // A good field followed by a group start. The reader works one field at a time, so the
        // fault shows only when the second call reaches it.
        ProtobufReader reader(pb::number(1, 9) + pb::key(2, 3));
        QCOMPARE(reader.next(), std::optional<ProtobufField>(varintField(1, 9)));
        QVERIFY(thrown<ProtobufError>([&] { reader.next(); }));
    }
};

QTEST_GUILESS_MAIN(ProtobufReaderTest)
#include "ProtobufReaderTest.moc"
