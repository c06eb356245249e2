// Any text must either parse or fail with an OTPAuthURLError; what parses must give a code of the right length.
#include "accounts/OTPAuthURL.h"

#include <algorithm>
#include <cstdlib>

using namespace corvane;

// The input is read as UTF-8, so bytes that are not valid UTF-8 reach the parser as U+FFFD.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    OTPAuthURL url;
    try {
        url = OTPAuthURL::parse(text);
    } catch (const OTPAuthURLError& error) {
        if (error.description().isEmpty())
            std::abort();
        return 0;
    }
    const TOTP& totp = url.totp;
    if (totp.secret.isEmpty() || totp.digits < TOTP::minDigits || totp.digits > TOTP::maxDigits ||
        totp.period < TOTP::minPeriod || totp.period > TOTP::maxPeriod)
        std::abort();
    // Codes are asked for at zero, at a fractional second and at the present time; the last one
    // makes a run depend on the clock.
    for (const Instant at : {Instant(0), Instant(1'700'000'000.5), now()}) {
        const QString code = totp.code(at);
        if (code.size() != totp.digits || !std::all_of(code.begin(), code.end(), [](QChar c) { return c.isDigit(); }))
            std::abort();
        // The seconds left must lie in 1 to period, so 0 is refused even at instant 0, where a
        // period begins.
        const int64_t remaining = totp.secondsRemaining(at);
        if (remaining < 1 || remaining > totp.period || totp.validUntil(at) <= at)
            std::abort();
    }
    return 0;
}
