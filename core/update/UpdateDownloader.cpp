/*
 * Streams one package from a network reply into "package.zip" and reports the result through a
 * single exit, finish(). download() connects the reply's signals: incoming data reaches receive(),
 * which first has respond() judge the status and length and open the file. The watchdog, cancel()
 * and the failed checks also end in finish(), which takes m_completion away; the other handlers
 * read an empty m_completion as "already over". The folder given to download() must exist, since
 * only the file is created there; prepareDirectory() makes such a folder.
 */
#include "update/UpdateDownloader.h"

#include "update/UpdateChecker.h"
#include "update/UpdateError.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

class DownloadTexts {
    // Gives this plain class a tr() with its own translation context, without being a QObject.
    Q_DECLARE_TR_FUNCTIONS(DownloadTexts)
public:
    static QString cannotWrite() { return tr("无法写入下载的文件"); }
    // Rounds up, so a limit of 0.25 seconds is shown as 1 and not as 0.
    static QString silent(double seconds) { return tr("连续 %n 秒没有收到数据", nullptr, int(std::ceil(seconds))); }
    static QString tooSlow(double seconds) { return tr("%n 秒内没有下载完", nullptr, int(std::ceil(seconds))); }
    static QString insecure() { return tr("下载地址没有使用 HTTPS"); }
    static QString cannotPrepare(const QString& path) { return tr("无法准备下载文件夹 %1").arg(path); }
    static QString tooLarge(int64_t limit) { return tr("安装包超过了 %1 字节的上限").arg(limit); }
};

// The bound of a package whose release announced no size: far above any real one.
constexpr int64_t unannouncedMaximum = int64_t(256) << 20;

// The owner's execute bit is what allows entering the folder; group and others get nothing.
constexpr QFile::Permissions privateFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// Removes path and everything under it without following symbolic links out of it.
bool removeTree(const QString& path) {
    const QFileInfo info(path);
    // The link test comes first because exists() follows links and would call a dangling one
    // missing. QFile::remove() deletes the link itself and leaves its target alone.
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        return QFile::remove(path);
    if (!info.exists())
        return true;
    return QDir(path).removeRecursively();
}

} // namespace

UpdateDownloader::UpdateDownloader(QString appVersion, double idleTimeout, double totalTimeout, QObject* parent)
    : QObject(parent), m_appVersion(std::move(appVersion)), m_idleTimeout(idleTimeout), m_totalTimeout(totalTimeout) {}

UpdateDownloader::~UpdateDownloader() {
    // A download dropped half-way leaves no partial package; the caller is gone, so no completion.
    m_completion = nullptr;
    // Members are destroyed before the QObject base drops its connections, so a late signal from
    // the reply would otherwise run a handler on members already gone.
    if (m_reply)
        m_reply->disconnect(this);
    // An open file means an unfinished body. A complete package was closed by the finished handler
    // and therefore stays on disk.
    if (m_file.isOpen()) {
        m_file.close();
        QFile::remove(m_destination);
    }
}

QString UpdateDownloader::updatesDirectory(const QString& bundleIdentifier, const QString& cachesDirectory) {
    const QString caches = cachesDirectory.isEmpty()
                               ? QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
                               : cachesDirectory;
    return QDir(caches).filePath(bundleIdentifier + QStringLiteral("/Updates"));
}

// The old contents go first, even when the version is then refused as a folder name.
QString UpdateDownloader::prepareDirectory(const QString& bundleIdentifier, const QString& version,
                                           const QString& cachesDirectory) {
    const QString updates = updatesDirectory(bundleIdentifier, cachesDirectory);
    if (!removeTree(updates))
        throw UpdateError::fileOperation(DownloadTexts::cannotPrepare(updates));
    QString name = version;
    // Keeps the version a single path component: "1/2" becomes "1_2" instead of a folder inside a
    // folder.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    // An empty name or "." would mean the updates directory itself, and ".." its parent.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        throw UpdateError::fileOperation(DownloadTexts::cannotPrepare(updates));
    const QString folder = QDir(updates).filePath(name);
    if (!QDir().mkpath(folder) || !QFile::setPermissions(folder, privateFolder) ||
        !QFile::setPermissions(updates, privateFolder))
        throw UpdateError::fileOperation(DownloadTexts::cannotPrepare(folder));
    return folder;
}

