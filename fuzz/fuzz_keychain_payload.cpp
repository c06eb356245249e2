// The keychain payload decoder must refuse what it cannot read with a KeychainError, and what it
// accepts must survive being encoded and decoded again.
#include "storage/KeychainAccountStorage.h"

#include <cstdlib>

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QList<Account> accounts;
    try {
        accounts = KeychainAccountStorage::decode(bytes);
    } catch (const KeychainError& error) {
        if (error.kind() != KeychainError::Kind::unreadable && error.kind() != KeychainError::Kind::newerFormat)
            std::abort();
        return 0;
    }
    const QByteArray encoded = KeychainAccountStorage::encode(accounts);
    if (KeychainAccountStorage::encode(KeychainAccountStorage::decode(encoded)) != encoded)
        std::abort();
    return 0;
}
