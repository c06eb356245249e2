// The protocol-buffer reader walks any bytes to the end or stops with ProtobufError, and the
// migration payload decoder built on it keeps its batch numbers consistent.
#include "formats/GoogleAuthenticatorMigration.h"
#include "formats/ProtobufReader.h"

#include <cstdlib>

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        ProtobufReader reader(bytes);
        qsizetype consumed = 0;
        while (const auto field = reader.next()) {
            if (field->number == 0)
                std::abort();
            consumed += field->value.bytes.size();
            if (consumed > bytes.size())
                std::abort();
        }
    } catch (const ProtobufError&) {
    }
    try {
        const MigrationBatch batch = GoogleAuthenticatorMigration::decodePayload(bytes);
        if (batch.batchSize < 1 || batch.batchIndex < 0 || batch.batchIndex >= batch.batchSize)
            std::abort();
        for (const MigratedAccount& account : batch.accounts) {
            if (account.digits != 6 && account.digits != 8)
                std::abort();
            account.label();
            account.otpauthURL();
        }
    } catch (const ProtobufError&) {
    }
    return 0;
}