void UpdateDownloader::clearCache(const QString& bundleIdentifier, const QString& cachesDirectory) {
    // The result is dropped on purpose of the contract: leftovers that cannot be removed are not
    // reported.
    removeTree(updatesDirectory(bundleIdentifier, cachesDirectory));
}

void UpdateDownloader::download(const UpdatePackage& package, const QString& directory, Progress progress,
                                Completion completion) {
    // Stored before the first check, because finish() does nothing without a completion. The
    // destination is set early too, so even a refused start removes a "package.zip" already lying
    // there.
    m_completion = std::move(completion);
    m_progress = std::move(progress);
    m_destination = QDir(directory).filePath(QStringLiteral("package.zip"));
    m_announced = package.size;
    // A cancel() before the start had no completion to call; the flag it left is answered here.
    if (m_cancelled) {
        finish({}, std::make_exception_ptr(UpdateCancelled()));
        return;
    }
    if (!UpdateChecker::isAcceptableAddress(package.url)) {
        finish({}, std::make_exception_ptr(UpdateError::download(DownloadTexts::insecure())));
        return;
    }
    m_started.start();
    // The same instant, so silence from the start is never measured as shorter than the whole download.
    m_lastActivity = m_started;

    m_manager = std::make_unique<QNetworkAccessManager>();
    // Under this policy a redirect waits until redirectAllowed is emitted, which the redirected
    // handler below does only for an acceptable target.
    m_manager->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    m_watchdog = new QTimer(this);
    m_watchdog->setTimerType(Qt::PreciseTimer);
    // A fifth of the shorter limit, but at least 50 ms. Limits of 60 and 600 seconds give a tick
    // every 12 seconds, so silence is noticed up to about one tick late; a limit of 0.1 would give
    // 20 ms and is raised to 50.
    m_watchdog->setInterval(int(std::max(std::min(m_totalTimeout, m_idleTimeout) / 5, 0.05) * 1000));
    connect(m_watchdog, &QTimer::timeout, this, &UpdateDownloader::checkTimeouts);

    QNetworkRequest request(package.url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Corvane/%1").arg(m_appVersion));
    request.setRawHeader("Accept-Language", "en");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::redirected, this, [this](const QUrl& target) {
        if (UpdateChecker::isAcceptableAddress(target))
            emit m_reply->redirectAllowed();
        else
            finish({}, std::make_exception_ptr(UpdateError::download(DownloadTexts::insecure())));
    });
    connect(m_reply, &QNetworkReply::readyRead, this, &UpdateDownloader::receive);
    connect(m_reply, &QNetworkReply::finished, this, [this] {
        if (!m_completion)
            return;
        // Each step below can end the download through finish(), hence the repeated tests of
        // m_completion.
        const QNetworkReply::NetworkError error = m_reply->error();
        if (error == QNetworkReply::NoError)
            receive();
        if (!m_completion)
            return;
        // Still unanswered here only if the transfer failed before any data was handled. A 404
        // without a body is then reported as "HTTP 404" instead of Qt's error text.
        if (!m_responded)
            respond();
        if (!m_completion)
            return;
        // finish() closes the file only on failure, so success has to close it here.
        if (m_file.isOpen())
            m_file.close();
        if (error != QNetworkReply::NoError)
            finish({}, std::make_exception_ptr(UpdateError::download(m_reply->errorString())));
        else
            finish(m_destination, nullptr);
    });
    m_watchdog->start();
}

// Once finish() has queued a result, a later cancel only sets the flag; the queued result is still
// delivered.
void UpdateDownloader::cancel() {
    m_cancelled = true;
    finish({}, std::make_exception_ptr(UpdateCancelled()));
}

