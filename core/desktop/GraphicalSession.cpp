/*
 * Looks for a display through the environment, and through a trial X connection where only DISPLAY
 * is set, and can steer Qt to XWayland by setting QT_QPA_PLATFORM.
 */
#include "desktop/GraphicalSession.h"

#include "desktop/WaylandPasteboard.h"

#include <QtGlobal>

#include <xcb/xcb.h>

namespace corvane::GraphicalSession {

bool isReachable() {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        return true;
    if (!qEnvironmentVariableIsSet("DISPLAY"))
        return false;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    // xcb_connect returns an object even when it fails, never null, so it is released on both
    // outcomes, after the error has been read.
    xcb_disconnect(connection);
    return reachable;
}

void preferXWaylandWithoutDataControl() {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || !qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
        !qEnvironmentVariableIsSet("DISPLAY"))
        return;
    if (WaylandPasteboard::offeredProtocol() == WaylandPasteboard::Protocol::none)
        qputenv("QT_QPA_PLATFORM", "xcb");
}

} // namespace corvane::GraphicalSession
