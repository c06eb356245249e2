// Decoding must cope with any text, and any non-empty byte string must survive encoding and decoding.
#include "accounts/TOTP.h"

#include <cstdlib>

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    if (const std::optional<QByteArray> decoded = Base32::decode(QString::fromUtf8(bytes))) {
        // Whatever decodes is canonical once re-encoded.
        if (!decoded->isEmpty() && Base32::decode(Base32::encode(*decoded)) != decoded)
            std::abort();
    }

    const QString encoded = Base32::encode(bytes);
    if (encoded.size() != (bytes.size() * 8 + 4) / 5)
        std::abort();
    const std::optional<QByteArray> again = Base32::decode(encoded);
    if (bytes.isEmpty() ? again.has_value() : again != bytes)
        std::abort();
    return 0;
}
