#include "desktop/ScreenGrabber.h"

#include "desktop/PortalScreenGrabber.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace corvane {

QString ScreenGrabError::description() const {
    switch (m_kind) {
    case Kind::noScreenshotPortal:
        return tr("这个桌面没有提供截图服务（org.freedesktop.portal.Screenshot），Corvane 无法读取屏幕。请安装并启动"
                  "与桌面相配的 xdg-desktop-portal，或者把二维码存成图片后从图片识别。");
    case Kind::cancelled:
        return tr("截图被取消或没有得到允许。");
    case Kind::failed:
        return tr("无法读取屏幕内容。");
    }
    return {};
}

QList<QImage> X11ScreenGrabber::grabScreens() {
    // Qt lists every monitor of every X screen; window 0 is the screen's part of its root window.
    QList<QImage> images;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QPixmap pixmap = screen->grabWindow(0);
        if (!pixmap.isNull())
            images.append(pixmap.toImage());
    }
    if (images.isEmpty())
        throw ScreenGrabError::failed();
    return images;
}

std::unique_ptr<ScreenGrabber> systemScreenGrabber() {
    // Under a Wayland compositor an X11 client sees only the other X11 clients' windows.
    if (QGuiApplication::platformName() == QLatin1String("xcb") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return std::make_unique<X11ScreenGrabber>();
    return std::make_unique<PortalScreenGrabber>();
}

} // namespace corvane
