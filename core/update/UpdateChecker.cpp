/*
 * Asks a release feed whether a newer version exists and turns the answer into an offer with
 * notices and a package address. UpdateChecker::check fetches and decodes the release, compares
 * versions and, only for a newer one, goes on to the release's compat.json before it reports.
 * Trouble with the release itself reaches the caller as an exception pointer, while trouble with
 * compat.json only adds a notice that compatibility is unknown. The network sits behind the fetch
 * callback, and networkFetch makes one that holds the first address and every redirect to
 * isAcceptableAddress.
 */
#include "update/UpdateChecker.h"

#include "update/UpdateError.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <cmath>
#include <memory>

namespace corvane {

namespace {

// Exists to give tr() a translation context, since the code that needs the text is not in a
// QObject class.
class FetchTexts {
    Q_DECLARE_TR_FUNCTIONS(FetchTexts)
public:
    static QString timedOut() { return tr("连接超时，没有在规定时间内收到回应。"); }
};

// A JSON number that is a whole number of bytes or a format number; nothing for anything else.
std::optional<int64_t> wholeNumber(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The limit is 2^53. Beyond it a double can no longer tell neighbouring whole numbers apart,
    // so the value might not be the one that was written. 3.0 passes as 3; 1.5 is refused.
    if (!std::isfinite(number) || number != std::floor(number) || std::fabs(number) > 9007199254740992.0)
        return std::nullopt;
    return int64_t(number);
}

std::optional<QUrl> urlValue(const QJsonValue& value) {
    if (!value.isString())
        return std::nullopt;
    const QUrl url(value.toString(), QUrl::StrictMode);
    // A relative address such as "/releases/1" is valid for QUrl, so the scheme has to be asked
    // for separately.
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

// The page of another release: the last path component replaced by "v{version}".
QUrl releasePageBeside(QUrl page, const QString& version) {
    // With version 1.5.0, a path of /app/releases/tag/v2.0.0/ first loses its final slash, is then
    // cut to /app/releases/tag/ and ends as /app/releases/tag/v1.5.0. Without the first step the
    // last component would be empty and v2.0.0 would stay in the path.
    QString path = page.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    path = path.left(path.lastIndexOf(QLatin1Char('/')) + 1) + QLatin1Char('v') + version;
    page.setPath(path);
    return page;
}

QList<UpdateNotice> noticesOf(const std::optional<ReleaseCompatibility>& compatibility, int dataFormat,
                              const AppVersion& current, const QUrl& releasePage) {
    // Without a data format nothing else is judged: the single notice stands alone, even if
    // minUpgradeFrom is present.
    if (!compatibility || !compatibility->dataFormat)
        return {UpdateNotice::compatibilityUnknown()};
    QList<UpdateNotice> notices;
    // A program at format 3 gets this notice for a release at format 4, but not for one at 3.
    if (dataFormat < *compatibility->dataFormat)
        notices.append(UpdateNotice::dataFormatChange());
    if (compatibility->minUpgradeFrom) {
        // A minimum that cannot be parsed is reported as unknown instead of being taken for no
        // minimum.
        if (const auto minimum = AppVersion::parse(*compatibility->minUpgradeFrom); !minimum) {
            notices.append(UpdateNotice::compatibilityUnknown());
        } else if (current < *minimum) {
            // Both the text and the page use the parsed version's own spelling, not the string
            // from compat.json.
            const QString text = minimum->description();
            notices.append(UpdateNotice::upgradeFirst(text, releasePageBeside(releasePage, text)));
        }
    }
    return notices;
}

// Nothing here does not cancel the update: check still offers it with its release page, only
// without a package. The first asset with the exact name decides, so a later one of the same name
// is not looked at.
std::optional<UpdatePackage> packageOf(const GitHubRelease& release, const AppVersion& version) {
    const QString name = UpdateChecker::packageAssetName(version);
    for (const GitHubRelease::Asset& asset : release.assets) {
        if (asset.name != name)
            continue;
        // The signature check would catch a package swapped on the way, but there is no reason to
        // fetch the program in the clear from another computer.
        if (!UpdateChecker::isAcceptableAddress(asset.browserDownloadURL))
            return std::nullopt;
        UpdatePackage package{asset.browserDownloadURL, asset.size, std::nullopt};
        // A digest in a form sha256Digest does not accept leaves sha256 empty, just as a missing
        // one does.
        if (asset.digest)
            package.sha256 = UpdateChecker::sha256Digest(*asset.digest);
        return package;
    }
    return std::nullopt;
}

// The pointer leads into release.assets and is good only while that release lives unchanged.
const GitHubRelease::Asset* compatibilityAsset(const GitHubRelease& release) {
    for (const GitHubRelease::Asset& asset : release.assets) {
        if (asset.name == QLatin1String("compat.json"))
            return &asset;
    }
    return nullptr;
}

} // namespace

// Strict about what it reads: one malformed asset makes the whole release unreadable, even if that
// asset would never be used. Fields it does not know are ignored.
std::optional<GitHubRelease> GitHubRelease::decode(const QByteArray& json) {
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    GitHubRelease release;
    const auto page = urlValue(object.value(QLatin1String("html_url")));
    if (!object.value(QLatin1String("tag_name")).isString() || !page ||
        !object.value(QLatin1String("assets")).isArray())
        return std::nullopt;
    release.tagName = object.value(QLatin1String("tag_name")).toString();
    release.htmlURL = *page;
    for (const QJsonValue& entry : object.value(QLatin1String("assets")).toArray()) {
        if (!entry.isObject())
            return std::nullopt;
        const QJsonObject fields = entry.toObject();
        Asset asset;
        const auto url = urlValue(fields.value(QLatin1String("browser_download_url")));
        if (!fields.value(QLatin1String("name")).isString() || !url)
            return std::nullopt;
        asset.name = fields.value(QLatin1String("name")).toString();
        asset.browserDownloadURL = *url;
        const QJsonValue size = fields.value(QLatin1String("size"));
        // Missing and null both mean "not given", which is allowed. A size that is given must be a
        // whole number from 0 up.
        if (!size.isUndefined() && !size.isNull()) {
            asset.size = wholeNumber(size);
            if (!asset.size || *asset.size < 0)
                return std::nullopt;
        }
        const QJsonValue digest = fields.value(QLatin1String("digest"));
        if (!digest.isUndefined() && !digest.isNull()) {
            if (!digest.isString())
                return std::nullopt;
            asset.digest = digest.toString();
        }
        release.assets.append(asset);
    }
    return release;
}

// An empty object decodes successfully with both fields unset, which noticesOf then treats like a
// missing file. The text of minUpgradeFrom is kept as it is and parsed only there.
std::optional<ReleaseCompatibility> ReleaseCompatibility::decode(const QByteArray& json) {
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    ReleaseCompatibility compatibility;
    const QJsonValue format = object.value(QLatin1String("dataFormat"));
    if (!format.isUndefined() && !format.isNull()) {
        compatibility.dataFormat = wholeNumber(format);
        if (!compatibility.dataFormat)
            return std::nullopt;
    }
    const QJsonValue minimum = object.value(QLatin1String("minUpgradeFrom"));
    if (!minimum.isUndefined() && !minimum.isNull()) {
        if (!minimum.isString())
            return std::nullopt;
        compatibility.minUpgradeFrom = minimum.toString();
    }
    return compatibility;
}

QUrl UpdateChecker::builtInFeedURL() {
    return QUrl(QStringLiteral(CORVANE_UPDATE_FEED_URL));
}

// The environment variable wins if it holds an absolute address. Empty or malformed text falls
// back to the built-in feed without an error.
QUrl UpdateChecker::feedURL(const QProcessEnvironment& environment) {
    const QString text = environment.value(QStringLiteral("CV_UPDATE_FEED_URL"));
    if (!text.isEmpty()) {
        const QUrl url(text, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty())
            return url;
    }
    return builtInFeedURL();
}

bool UpdateChecker::isAcceptableAddress(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QUrl UpdateChecker::releasePage(const QString& version) {
    QString base = QStringLiteral(CORVANE_PROJECT_URL);
    // Trailing slashes go first, so that the result has no double slash before "releases".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + QStringLiteral("/releases/tag/v") + version);
}

// packageOf compares asset names with this one exactly, so a release must publish its zip under
// the same spelling.
QString UpdateChecker::packageAssetName(const AppVersion& version) {
    return QStringLiteral("Corvane-%1.zip").arg(version.description());
}

// Returns the 64 hex digits in lower case without the prefix, so upper-case input gives the same
// result. A digest of another algorithm or length gives nothing.
std::optional<QString> UpdateChecker::sha256Digest(const QString& digest) {
    const QString text = digest.toLower();
    if (!text.startsWith(QLatin1String("sha256:")))
        return std::nullopt;
    const QString hex = text.mid(7);
    if (hex.size() != 64)
        return std::nullopt;
    // Checked by hand because QChar::isDigit would also accept digits of other scripts.
    for (QChar c : hex) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return std::nullopt;
    }
    return hex;
}

Fetch UpdateChecker::networkFetch(const QString& appVersion) {
    // The requests' own callbacks keep the session alive; it must not be destroyed inside one of them, where it
    // would delete the reply that is calling.
    const std::shared_ptr<QNetworkAccessManager> manager(
        new QNetworkAccessManager, [](QNetworkAccessManager* session) { session->deleteLater(); });
    // Every redirect is checked against the same rule as the first address.
    manager->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    const QByteArray userAgent = QStringLiteral("Corvane/%1").arg(appVersion).toUtf8();
    // The callback owns a share of the manager, so copies of it can be kept and called after
    // networkFetch has returned.
    return [manager, userAgent](const QUrl& url, std::function<void(FetchResult)> completion) {
        if (!isAcceptableAddress(url)) {
            // Here completion runs before the call returns, unlike the other outcomes, so a caller
            // must be ready for both.
            completion({std::make_exception_ptr(UpdateCheckError::insecureAddress(url.toString())), 0, {}});
            return;
        }
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
        request.setRawHeader("Accept-Language", "en");
        // These attributes bypass the cache and keep cookies out, so that an answer reflects what
        // the server says now.
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        // This limit is for a transfer that stands still; the deadline below bounds the request as
        // a whole, since a slow trickle of bytes would keep resetting this one.
        request.setTransferTimeout(15000);
        QNetworkReply* reply = manager->get(request);
        // Under the user-verified policy a redirect is not followed until redirectAllowed is
        // emitted.
        QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& target) {
            if (isAcceptableAddress(target))
                emit reply->redirectAllowed();
            else
                reply->abort();
        });
        auto timedOut = std::make_shared<bool>(false);
        // A child of the reply, so it goes away with it and cannot fire for a request that is
        // over.
        auto* deadline = new QTimer(reply);
        deadline->setSingleShot(true);
        // The flag has to be set before abort, which can emit finished at once. The reply's own
        // error would only say that it was cancelled.
        QObject::connect(deadline, &QTimer::timeout, reply, [reply, timedOut] {
            *timedOut = true;
            reply->abort();
        });
        deadline->start(30000);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, timedOut, completion] {
            // Deferred, because the reply is still emitting the signal that runs this code.
            reply->deleteLater();
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // The timeout comes first, as a reply cut off in mid-body may already have a status.
            // The status comes before the error because Qt reports a 404 as an error too, and
            // check needs to see the number.
            if (*timedOut || reply->error() == QNetworkReply::TimeoutError) {
                completion({std::make_exception_ptr(TransportError(FetchTexts::timedOut())), 0, {}});
            } else if (status.isValid() && status.toInt() > 0) {
                completion({nullptr, status.toInt(), reply->readAll()});
            } else if (reply->error() != QNetworkReply::NoError) {
                completion({std::make_exception_ptr(TransportError(reply->errorString())), 0, {}});
            } else {
                completion({std::make_exception_ptr(UpdateCheckError::unreadableResponse()), 0, {}});
            }
        });
    };
}

