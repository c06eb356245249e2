/*
 * Picks the clipboard backend at run time: Wayland data control where it opens, Qt's otherwise.
 */
#include "desktop/Pasteboard.h"
#include "desktop/QtPasteboard.h"
#include "desktop/WaylandPasteboard.h"

#include <QGuiApplication>

namespace corvane {

std::unique_ptr<Pasteboard> systemPasteboard() {
    if (QGuiApplication::platformName() == QLatin1String("wayland")) {
        // Null without a reachable compositor, a seat or a data-control protocol; control then
        // falls through to Qt.
        if (std::unique_ptr<WaylandPasteboard> wayland = WaylandPasteboard::open())
            return wayland;
    }
    return std::make_unique<QtPasteboard>();
}

} // namespace corvane
