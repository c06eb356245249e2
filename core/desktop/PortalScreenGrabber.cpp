#include "desktop/PortalScreenGrabber.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>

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

} // namespace

void PortalResponse::response(uint responseCode, const QVariantMap& responseResults) {
    if (code)
        return;
    code = responseCode;
    results = responseResults;
    emit answered();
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

    // Listen on the request's path before asking, so a quick answer is not missed; the path is
    // made from our bus name and a token of our choice. Only the portal's own signals count.
    const QString token = QStringLiteral("corvane%1").arg(QRandomGenerator::system()->generate());
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    QString requestPath = portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    PortalResponse response;
    const auto listen = [&](const QString& path) {
        return m_bus.connect(portalService, path, requestInterface, QStringLiteral("Response"), &response,
                             SLOT(response(uint, QVariantMap)));
    };
    if (!listen(requestPath))
        throw ScreenGrabError::failed();

    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, screenshotInterface, QStringLiteral("Screenshot"));
    call << QString() << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("interactive"), false}};
    const QDBusMessage reply = callAndWait(m_bus, call, std::chrono::seconds(30));
    const auto disconnect = [&](const QString& path) {
        m_bus.disconnect(portalService, path, requestInterface, QStringLiteral("Response"), &response,
                         SLOT(response(uint, QVariantMap)));
    };
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        disconnect(requestPath);
        throw ScreenGrabError::noScreenshotPortal();
    }
    // Portals older than the token convention choose the path themselves.
    const QString handle = qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
    if (!handle.isEmpty() && handle != requestPath) {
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
        timer.start(m_timeout);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    disconnect(requestPath);
    if (!response.code)
        throw ScreenGrabError::failed();
    if (*response.code == 1)
        throw ScreenGrabError::cancelled();
    if (*response.code != 0)
        throw ScreenGrabError::failed();

    const QUrl uri(response.results.value(QStringLiteral("uri")).toString());
    if (!uri.isLocalFile())
        throw ScreenGrabError::failed();
    QFile file(uri.toLocalFile());
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly) && file.size() <= maxPictureBytes)
        bytes = file.readAll();
    file.close();
    // The portal saved the picture for us alone; it goes now, read or not.
    file.remove();
    const QImage image = QImage::fromData(bytes);
    if (image.isNull())
        throw ScreenGrabError::failed();
    return {image};
}

} // namespace corvane
