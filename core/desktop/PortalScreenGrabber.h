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
