#include "desktop/X11GlobalKeys.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

namespace corvane {

namespace {

// Keysyms of the core protocol; those of the digits are their ASCII codes.
constexpr xcb_keysym_t keysymOfZero = 0x30;
constexpr xcb_keysym_t keysymNumLock = 0xff7f;
constexpr xcb_keysym_t keysymControlLeft = 0xffe3;
constexpr xcb_keysym_t keysymV = 0x76;

// Alt and Super sit on Mod1 and Mod4 in every common keymap.
constexpr uint16_t altMask = XCB_MOD_MASK_1;
constexpr uint16_t superMask = XCB_MOD_MASK_4;
// The modifiers that change a synthetic Ctrl+V.
constexpr uint16_t heldBackMask = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | altMask | superMask;

uint16_t modifierMask(HotkeyModifiers modifiers) {
    switch (modifiers) {
    case HotkeyModifiers::controlOptionCommand:
        return XCB_MOD_MASK_CONTROL | altMask | superMask;
    case HotkeyModifiers::shiftCommand:
        return XCB_MOD_MASK_SHIFT | superMask;
    case HotkeyModifiers::controlOption:
        return XCB_MOD_MASK_CONTROL | altMask;
    }
    return 0;
}

// The server's current keyboard mapping, read once and asked about keysyms.
class KeySymbols {
public:
    explicit KeySymbols(xcb_connection_t* connection) : m_symbols(xcb_key_symbols_alloc(connection)) {}
    ~KeySymbols() { xcb_key_symbols_free(m_symbols); }
    KeySymbols(const KeySymbols&) = delete;
    KeySymbols& operator=(const KeySymbols&) = delete;

    // Every key that carries the keysym at some level, or none.
    QList<xcb_keycode_t> keycodes(xcb_keysym_t keysym) const {
        QList<xcb_keycode_t> found;
        if (!m_symbols)
            return found;
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(m_symbols, keysym);
        for (xcb_keycode_t* code = codes; code && *code != XCB_NO_SYMBOL; ++code)
            found.append(*code);
        std::free(codes);
        return found;
    }

private:
    xcb_key_symbols_t* m_symbols;
};

template <typename Reply> struct FreeReply {
    void operator()(Reply* reply) const { std::free(reply); }
};
template <typename Reply> using ReplyPointer = std::unique_ptr<Reply, FreeReply<Reply>>;

// The modifier bit that Num Lock sets, or 0 when no modifier carries it.
uint16_t numLockMask(xcb_connection_t* connection, const KeySymbols& symbols) {
    const QList<xcb_keycode_t> numLockKeys = symbols.keycodes(keysymNumLock);
    if (numLockKeys.isEmpty())
        return 0;
    const ReplyPointer<xcb_get_modifier_mapping_reply_t> mapping(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    if (!mapping)
        return 0;
    const xcb_keycode_t* keys = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int perModifier = mapping->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int index = 0; index < perModifier; ++index) {
            if (numLockKeys.contains(keys[modifier * perModifier + index]))
                return static_cast<uint16_t>(1U << modifier);
        }
    }
    return 0;
}

} // namespace

xcb_connection_t* X11GlobalKeys::applicationConnection() {
    // Only on the xcb platform: the offscreen platform of tests may still reach a real display.
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

X11GlobalKeys::X11GlobalKeys(xcb_connection_t* connection) : m_connection(connection) {
    // Every screen's root window: a key press is reported on the root of the screen the pointer is on.
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection)); screens.rem; xcb_screen_next(&screens))
        m_roots.append(screens.data->root);
}

