#pragma once

#include "desktop/CodeTyper.h"

#include <memory>

namespace corvane {

// Types through the Wayland compositor of the session (WAYLAND_DISPLAY), on a connection of its own: a virtual
// keyboard with a keymap holding just the digits where the compositor offers zwp_virtual_keyboard_manager_v1
// (wlroots), else KWin's org_kde_kwin_fake_input, which KWin offers only to programs an installed desktop entry
// names. Main thread only.
class WaylandCodeTyper : public CodeTyper {
public:
    enum class Method { virtualKeyboard, fakeInput };

    // The typer of the session's compositor; nothing when there is none or it offers neither protocol.
    static std::unique_ptr<WaylandCodeTyper> open();

    ~WaylandCodeTyper() override;
    WaylandCodeTyper(const WaylandCodeTyper&) = delete;
    WaylandCodeTyper& operator=(const WaylandCodeTyper&) = delete;

    Method method() const;
    bool type(const QString& digits) override;

    struct Connection;

private:
    explicit WaylandCodeTyper(std::unique_ptr<Connection> connection);

    std::unique_ptr<Connection> m_connection;
};

} // namespace corvane
