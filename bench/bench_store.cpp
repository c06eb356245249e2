// Account store speed: codes for a full menu, and one add saved to disk.
#include "accounts/AccountStore.h"
#include "storage/AccountsFile.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace corvane;

namespace {

QList<Account> manyAccounts(int count) {
    QList<Account> accounts;
    accounts.reserve(count);
    for (int i = 0; i < count; ++i) {
        accounts.append(Account{QUuid::createUuid(), QStringLiteral("Account %1").arg(i),
                                QStringLiteral("otpauth://totp/Example:user%1@example.com?secret=JBSWY3DPEHPK3PXP%2"
                                               "&issuer=Example&algorithm=SHA1&digits=6&period=30")
                                    .arg(i)
                                    .arg(QStringLiteral("GEZDGNBV").left(i % 8))});
    }
    return accounts;
}

// Every URL is parsed afresh on each call, as the menu refresh does once a second.
void codesForOneThousandAccounts(benchmark::State& state) {
    QTemporaryDir directory;
    const std::unique_ptr<AccountStore> owned = AccountsFile::openStore(directory.path());
    AccountStore& store = *owned;
    store.replaceAll(manyAccounts(1000));
    Instant at = 1'700'000'000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.codes(at));
        at += 1;
    }
}
BENCHMARK(codesForOneThousandAccounts)->Unit(benchmark::kMillisecond);

// Adding to a large store rewrites and syncs the whole file.
void addToTenThousandAccounts(benchmark::State& state) {
    QTemporaryDir directory;
    const std::unique_ptr<AccountStore> owned = AccountsFile::openStore(directory.path());
    AccountStore& store = *owned;
    store.replaceAll(manyAccounts(10000));
    int n = 0;
    for (auto _ : state)
        store.add(QStringLiteral("New %1").arg(n++), QStringLiteral("otpauth://totp/New?secret=JBSWY3DPEHPK3PXP"));
}
BENCHMARK(addToTenThousandAccounts)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
