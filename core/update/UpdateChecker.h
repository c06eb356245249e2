#pragma once

#include "update/AppVersion.h"
#include "update/AvailableUpdate.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <optional>

namespace corvane {

// The answer to one request: the HTTP status and body, or the failure that kept it from coming.
struct FetchResult {
    std::exception_ptr error;
    int status = 0;
    QByteArray body;
};

// Loads a URL with a plain GET and calls completion once, on the caller's thread.
using Fetch = std::function<void(const QUrl& url, std::function<void(FetchResult)> completion)>;

// A release feed's record: the tag, the release page and the files.
struct GitHubRelease {
    struct Asset {
        QString name;
        QUrl browserDownloadURL;
        std::optional<int64_t> size;
        std::optional<QString> digest;
    };
    QString tagName;
    QUrl htmlURL;
    QList<Asset> assets;

    // Nothing when the bytes are not a release record.
    static std::optional<GitHubRelease> decode(const QByteArray& json);
};

// A release's "compat.json".
struct ReleaseCompatibility {
    std::optional<int64_t> dataFormat;
    std::optional<QString> minUpgradeFrom;

    static std::optional<ReleaseCompatibility> decode(const QByteArray& json);
};

// Nothing when the running copy is up to date.
using UpdateCheckResult = std::optional<AvailableUpdate>;

// Asks the release feed for the newest release and what the running copy may do with it.
struct UpdateChecker {
    AppVersion currentVersion;
    int dataFormat = 1;
    QUrl latestReleaseURL;
    Fetch fetch;

    // The feed compiled in: an HTTPS address of the releases interface.
    static QUrl builtInFeedURL();
    // CV_UPDATE_FEED_URL when it holds an address, else the built-in feed. (The fetch refuses an address
    // that is not acceptable, so a feed in the clear fails the check with a reason.)
    static QUrl feedURL(const QProcessEnvironment& environment);
    // HTTPS anywhere, plain HTTP only to this computer (a test feed).
    static bool isAcceptableAddress(const QUrl& url);
    // A fetch over one network session of the calling thread: the program's user agent, English, no
    // cache, 15 seconds without data or 30 in all, redirects only to acceptable addresses.
    static Fetch networkFetch(const QString& appVersion);
    // The project's page of one release: the web address compiled in, "/releases/tag/v", the version.
    static QUrl releasePage(const QString& version);
    // "Corvane-{version}.zip".
    static QString packageAssetName(const AppVersion& version);
    // The lower-case hex digits of a "sha256:" digest; nothing for any other form.
    static std::optional<QString> sha256Digest(const QString& digest);

    // Calls completion once on the thread of the fetch, with the result or with the failure: an
    // UpdateCheckError or whatever the fetch failed with for the feed.
    void check(std::function<void(UpdateCheckResult result, std::exception_ptr error)> completion) const;
};

} // namespace corvane
