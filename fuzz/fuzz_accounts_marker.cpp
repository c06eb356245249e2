// The marker loader must refuse unusable markers with its two errors only, and a marker it
// accepts must read back equal once written.
#include "storage/AccountsMarker.h"
#include "storage/FileStorage.h"
#include "storage/SecretItems.h"

#include <cstdlib>

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString path = QStringLiteral("accounts-v2.json");
    std::optional<AccountsMarker> marker;
    try {
        marker = AccountsMarker::decode(bytes, path);
    } catch (const UnreadableDataFileError&) {
        return 0;
    } catch (const KeychainError& error) {
        if (error.kind() != KeychainError::Kind::newerFormat || error.value() <= 2)
            std::abort();
        return 0;
    }
    const QByteArray encoded = marker->encode();
    if (AccountsMarker::decode(encoded, path).encode() != encoded)
        std::abort();
    return 0;
}
