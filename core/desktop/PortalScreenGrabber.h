#pragma once

#include "desktop/ScreenGrabber.h"

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

#include <chrono>
#include <optional>

namespace corvane {

// Receives a portal request's one Response signal.
class PortalResponse : public QObject {
    Q_OBJECT
public:
    std::optional<uint> code;
    QVariantMap results;

public slots:
    void response(uint responseCode, const QVariantMap& responseResults);

signals:
    void answered();
};

// What a portal request answered: its response code (0 success, 1 cancelled, 2 other), and its results. No code
// when no answer came in time, or the answer could not be listened for.
struct PortalAnswer {
    std::optional<uint> code;
    QVariantMap results;
};

// Asks a desktop portal through its request convention: calls method of interface with arguments followed by
// options (a handle_token added), and waits, with the event loop running, for the request's one Response. Nothing
// when the call itself fails (no portal, or none with that method).
std::optional<PortalAnswer> askPortal(QDBusConnection& bus, const QString& interface, const QString& method,
                                      QVariantList arguments, QVariantMap options,
                                      std::chrono::milliseconds callTimeout, std::chrono::milliseconds answerTimeout);

// A screenshot from the desktop's org.freedesktop.portal.Screenshot. The portal hands the picture
// over as a file; it is read and deleted at once, so no copy stays on disk. Only a file that can be
// the portal's is deleted: a picture of ours, not a link, in the temporary or the pictures folder.
class PortalScreenGrabber : public ScreenGrabber {
public:
    // The desktop may first ask the user, so the answer can take a while.
    explicit PortalScreenGrabber(QDBusConnection bus = QDBusConnection::sessionBus(),
                                 std::chrono::milliseconds timeout = std::chrono::minutes(2));

    QList<QImage> grabScreens() override;

private:
    QDBusConnection m_bus;
    std::chrono::milliseconds m_timeout;
};

} // namespace corvane
