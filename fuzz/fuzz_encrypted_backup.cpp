// Encrypted backups: inspect and open refuse anything but a sound file with EncryptedBackupError,
// and the decrypted payload decoder copes with any plaintext.
#include "formats/EncryptedBackup.h"

#include <cstdlib>

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const EncryptedBackup::Opened opened = EncryptedBackup::decodePayload(bytes);
        if (opened.invalid < 0)
            std::abort();
        for (const auto& [name, url] : opened.entries) {
            if (name.isEmpty() || name != name.trimmed())
                std::abort();
        }
    } catch (const EncryptedBackupError&) {
    }
    try {
        EncryptedBackup::inspect(bytes);
    } catch (const EncryptedBackupError&) {
        return 0;
    }
    // Only files that pass inspection pay for the key derivation (the corpus holds one sealed
    // with this password).
    try {
        EncryptedBackup::open(bytes, QStringLiteral("password"));
    } catch (const EncryptedBackupError& error) {
        if (error.kind() != EncryptedBackupError::Kind::wrongPasswordOrDamaged &&
            error.kind() != EncryptedBackupError::Kind::unreadableContents)
            std::abort();
    }
    return 0;
}
