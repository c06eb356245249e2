#include "desktop/PortalScreenGrabber.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString screenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// A screenshot of a few screens is a few tens of megabytes at most; more is not a picture we asked for.
constexpr qint64 maxPictureBytes = qint64(512) << 20;

// Waits for one call's reply while the event loop runs, so an answer that needs this thread can come.
QDBusMessage callAndWait(QDBusConnection& bus, const QDBusMessage& message, std::chrono::milliseconds timeout) {
    QDBusPendingCallWatcher watcher(bus.asyncCall(message, int(timeout.count())));
    if (!watcher.isFinished()) {
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return watcher.reply();
}

// Whether the folder of path is, or is inside, one where portals save screenshots: the temporary folder or the
// pictures folder.
bool inScreenshotFolder(const QString& path) {
    const QString folder = QFileInfo(path).absoluteDir().canonicalPath();
    if (folder.isEmpty())
        return false;
    for (const QString& root : {QDir::tempPath(), QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)}) {
        const QString canonical = QDir(root).canonicalPath();
        if (!canonical.isEmpty() && (folder == canonical || folder.startsWith(canonical + QLatin1Char('/'))))
            return true;
    }
    return false;
}

// The picture the portal saved for us, read from the file the answer names; a null image when that is no picture.
// The answer comes from whoever holds the portal's name, so the file goes afterwards only when it can be the
// portal's: a regular file of ours, not a link, in a folder where portals save screenshots, and a picture.
QImage takePicture(const QUrl& uri) {
    if (!uri.isLocalFile() || uri.hasQuery() || uri.hasFragment())
        return {};
    const QByteArray path = QFile::encodeName(uri.toLocalFile());
    // Not blocking: the name may be a pipe that nobody writes.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat opened {};
    QFile file;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size > maxPictureBytes ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    const QImage image = QImage::fromData(file.read(maxPictureBytes));
    file.close();
    if (image.isNull() || opened.st_uid != ::geteuid() || !inScreenshotFolder(uri.toLocalFile()))
        return image;
    // The name still leads to the file read, not to one put in its place meanwhile.
    struct stat named {};
    if (::lstat(path.constData(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
        ::unlink(path.constData());
    return image;
}

} // namespace

void PortalResponse::response(uint responseCode, const QVariantMap& responseResults) {
    if (code)
        return;
    code = responseCode;
    results = responseResults;
    emit answered();
}

std::optional<PortalAnswer> askPortal(QDBusConnection& bus, const QString& interface, const QString& method,
                                      QVariantList arguments, QVariantMap options,
                                      std::chrono::milliseconds callTimeout, std::chrono::milliseconds answerTimeout) {
    // Listen on the request's path before asking, so a quick answer is not missed; the path is
    // made from our bus name and a token of our choice. Only the portal's own signals count.
    const QString token = QStringLiteral("corvane%1").arg(QRandomGenerator::system()->generate());
    options.insert(QStringLiteral("handle_token"), token);
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    QString requestPath = portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    PortalResponse response;
    const auto listen = [&](const QString& path) {
        return bus.connect(portalService, path, requestInterface, QStringLiteral("Response"), &response,
                           SLOT(response(uint, QVariantMap)));
    };
    const auto disconnect = [&](const QString& path) {
        bus.disconnect(portalService, path, requestInterface, QStringLiteral("Response"), &response,
                       SLOT(response(uint, QVariantMap)));
    };
    if (!listen(requestPath))
        return PortalAnswer{};

    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, interface, method);
    arguments.append(options);
    call.setArguments(arguments);
    const QDBusMessage reply = callAndWait(bus, call, callTimeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        disconnect(requestPath);
        return std::nullopt;
    }
    // Portals older than the token convention choose the path themselves.
    const QString handle = qdbus_cast<QDBusObjectPath>(reply.arguments().first()).path();
    if (!handle.isEmpty() && handle != requestPath && !response.code) {
        disconnect(requestPath);
        requestPath = handle;
        listen(requestPath);
    }

    if (!response.code) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&response, &PortalResponse::answered, &loop, &QEventLoop::quit);
        timer.start(answerTimeout);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    disconnect(requestPath);
    return PortalAnswer{response.code, response.results};
}

PortalScreenGrabber::PortalScreenGrabber(QDBusConnection bus, std::chrono::milliseconds timeout)
    : m_bus(std::move(bus)), m_timeout(timeout) {}

QList<QImage> PortalScreenGrabber::grabScreens() {
    if (!m_bus.isConnected())
        throw ScreenGrabError::noScreenshotPortal();
    // No portal, or one without screenshots, answers this with an error.
    QDBusMessage version = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    version << screenshotInterface << QStringLiteral("version");
    if (callAndWait(m_bus, version, std::chrono::seconds(10)).type() != QDBusMessage::ReplyMessage)
        throw ScreenGrabError::noScreenshotPortal();

    const std::optional<PortalAnswer> answer =
        askPortal(m_bus, screenshotInterface, QStringLiteral("Screenshot"), {QString()},
                  {{QStringLiteral("interactive"), false}}, std::chrono::seconds(30), m_timeout);
    if (!answer)
        throw ScreenGrabError::noScreenshotPortal();
    if (!answer->code)
        throw ScreenGrabError::failed();
    if (*answer->code == 1)
        throw ScreenGrabError::cancelled();
    if (*answer->code != 0)
        throw ScreenGrabError::failed();

    const QImage image = takePicture(QUrl(answer->results.value(QStringLiteral("uri")).toString()));
    if (image.isNull())
        throw ScreenGrabError::failed();
    return {image};
}

} // namespace corvane
