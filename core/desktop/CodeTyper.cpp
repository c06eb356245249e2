#include "desktop/CodeTyper.h"

#include "desktop/WaylandCodeTyper.h"

namespace corvane {

std::unique_ptr<CodeTyper> desktopCodeTyper() {
    // Only the session's own compositor: a client library would otherwise try a default socket name.
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return nullptr;
    return WaylandCodeTyper::open();
}

} // namespace corvane
