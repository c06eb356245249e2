#include "desktop/GlobalKeys.h"

#include "desktop/X11GlobalKeys.h"

namespace corvane {

namespace {

// A desktop that lets no program take keys for itself (Wayland): every digit fails and nothing can be typed.
class UnavailableGlobalKeys : public GlobalKeys {
public:
    QList<int> grab(HotkeyModifiers, Pressed) override { return {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}; }
    void ungrab() override {}
    bool canType() const override { return false; }
    bool keysHeld(int) const override { return false; }
    bool digitHeld(int) const override { return false; }
    void typePaste() override {}
};

} // namespace

std::unique_ptr<GlobalKeys> desktopGlobalKeys() {
    if (xcb_connection_t* connection = X11GlobalKeys::applicationConnection())
        return std::make_unique<X11GlobalKeys>(connection);
    return std::make_unique<UnavailableGlobalKeys>();
}

} // namespace corvane
