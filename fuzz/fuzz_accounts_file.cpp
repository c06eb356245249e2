// The accounts file reader must refuse anything that is not a list of accounts, and what it
// accepts must survive being written and read back.
#include "storage/AccountsFile.h"
#include "storage/FileStorage.h"

#include <cstdlib>

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString path = QStringLiteral("accounts.json");
    QList<Account> accounts;
    try {
        accounts = AccountsFile::decode(bytes, path);
    } catch (const UnreadableDataFileError&) {
        return 0;
    }
    // Compared as written bytes: a lone surrogate is written as U+FFFD, and then stays so.
    const QList<Account> again = AccountsFile::decode(AccountsFile::encode(accounts), path);
    if (AccountsFile::encode(again) != AccountsFile::encode(accounts))
        std::abort();
    return 0;
}
