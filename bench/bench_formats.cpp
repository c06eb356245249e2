// Exchange formats: sealing and opening a backup against the bare key derivation it is built on,
// and finding one QR code in a full-screen screenshot.
#include "accounts/AccountStore.h"
#include "formats/EncryptedBackup.h"
#include "formats/QRCodeScanner.h"

#include "FormatsTestSupport.h"

#include <QPainter>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

using namespace corvane;
using namespace corvane::testing;

namespace {

// Shared by the bare derivation and both backup runs, so that their times can be compared.
const QString password = QStringLiteral("correct horse battery");

// The index goes into the name and the URL, so no two accounts are alike; the secret is the same
// throughout. The identifiers are random and differ from run to run.
QList<Account> thousandAccounts() {
    QList<Account> accounts;
    for (int i = 0; i < 1000; ++i)
        accounts.append({QUuid::createUuid(), QStringLiteral("Account %1").arg(i),
                         QStringLiteral("otpauth://totp/Example:user%1@example.com?secret=JBFHX9CSUMMI2IFV"
                                        "&issuer=Example&algorithm=SHA1&digits=6&period=30")
                             .arg(i)});
    return accounts;
}

// The derivation alone, as OpenSSL offers it: the floor for both sealing and opening.
void barePBKDF2(benchmark::State& state) {
    // The inputs are prepared outside the loop, so only the derivation is timed.
    const QByteArray passwordBytes = password.toUtf8();
    const QByteArray salt(16, '\x42');
    unsigned char key[32];
    for (auto _ : state) {
        // The iteration count comes from EncryptedBackup, so this floor moves along when that
        // count changes.
        PKCS5_PBKDF2_HMAC(passwordBytes.constData(), int(passwordBytes.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()),
                          int(EncryptedBackup::iterations), EVP_sha256(), 32, key);
        // Nobody reads the key, so without this the compiler could treat the work as dead.
        benchmark::DoNotOptimize(key);
    }
}
// Asks for at least three seconds of measuring, which gives a slow operation more repeats to
// average over.
BENCHMARK(barePBKDF2)->Unit(benchmark::kMillisecond)->MinTime(3);

void sealThousandAccounts(benchmark::State& state) {
    const QList<Account> accounts = thousandAccounts();
    for (auto _ : state)
        benchmark::DoNotOptimize(EncryptedBackup::seal(accounts, password));
}
BENCHMARK(sealThousandAccounts)->Unit(benchmark::kMillisecond)->MinTime(3);

void openThousandAccounts(benchmark::State& state) {
    // Sealed once before timing; every iteration opens the same bytes.
    const QByteArray file = EncryptedBackup::seal(thousandAccounts(), password);
    for (auto _ : state)
        benchmark::DoNotOptimize(EncryptedBackup::open(file, password));
}
BENCHMARK(openThousandAccounts)->Unit(benchmark::kMillisecond)->MinTime(3);

// A light desktop with a window, some text-like bars and one migration code at a typical size.
QImage screenshot() {
    const QString payload =
        migrationURL(migrationPayload({{"Hello!\xde\xad\xbe\xef", "alice@example.com", "Example", 1, 1, 2},
                                       {"12345678901234567890", "bob", "Mail", 2, 1, 2},
                                       {"abcdefghij", "carol@example.org", "Bank", 1, 2, 2}},
                                      1, 0, 1234));
    const QImage code = qrImage(payload, 5);
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(QColor(0x2e, 0x34, 0x40));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, 1920, 32), QColor(0x20, 0x20, 0x20));
    painter.fillRect(QRect(360, 140, 1200, 800), QColor(0xfa, 0xfa, 0xfa));
    for (int line = 0; line < 12; ++line)
        painter.fillRect(QRect(400, 200 + line * 28, 300 + (line * 97) % 400, 12), QColor(0x60, 0x60, 0x60));
    // Puts the code's lower right corner at 1440, 860, inside the light window that ends at 1560,
    // 940. A code 300 pixels wide and high would start at 1140, 560, clear of the bars.
    painter.drawImage(1560 - 120 - code.width(), 940 - 80 - code.height(), code);
    // Ends painting before the image is returned; the painter's own destructor would run only
    // after the return value is made.
    painter.end();
    return image;
}

void decodeScreenshot(benchmark::State& state) {
    const QImage image = screenshot();
    // Checked once before timing, because a scan that finds nothing would still yield a time, but
    // a meaningless one.
    if (QRCodeScanner::payloads(image).size() != 1) {
        state.SkipWithError("the screenshot's code was not found");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(QRCodeScanner::payloads(image));
}
BENCHMARK(decodeScreenshot)->Unit(benchmark::kMillisecond);

// The same, starting from the PNG file's bytes as a dropped or chosen screenshot does.
void decodeScreenshotPNG(benchmark::State& state) {
    // Encoding stays outside the loop, so what this adds to decodeScreenshot is mainly the cost of
    // reading the PNG.
    const QByteArray png = encoded(screenshot(), "PNG");
    if (QRCodeScanner::payloadsInImageData(png).size() != 1) {
        state.SkipWithError("the screenshot's code was not found");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(QRCodeScanner::payloadsInImageData(png));
}
BENCHMARK(decodeScreenshotPNG)->Unit(benchmark::kMillisecond);

} // namespace

// This main creates no Qt application object, so the runs above must do without anything that
// needs one, such as QPixmap or drawn text.
BENCHMARK_MAIN();
