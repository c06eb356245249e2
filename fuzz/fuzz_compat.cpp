// A release's compat.json comes from the network: whatever it holds, a newer release is still offered,
// with notices only, and an "install this first" link stays on the release's own site.
#include "update/UpdateChecker.h"

#include <cstdlib>

using namespace corvane;

namespace {

const QUrl feedURL(QStringLiteral("https://feed.test/latest"));
const QUrl compatURL(QStringLiteral("https://dl.test/compat.json"));
const QByteArray feed = QByteArrayLiteral(
    "{\"tag_name\":\"v2.0.0\",\"html_url\":\"https://example.org/o/r/releases/tag/v2.0.0\",\"assets\":"
    "[{\"name\":\"compat.json\",\"browser_download_url\":\"https://dl.test/compat.json\",\"size\":40}]}");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<ReleaseCompatibility> compatibility = ReleaseCompatibility::decode(bytes);

    // The fetch answers at once, so the check completes within the call.
    const Fetch fetch = [&bytes](const QUrl& url, std::function<void(FetchResult)> completion) {
        if (url == feedURL)
            completion({nullptr, 200, feed});
        else if (url == compatURL)
            completion({nullptr, 200, bytes});
        else
            std::abort();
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
    if (answers != 1 || error || !result || result->version != QLatin1String("2.0.0"))
        std::abort();
    const bool unknown = !compatibility || !compatibility->dataFormat;
    if (unknown && result->notices != QList{UpdateNotice::compatibilityUnknown()})
        std::abort();
    for (const UpdateNotice& notice : result->notices) {
        if (notice.kind == UpdateNotice::Kind::upgradeFirst &&
            (notice.version.isEmpty() || notice.releasePage.scheme() != QLatin1String("https") ||
             notice.releasePage.host() != QLatin1String("example.org")))
            std::abort();
    }
    return 0;
}
