#pragma once

#include "desktop/ScreenGrabber.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// Reads the QR codes on every screen, with Corvane's own windows out of the way while the screens
// are grabbed. The pictures live only until their codes are read.
namespace ScreenScan {

struct Result {
    QStringList payloads; // distinct, screen by screen in detection order
    std::optional<QString> error;
};

using GrabberFactory = std::function<std::unique_ptr<ScreenGrabber>()>;

// Long enough for the window system to take our windows away and for the windows below to draw
// themselves again.
inline constexpr std::chrono::milliseconds settleTime{300};

// Hides the application's visible windows, grabs once they have gone, shows them again and then
// calls done, unless context is gone by then.
void start(QObject* context, std::function<void(Result)> done, GrabberFactory grabber = systemScreenGrabber);

} // namespace ScreenScan

} // namespace corvane