X11GlobalKeys::~X11GlobalKeys() {
    ungrab();
    if (m_filterInstalled && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

QList<int> X11GlobalKeys::grab(HotkeyModifiers modifiers, Pressed pressed) {
    ungrab();
    if (!m_filterInstalled) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_filterInstalled = true;
    }
    m_pressed = std::move(pressed);

    const KeySymbols symbols(m_connection);
    m_modifiers = modifierMask(modifiers);
    const uint16_t numLock = numLockMask(m_connection, symbols);
    m_lockModifiers = XCB_MOD_MASK_LOCK | numLock;
    // A passive grab matches the exact modifier state, so the keys are also taken with Caps Lock and Num Lock on.
    std::set<uint16_t> variants;
    for (uint16_t locks : {uint16_t{0}, uint16_t{XCB_MOD_MASK_LOCK}, numLock, uint16_t(XCB_MOD_MASK_LOCK | numLock)})
        variants.insert(m_modifiers | locks);

    struct Request {
        int digit;
        Grab grab;
        xcb_void_cookie_t cookie;
    };
    std::vector<Request> requests;
    std::set<int> failed;
    for (int digit = 0; digit <= 9; ++digit) {
        m_digitKeycodes[digit] = symbols.keycodes(keysymOfZero + digit);
        if (m_digitKeycodes[digit].isEmpty())
            failed.insert(digit);
        for (xcb_window_t root : std::as_const(m_roots)) {
            for (xcb_keycode_t keycode : std::as_const(m_digitKeycodes[digit])) {
                for (uint16_t variant : variants) {
                    // Not reported to the owner's own windows either: a press while one of ours has the focus
                    // must reach the filter, not the focused widget.
                    const xcb_void_cookie_t cookie = xcb_grab_key_checked(m_connection, 0, root, variant, keycode,
                                                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
                    requests.push_back({digit, {root, keycode, variant}, cookie});
                }
            }
        }
    }
    for (const Request& request : requests) {
        // BadAccess: another client holds this combination.
        if (xcb_generic_error_t* error = xcb_request_check(m_connection, request.cookie)) {
            failed.insert(request.digit);
            std::free(error);
        }
    }
    for (const Request& request : requests) {
        if (failed.contains(request.digit)) {
            // A digit works fully or not at all; releasing touches only our own grabs, never the other client's.
            xcb_ungrab_key(m_connection, request.grab.keycode, request.grab.root, request.grab.modifiers);
        } else {
            m_grabs.append(request.grab);
            m_digitOfKeycode.insert(request.grab.keycode, request.digit);
        }
    }
    xcb_flush(m_connection);
    return QList<int>(failed.begin(), failed.end());
}

void X11GlobalKeys::ungrab() {
    ++m_generation;
    m_pressed = nullptr;
    m_digitOfKeycode.clear();
    if (m_grabs.isEmpty())
        return;
    for (const Grab& grab : std::as_const(m_grabs))
        xcb_ungrab_key(m_connection, grab.keycode, grab.root, grab.modifiers);
    m_grabs.clear();
    xcb_flush(m_connection);
}

bool X11GlobalKeys::canType() const {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(m_connection, &xcb_test_id);
    return extension && extension->present;
}

bool X11GlobalKeys::keysHeld(int digit) const {
    if (m_roots.isEmpty())
        return false;
    const xcb_query_pointer_cookie_t pointerCookie = xcb_query_pointer(m_connection, m_roots.first());
    const xcb_query_keymap_cookie_t keymapCookie = xcb_query_keymap(m_connection);
    const ReplyPointer<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(m_connection, pointerCookie, nullptr));
    const ReplyPointer<xcb_query_keymap_reply_t> keymap(xcb_query_keymap_reply(m_connection, keymapCookie, nullptr));
    // A state that cannot be read holds nothing back: the wait is bounded anyway.
    if (pointer && (pointer->mask & heldBackMask) != 0)
        return true;
    if (keymap && digit >= 0 && digit <= 9) {
        for (xcb_keycode_t keycode : m_digitKeycodes[digit]) {
            if (keymap->keys[keycode / 8] & (1U << (keycode % 8)))
                return true;
        }
    }
    return false;
}

bool X11GlobalKeys::digitHeld(int digit) const {
    if (digit < 0 || digit > 9)
        return false;
    const ReplyPointer<xcb_query_keymap_reply_t> keymap(
        xcb_query_keymap_reply(m_connection, xcb_query_keymap(m_connection), nullptr));
    // A keymap that cannot be read counts as released: the next press then fills again, as it would anyway.
    if (!keymap)
        return false;
    for (xcb_keycode_t keycode : m_digitKeycodes[digit]) {
        if (keymap->keys[keycode / 8] & (1U << (keycode % 8)))
            return true;
    }
    return false;
}

void X11GlobalKeys::typePaste() {
    const KeySymbols symbols(m_connection);
    const QList<xcb_keycode_t> control = symbols.keycodes(keysymControlLeft);
    const QList<xcb_keycode_t> v = symbols.keycodes(keysymV);
    // A keymap without these keys cannot type the paste.
    if (control.isEmpty() || v.isEmpty())
        return;
    const auto fake = [this](uint8_t type, xcb_keycode_t keycode) {
        xcb_test_fake_input(m_connection, type, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    };
    fake(XCB_KEY_PRESS, control.first());
    fake(XCB_KEY_PRESS, v.first());
    fake(XCB_KEY_RELEASE, v.first());
    fake(XCB_KEY_RELEASE, control.first());
    xcb_flush(m_connection);
}

bool X11GlobalKeys::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (m_digitOfKeycode.isEmpty() || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & ~0x80) != XCB_KEY_PRESS)
        return false;
    const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
    const auto found = m_digitOfKeycode.constFind(press->detail);
    if (found == m_digitOfKeycode.cend() || !m_roots.contains(press->event) ||
        (press->state & 0xff & ~m_lockModifiers) != m_modifiers)
        return false;
    // Handled after this event's dispatch: filling reads the clipboard and asks the server, which is better done
    // outside Qt's event processing.
    handOnPress(&m_context, found.value(), m_generation, m_pressed);
    return true;
}

} // namespace corvane
