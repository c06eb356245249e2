#pragma once

#include "Error.h"

#include <QCoreApplication>
#include <QImage>
#include <QList>

#include <memory>

namespace corvane {

class ScreenGrabError : public Error {
    Q_DECLARE_TR_FUNCTIONS(ScreenGrabError)
public:
    enum class Kind { noScreenshotPortal, cancelled, failed };

    static ScreenGrabError noScreenshotPortal() { return ScreenGrabError(Kind::noScreenshotPortal); }
    static ScreenGrabError cancelled() { return ScreenGrabError(Kind::cancelled); }
    static ScreenGrabError failed() { return ScreenGrabError(Kind::failed); }

    Kind kind() const { return m_kind; }
    QString description() const override;

private:
    explicit ScreenGrabError(Kind kind) : m_kind(kind) {}
    Kind m_kind;
};

// Pictures of what the screens show, held in memory only. Main thread only.
class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;
    // One image a screen. Throws ScreenGrabError.
    virtual QList<QImage> grabScreens() = 0;
};

// X11: every screen the display has, each monitor on its own, through the application's connection.
class X11ScreenGrabber : public ScreenGrabber {
public:
    QList<QImage> grabScreens() override;
};

// The grabber for the platform the application runs on: X11 on xcb outside a Wayland session, the
// desktop's screenshot portal elsewhere (Wayland compositors let no client read the screen directly).
std::unique_ptr<ScreenGrabber> systemScreenGrabber();

} // namespace corvane