// Completion gets one of three answers: an update; no update and no error, when there is nothing
// to offer; or no update and an error.
void UpdateChecker::check(std::function<void(UpdateCheckResult, std::exception_ptr)> completion) const {
    // A copy, since the answer may arrive after this object is gone. It brings its own fetch for
    // the second request.
    const UpdateChecker checker = *this;
    fetch(latestReleaseURL, [checker, completion](FetchResult answer) {
        if (answer.error)
            return completion(std::nullopt, answer.error);
        // No release published yet.
        if (answer.status == 404)
            return completion(std::nullopt, nullptr);
        if (answer.status != 200)
            return completion(std::nullopt, std::make_exception_ptr(UpdateCheckError::httpStatus(answer.status)));
        const std::optional<GitHubRelease> release = GitHubRelease::decode(answer.body);
        if (!release)
            return completion(std::nullopt, std::make_exception_ptr(UpdateCheckError::unreadableResponse()));
        const std::optional<AppVersion> version = AppVersion::parse(release->tagName);
        if (!version)
            return completion(std::nullopt,
                              std::make_exception_ptr(UpdateCheckError::unrecognizedVersion(release->tagName)));
        // Only a strictly newer release goes on; the same version or an older one ends here as
        // nothing to offer.
        if (!(checker.currentVersion < *version))
            return completion(std::nullopt, nullptr);

        // Both ways through the compat.json step end here. It holds copies of the release and
        // version, because the locals are gone by the time the second answer arrives.
        auto finish = [checker, completion, release = *release,
                       version = *version](std::optional<ReleaseCompatibility> compatibility) {
            AvailableUpdate update;
            update.version = version.description();
            update.releasePage = release.htmlURL;
            update.notices = noticesOf(compatibility, checker.dataFormat, checker.currentVersion, release.htmlURL);
            update.package = packageOf(release, version);
            completion(update, nullptr);
        };
        const GitHubRelease::Asset* asset = compatibilityAsset(*release);
        // An unacceptable address is treated like a missing file, so the update is still offered,
        // with the notice that its compatibility is unknown.
        if (!asset || !isAcceptableAddress(asset->browserDownloadURL))
            return finish(std::nullopt);
        checker.fetch(asset->browserDownloadURL, [finish](FetchResult compat) {
            if (compat.error || compat.status != 200)
                return finish(std::nullopt);
            // Unreadable JSON decodes to nothing and so joins the failed fetch above.
            finish(ReleaseCompatibility::decode(compat.body));
        });
    });
}

} // namespace corvane
