// Google Authenticator transfer links: the parser either refuses with MigrationError or yields
// accounts whose otpauth URLs the program itself can read; the import session never fails.
#include "accounts/AccountStore.h"
#include "accounts/OTPAuthURL.h"
#include "formats/AuthenticatorImport.h"
#include "formats/GoogleAuthenticatorMigration.h"

#include <cstdlib>

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const MigrationBatch batch = GoogleAuthenticatorMigration::parse(text);
        if (batch.batchSize < 1 || batch.batchIndex < 0 || batch.batchIndex >= batch.batchSize)
            std::abort();
        for (const MigratedAccount& account : batch.accounts) {
            const std::optional<QString> url = account.otpauthURL();
            if (url.has_value() == account.problem.has_value())
                std::abort();
            if (url && OTPAuthURL::parse(*url).totp.secret != account.secret)
                std::abort();
        }
    } catch (const MigrationError&) {
    }
    AuthenticatorImport session({});
    session.add(text);
    session.addText(text);
    session.nameIssue();
    session.entries();
    for (const BatchProgress& batch : session.batches())
        batch.missingRanges();
    return 0;
}
