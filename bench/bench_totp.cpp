// TOTP code speed next to liboath's oath_totp_generate2: same secret, SHA-1, 6 digits, a new time step each call.
#include "accounts/OTPAuthURL.h"

#include <benchmark/benchmark.h>
#include <liboath/oath.h>

#include <cstdlib>

using namespace corvane;

namespace {

const QByteArray secret = "12345678901234567890";
constexpr double firstTime = 1'700'000'000;

void corvaneCodes(benchmark::State& state) {
    const TOTP totp{secret, OTPAlgorithm::sha1, 6, 30};
    double at = firstTime;
    for (auto _ : state) {
        benchmark::DoNotOptimize(totp.code(Instant(at)));
        at += 30;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(corvaneCodes);

void liboathCodes(benchmark::State& state) {
    if (oath_init() != OATH_OK) {
        state.SkipWithError("oath_init failed");
        return;
    }
    char code[10];
    auto at = static_cast<time_t>(firstTime);
    for (auto _ : state) {
        if (oath_totp_generate2(secret.constData(), size_t(secret.size()), at, 30, 0, 6, 0, code) != OATH_OK)
            std::abort();
        benchmark::DoNotOptimize(code);
        at += 30;
    }
    state.SetItemsProcessed(state.iterations());
    oath_done();
}
BENCHMARK(liboathCodes);

// The other hashes, for comparison with SHA-1.
void corvaneCodesWith(benchmark::State& state) {
    const auto algorithm = static_cast<OTPAlgorithm>(state.range(0));
    state.SetLabel(rawValue(algorithm).toStdString());
    const TOTP totp{secret, algorithm, 6, 30};
    double at = firstTime;
    for (auto _ : state) {
        benchmark::DoNotOptimize(totp.code(Instant(at)));
        at += 30;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(corvaneCodesWith)->DenseRange(int(OTPAlgorithm::sha1), int(OTPAlgorithm::md5));

// What the account store does per account and second: parse the stored text, then compute the code.
void parseAndCode(benchmark::State& state) {
    const QString url =
        QStringLiteral("otpauth://totp/Example:alice@example.com?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
                       "&issuer=Example&algorithm=SHA1&digits=6&period=30");
    double at = firstTime;
    for (auto _ : state) {
        benchmark::DoNotOptimize(OTPAuthURL::parse(url).totp.code(Instant(at)));
        at += 30;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(parseAndCode);

} // namespace

BENCHMARK_MAIN();
