#include "desktop/WaylandCodeTyper.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <wayland-client.h>

#include <algorithm>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>

// From the code wayland-scanner generates out of the protocol descriptions in protocols/.
extern "C" {
extern const struct wl_interface zwp_virtual_keyboard_manager_v1_interface;
extern const struct wl_interface zwp_virtual_keyboard_v1_interface;
extern const struct wl_interface org_kde_kwin_fake_input_interface;
}

namespace corvane {

namespace {

enum ManagerRequest : uint32_t { createVirtualKeyboard = 0 };
enum KeyboardRequest : uint32_t { keymap = 0, key = 1, modifiers = 2, destroyKeyboard = 3 };
enum FakeInputRequest : uint32_t { authenticate = 0, keyboardKey = 10 };
// The fake input version that has keyboard_key.
constexpr uint32_t fakeInputKeysVersion = 4;

constexpr uint32_t keymapFormatXkbV1 = 1;
constexpr uint32_t released = 0;
constexpr uint32_t pressed = 1;

// The Linux key codes of the digit row, indexed by digit: KEY_0 is 11, KEY_1 to KEY_9 are 2 to 10.
constexpr uint32_t digitKeyCode(int digit) {
    return digit == 0 ? 11 : uint32_t(digit) + 1;
}

// The virtual keyboard's keymap: the digit-row keys (XKB key codes are Linux codes plus 8) with the digits on them and
// nothing else, so that the digits come out whatever layout the user has.
QByteArray digitKeymap() {
    QByteArray keycodes;
    QByteArray symbols;
    for (int digit = 0; digit <= 9; ++digit) {
        const QByteArray name = "<D" + QByteArray::number(digit) + '>';
        keycodes += "    " + name + " = " + QByteArray::number(digitKeyCode(digit) + 8) + ";\n";
        symbols += "    key " + name + " { [ " + QByteArray::number(digit) + " ] };\n";
    }
    return "xkb_keymap {\n"
           "xkb_keycodes \"corvane\" {\n    minimum = 8;\n    maximum = 255;\n" +
           keycodes +
           "};\n"
           "xkb_types \"corvane\" { include \"complete\" };\n"
           "xkb_compatibility \"corvane\" { include \"complete\" };\n"
           "xkb_symbols \"corvane\" {\n" +
           symbols + "};\n};\n";
}

// Both pass the keymap with its closing zero in a file of its own.
std::optional<int> keymapFile(const QByteArray& keymap) {
    const int fd = ::memfd_create("corvane-keymap", MFD_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const qsizetype size = keymap.size() + 1;
    if (::write(fd, keymap.constData(), size_t(size)) != ssize_t(size)) {
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

// The keys a user may still hold from the chord that asked for the fill: Ctrl, Shift, Alt and Super, left and right.
constexpr uint32_t modifierKeyCodes[] = {29, 97, 42, 54, 56, 100, 125, 126};

} // namespace

struct WaylandCodeTyper::Connection {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    std::optional<uint32_t> seatName;
    std::optional<uint32_t> virtualKeyboardName;
    std::optional<std::pair<uint32_t, uint32_t>> fakeInputNameAndVersion;
    wl_proxy* seat = nullptr;
    wl_proxy* manager = nullptr;
    wl_proxy* keyboard = nullptr;
    wl_proxy* fakeInput = nullptr;
    QElapsedTimer clock;

    ~Connection() {
        if (keyboard)
            wl_proxy_marshal_flags(keyboard, destroyKeyboard, nullptr, wl_proxy_get_version(keyboard),
                                   WL_MARSHAL_FLAG_DESTROY);
        for (wl_proxy* proxy : {manager, fakeInput, seat}) {
            if (proxy)
                wl_proxy_destroy(proxy);
        }
        if (registry)
            wl_registry_destroy(registry);
        if (display) {
            wl_display_roundtrip(display);
            wl_display_disconnect(display);
        }
    }

    // Connects and learns the globals; nothing when no compositor answers.
    static std::unique_ptr<Connection> connect() {
        auto connection = std::make_unique<Connection>();
        connection->display = wl_display_connect(nullptr);
        if (!connection->display)
            return nullptr;
        connection->registry = wl_display_get_registry(connection->display);
        wl_registry_add_listener(connection->registry, &registryListener, connection.get());
        if (wl_display_roundtrip(connection->display) < 0)
            return nullptr;
        return connection;
    }

    static void global(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
        auto* self = static_cast<Connection*>(data);
        const QByteArray type(interface);
        if (type == wl_seat_interface.name && !self->seatName)
            self->seatName = name;
        else if (type == zwp_virtual_keyboard_manager_v1_interface.name)
            self->virtualKeyboardName = name;
        else if (type == org_kde_kwin_fake_input_interface.name)
            self->fakeInputNameAndVersion = {name, version};
    }
    static void globalRemove(void*, wl_registry*, uint32_t) {}
    static constexpr wl_registry_listener registryListener{global, globalRemove};

    bool makeVirtualKeyboard() {
        seat = static_cast<wl_proxy*>(wl_registry_bind(registry, *seatName, &wl_seat_interface, 1));
        manager = static_cast<wl_proxy*>(
            wl_registry_bind(registry, *virtualKeyboardName, &zwp_virtual_keyboard_manager_v1_interface, 1));
        keyboard = wl_proxy_marshal_flags(manager, createVirtualKeyboard, &zwp_virtual_keyboard_v1_interface, 1, 0,
                                          seat, nullptr);
        const QByteArray digits = digitKeymap();
        const std::optional<int> fd = keymapFile(digits);
        if (!fd)
            return false;
        wl_proxy_marshal_flags(keyboard, keymap, nullptr, 1, 0, keymapFormatXkbV1, *fd, uint32_t(digits.size() + 1));
        ::close(*fd);
        wl_proxy_marshal_flags(keyboard, modifiers, nullptr, 1, 0, 0u, 0u, 0u, 0u);
        return wl_display_roundtrip(display) >= 0;
    }

    bool bindFakeInput() {
        const auto [name, version] = *fakeInputNameAndVersion;
        if (version < fakeInputKeysVersion)
            return false;
        fakeInput = static_cast<wl_proxy*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, fakeInputKeysVersion));
        // KWin ignores the input of a client that has not said who it is.
        wl_proxy_marshal_flags(fakeInput, authenticate, nullptr, fakeInputKeysVersion, 0, "Corvane", "填入验证码");
        return wl_display_roundtrip(display) >= 0;
    }

    void press(uint32_t code, uint32_t state) {
        if (keyboard)
            wl_proxy_marshal_flags(keyboard, key, nullptr, 1, 0, uint32_t(clock.elapsed()), code, state);
        else
            wl_proxy_marshal_flags(fakeInput, keyboardKey, nullptr, fakeInputKeysVersion, 0, code, state);
    }
};

std::unique_ptr<WaylandCodeTyper> WaylandCodeTyper::open() {
    // KWin offers fake input to a program a desktop entry names, by the executable it reads from /proc/PID/exe.
    std::unique_ptr<Connection> connection = Connection::connect();
    if (!connection)
        return nullptr;
    connection->clock.start();
    if (connection->virtualKeyboardName && connection->seatName) {
        if (!connection->makeVirtualKeyboard())
            return nullptr;
    } else if (!connection->fakeInputNameAndVersion || !connection->bindFakeInput()) {
        return nullptr;
    }
    return std::unique_ptr<WaylandCodeTyper>(new WaylandCodeTyper(std::move(connection)));
}

WaylandCodeTyper::WaylandCodeTyper(std::unique_ptr<Connection> connection) : m_connection(std::move(connection)) {}

WaylandCodeTyper::~WaylandCodeTyper() = default;

WaylandCodeTyper::Method WaylandCodeTyper::method() const {
    return m_connection->keyboard ? Method::virtualKeyboard : Method::fakeInput;
}

bool WaylandCodeTyper::type(const QString& digits) {
    if (digits.isEmpty() || !std::all_of(digits.cbegin(), digits.cend(),
                                         [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
        return false;
    Connection& c = *m_connection;
    // Fake input joins the keyboard the user holds the chord on, so a held modifier would turn the digits into
    // shortcuts (the chord itself among them). No client can read which keys are down on Wayland; letting go of the
    // modifiers first, as xdotool's --clearmodifiers does, is harmless when none is held: the compositor passes on
    // no release of a key that is not down. A virtual keyboard has modifiers of its own, all released.
    if (!c.keyboard) {
        for (const uint32_t modifier : modifierKeyCodes)
            c.press(modifier, released);
    }
    for (const QChar digit : digits) {
        const uint32_t code = digitKeyCode(digit.unicode() - '0');
        c.press(code, pressed);
        c.press(code, released);
    }
    // Answered once the compositor has taken every key.
    return wl_display_roundtrip(c.display) >= 0;
}

} // namespace corvane
