// sync-state.json is read at every merge: any content must decode to a state or be refused, and a
// decoded state must come back unchanged through a write and a read and take the list's changes.
#include "sync/SyncState.h"

#include <cstdlib>

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    bool newer = false;
    const std::optional<SyncState> state = SyncState::decode(bytes, &newer);
    if (!state)
        return 0;
    if (newer)
        std::abort();
    const QByteArray encoded = state->encode();
    const std::optional<SyncState> again = SyncState::decode(encoded);
    if (!again || again->encode() != encoded)
        std::abort();

    // Two accounts, one of them perhaps known to the state.
    const QUuid mail(QStringLiteral("{5c8e7a34-1f0b-4d2c-9a6e-3b7d1c0f2e48}"));
    QList<Account> accounts{
        {mail, QStringLiteral("Mail"), QStringLiteral("otpauth://totp/Mail?secret=JBSWY3DPEHPK3PXP")}};
    if (!state->records().isEmpty() && state->records().firstKey() != mail)
        accounts.append({state->records().firstKey(), QStringLiteral("Bank"),
                         QStringLiteral("otpauth://totp/Bank?secret=GEZDGNBVGY3TQOJQ")});
    HybridClock clock(state->device(), state->clock());
    const SyncState::LocalChanges changes = state->recordLocalChanges(accounts, clock, 1'800'000'000'000);
    if (changes.changed < 0 || changes.records.size() < accounts.size())
        std::abort();
    return 0;
}
