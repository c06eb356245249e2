#pragma once

namespace corvane::GraphicalSession {

// Whether the tray application can reach a display: Qt aborts when it cannot, so the caller says why instead. A
// platform the user chose, or a Wayland display, counts as reachable; an X display only when it answers.
bool isReachable();

// A Wayland compositor without data control (GNOME) lets a tray program copy nothing: its clicks happen in the
// panel, not in a window of ours. Chooses XWayland there, where copying needs no input event, unless the user
// chose a platform. Before the application object exists.
void preferXWaylandWithoutDataControl();

} // namespace corvane::GraphicalSession
