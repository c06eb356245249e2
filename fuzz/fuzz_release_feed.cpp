// The release feed comes from the network: the checker must answer any body exactly once, with an
// update or an error, and never offer a package from an address it would not download from.
#include "update/UpdateChecker.h"

#include <cstdlib>

using namespace corvane;

namespace {

const QUrl feedURL(QStringLiteral("https://feed.test/latest"));

bool isDigest(const QString& text) {
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        if (!(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<GitHubRelease> release = GitHubRelease::decode(bytes);
    if (release) {
        for (const GitHubRelease::Asset& asset : release->assets) {
            if (asset.size && *asset.size < 0)
                std::abort();
        }
    }

    // The fetch answers at once, so the check completes within the call.
    const Fetch fetch = [&bytes](const QUrl& url, std::function<void(FetchResult)> completion) {
        if (url == feedURL)
            completion({nullptr, 200, bytes});
        else
            completion({nullptr, 200, QByteArrayLiteral("{\"dataFormat\":1,\"minUpgradeFrom\":\"0.9\"}")});
    };
    const UpdateChecker checker{*AppVersion::parse(QStringLiteral("1.0.0")), 1, feedURL, fetch};
    int answers = 0;
    UpdateCheckResult result;
    std::exception_ptr error;
    checker.check([&](UpdateCheckResult answer, std::exception_ptr failure) {
        ++answers;
        result = std::move(answer);
        error = failure;
    });
    if (answers != 1 || (result && error) || (!release && !error))
        std::abort();
    if (result && result->package) {
        if (!UpdateChecker::isAcceptableAddress(result->package->url) ||
            (result->package->sha256 && !isDigest(*result->package->sha256)))
            std::abort();
    }
    return 0;
}