// Runs once, at the first data or at the end of the reply. When it refuses the answer the file
// stays closed, and receive() stops on that.
void UpdateDownloader::respond() {
    m_responded = true;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Only 200 is accepted, so other success codes such as 204 or 206 fail as well.
    if (!status.isValid() || status.toInt() != 200) {
        const int code = status.isValid() ? status.toInt() : 0;
        // A transfer that broke before any answer is reported with its own reason.
        if (code == 0 && m_reply->isFinished() && m_reply->error() != QNetworkReply::NoError)
            return;
        finish({}, std::make_exception_ptr(UpdateError::download(QStringLiteral("HTTP %1").arg(code))));
        return;
    }
    // A missing or zero length leaves m_expected empty, and progress then reports no total.
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() >= 1)
        m_expected = length.toLongLong();
    // More than the release announced is not the package: never write it.
    if (m_expected && *m_expected > m_announced.value_or(unannouncedMaximum)) {
        tooLarge(*m_expected);
        return;
    }
    // A new file, never through something already lying at the path.
    QFile::remove(m_destination);
    m_file.setFileName(m_destination);
    // NewOnly makes the open fail if something still lies at the path. The permissions are given
    // at creation, so the file is never wider than its owner.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner)) {
        finish({}, std::make_exception_ptr(UpdateError::download(DownloadTexts::cannotWrite())));
        return;
    }
    m_received = 0;
}

void UpdateDownloader::receive() {
    if (!m_completion)
        return;
    if (!m_responded)
        respond();
    if (!m_file.isOpen())
        return;
    const QByteArray chunk = m_reply->readAll();
    // The finished handler calls this once more when everything may already be read. An empty read
    // must not restart the idle clock.
    if (chunk.isEmpty())
        return;
    // Checked before writing, so the file cannot pass the limit. With 1000 bytes announced and 900
    // received, a chunk of 100 is kept and one of 101 ends the download.
    if (m_received + chunk.size() > m_announced.value_or(unannouncedMaximum)) {
        tooLarge(m_received + chunk.size());
        return;
    }
    if (m_file.write(chunk) != chunk.size()) {
        finish({}, std::make_exception_ptr(UpdateError::download(m_file.errorString())));
        return;
    }
    m_received += chunk.size();
    m_lastActivity.start();
    if (m_progress)
        m_progress(m_received, m_expected);
}

// The size is the declared length or the count including the refused chunk, not what is on disk.
void UpdateDownloader::tooLarge(int64_t size) {
    if (m_announced)
        finish({}, std::make_exception_ptr(UpdateError::sizeMismatch(*m_announced, size)));
    else
        finish({}, std::make_exception_ptr(UpdateError::download(DownloadTexts::tooLarge(unannouncedMaximum))));
}

void UpdateDownloader::checkTimeouts() {
    // Only body data restarts this clock, not headers or redirects. With limits of 60 and 600, a
    // chunk every 50 seconds passes the idle test and is stopped by the total one.
    const double idle = double(m_lastActivity.elapsed()) / 1000;
    const double total = double(m_started.elapsed()) / 1000;
    // Silence is reported first: it says more about what went wrong.
    if (idle > m_idleTimeout)
        finish({}, std::make_exception_ptr(UpdateError::download(DownloadTexts::silent(m_idleTimeout))));
    else if (total > m_totalTimeout)
        finish({}, std::make_exception_ptr(UpdateError::download(DownloadTexts::tooSlow(m_totalTimeout))));
}

void UpdateDownloader::finish(QString path, std::exception_ptr error) {
    if (error) {
        // Rethrowing is how the type behind an exception_ptr is found.
        try {
            std::rethrow_exception(error);
        } catch (const UpdateCancelled&) {
            m_cancelled = true;
        } catch (...) {
        }
    }
    if (!m_completion)
        return;
    // A moved-from std::function has an unspecified state, so it is also set to null for the tests
    // elsewhere. The first outcome wins.
    Completion completion = std::move(m_completion);
    m_completion = nullptr;
    if (m_watchdog)
        m_watchdog->stop();
    if (m_reply) {
        // abort() emits finished, so the handlers are disconnected first. Deletion is deferred
        // because this may be running inside one of the reply's own signals.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    if (error) {
        if (m_file.isOpen())
            m_file.close();
        if (!m_destination.isEmpty())
            QFile::remove(m_destination);
    }
    // Callers may delete the downloader in the completion; never call it from inside download().
    QTimer::singleShot(
        0, this, [completion = std::move(completion), path = std::move(path), error] { completion(path, error); });
}

} // namespace corvane
