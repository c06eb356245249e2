#include "desktop/WaylandPasteboard.h"

#include "desktop/CodeClipboard.h"

#include <QSocketNotifier>

#include <wayland-client.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

// From the code wayland-scanner generates out of the protocol descriptions in protocols/.
extern "C" {
extern const struct wl_interface ext_data_control_manager_v1_interface;
extern const struct wl_interface ext_data_control_device_v1_interface;
extern const struct wl_interface ext_data_control_source_v1_interface;
extern const struct wl_interface ext_data_control_offer_v1_interface;
extern const struct wl_interface zwlr_data_control_manager_v1_interface;
extern const struct wl_interface zwlr_data_control_device_v1_interface;
extern const struct wl_interface zwlr_data_control_source_v1_interface;
extern const struct wl_interface zwlr_data_control_offer_v1_interface;
}

namespace corvane {

namespace {

// The two protocols share every request, event and opcode; only the interfaces' names differ.
struct Interfaces {
    WaylandPasteboard::Protocol protocol;
    const wl_interface* manager;
    const wl_interface* device;
    const wl_interface* source;
    const wl_interface* offer;
};

const Interfaces extInterfaces{WaylandPasteboard::Protocol::ext, &ext_data_control_manager_v1_interface,
                               &ext_data_control_device_v1_interface, &ext_data_control_source_v1_interface,
                               &ext_data_control_offer_v1_interface};
const Interfaces wlrInterfaces{WaylandPasteboard::Protocol::wlr, &zwlr_data_control_manager_v1_interface,
                               &zwlr_data_control_device_v1_interface, &zwlr_data_control_source_v1_interface,
                               &zwlr_data_control_offer_v1_interface};

enum ManagerRequest : uint32_t { createDataSource = 0, getDataDevice = 1, destroyManager = 2 };
enum DeviceRequest : uint32_t { setSelection = 0, destroyDevice = 1 };
enum SourceRequest : uint32_t { offerType = 0, destroySource = 1 };
enum OfferRequest : uint32_t { receive = 0, destroyOffer = 1 };

struct DeviceListener {
    void (*dataOffer)(void* data, wl_proxy* device, wl_proxy* offer);
    void (*selection)(void* data, wl_proxy* device, wl_proxy* offer);
    void (*finished)(void* data, wl_proxy* device);
    void (*primarySelection)(void* data, wl_proxy* device, wl_proxy* offer);
};
struct SourceListener {
    void (*send)(void* data, wl_proxy* source, const char* type, int32_t fd);
    void (*cancelled)(void* data, wl_proxy* source);
};
struct OfferListener {
    void (*offer)(void* data, wl_proxy* offer, const char* type);
};

void destroy(wl_proxy* proxy, uint32_t opcode) {
    if (proxy)
        wl_proxy_marshal_flags(proxy, opcode, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}

// Text is offered and asked for under the names Wayland and X11 programs use, best first.
const QStringList textTypes{QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain"),
                            QStringLiteral("UTF8_STRING"), QStringLiteral("STRING"), QStringLiteral("TEXT")};

// How long a read waits for the program that holds the selection.
constexpr int readTimeoutMs = 1000;

// Writes all bytes to a reader that may have gone away: a closed pipe must not end the program with SIGPIPE.
void writeAll(int fd, const QByteArray& bytes) {
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    qsizetype written = 0;
    bool brokenPipe = false;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            brokenPipe = errno == EPIPE;
            break;
        }
        written += n;
    }
    if (brokenPipe && !sigismember(&previous, SIGPIPE)) {
        const timespec none{};
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

std::optional<QByteArray> readAll(int fd) {
    QByteArray bytes;
    char buffer[4096];
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec current{};
        clock_gettime(CLOCK_MONOTONIC, &current);
        const long elapsed = (current.tv_sec - start.tv_sec) * 1000 + (current.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= readTimeoutMs)
            return std::nullopt;
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, int(readTimeoutMs - elapsed));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return bytes;
        bytes.append(buffer, n);
    }
}

} // namespace

struct WaylandPasteboard::Connection {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    std::optional<uint32_t> seatName;
    std::optional<uint32_t> extName;
    std::optional<uint32_t> wlrName;
    const Interfaces* interfaces = nullptr;
    wl_proxy* seat = nullptr;
    wl_proxy* manager = nullptr;
    wl_proxy* device = nullptr;

    // Our own selection while it lasts: the item and the types it is offered under.
    wl_proxy* source = nullptr;
    PasteboardItem item;
    QStringList offered;

    // Offers the compositor has introduced, with their types, until a selection event names one.
    std::map<wl_proxy*, QStringList> introduced;
    wl_proxy* selection = nullptr;
    QStringList selectionTypes;

    int64_t changeCount = 0;
    bool usable = true;

    ~Connection() {
        destroy(source, destroySource);
        destroy(selection, destroyOffer);
        for (const auto& offer : introduced)
            destroy(offer.first, destroyOffer);
        destroy(device, destroyDevice);
        destroy(manager, destroyManager);
        if (seat)
            wl_proxy_destroy(seat);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    bool roundtrip() {
        if (usable && wl_display_roundtrip(display) < 0)
            usable = false;
        return usable;
    }

    // Connects and learns the globals; nothing when no compositor answers.
    static std::unique_ptr<Connection> connect() {
        auto connection = std::make_unique<Connection>();
        connection->display = wl_display_connect(nullptr);
        if (!connection->display)
            return nullptr;
        connection->registry = wl_display_get_registry(connection->display);
        wl_registry_add_listener(connection->registry, &registryListener, connection.get());
        if (!connection->roundtrip())
            return nullptr;
        return connection;
    }

    WaylandPasteboard::Protocol offeredProtocol() const {
        if (extName)
            return Protocol::ext;
        return wlrName ? Protocol::wlr : Protocol::none;
    }

    static void global(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t) {
        auto* self = static_cast<Connection*>(data);
        const QByteArray type(interface);
        if (type == wl_seat_interface.name && !self->seatName)
            self->seatName = name;
        else if (type == ext_data_control_manager_v1_interface.name)
            self->extName = name;
        else if (type == zwlr_data_control_manager_v1_interface.name)
            self->wlrName = name;
    }
    static void globalRemove(void*, wl_registry*, uint32_t) {}
    static constexpr wl_registry_listener registryListener{global, globalRemove};

    static void dataOffer(void* data, wl_proxy*, wl_proxy* offer) {
        auto* self = static_cast<Connection*>(data);
        self->introduced[offer];
        wl_proxy_add_listener(offer, reinterpret_cast<void (**)()>(const_cast<OfferListener*>(&offerListener)), self);
    }
    static void selected(void* data, wl_proxy*, wl_proxy* offer) {
        auto* self = static_cast<Connection*>(data);
        if (self->selection != offer)
            destroy(self->selection, destroyOffer);
        self->selection = offer;
        self->selectionTypes = offer ? self->introduced[offer] : QStringList{};
        if (offer)
            self->introduced.erase(offer);
        ++self->changeCount;
    }
    static void finished(void* data, wl_proxy*) {
        // The seat is gone: nothing more can be copied or read.
        static_cast<Connection*>(data)->usable = false;
    }
    static void primarySelection(void* data, wl_proxy*, wl_proxy* offer) {
        auto* self = static_cast<Connection*>(data);
        if (offer) {
            self->introduced.erase(offer);
            destroy(offer, destroyOffer);
        }
    }
    static constexpr DeviceListener deviceListener{dataOffer, selected, finished, primarySelection};

    static void send(void* data, wl_proxy* source, const char* type, int32_t fd) {
        auto* self = static_cast<Connection*>(data);
        const QString mime = QString::fromUtf8(type);
        if (source == self->source) {
            if (textTypes.contains(mime))
                writeAll(fd, self->item.value(Pasteboard::stringType));
            else if (mime == Pasteboard::passwordManagerHintType)
                writeAll(fd, QByteArrayLiteral("secret"));
            else
                writeAll(fd, self->item.value(mime));
        }
        ::close(fd);
    }
    static void cancelled(void* data, wl_proxy* source) {
        auto* self = static_cast<Connection*>(data);
        if (source == self->source) {
            self->source = nullptr;
            self->item.clear();
            self->offered.clear();
        }
        destroy(source, destroySource);
    }
    static constexpr SourceListener sourceListener{send, cancelled};

    static void offered_(void* data, wl_proxy* offer, const char* type) {
        auto* self = static_cast<Connection*>(data);
        const auto introduced = self->introduced.find(offer);
        if (introduced != self->introduced.end())
            introduced->second.append(QString::fromUtf8(type));
    }
    static constexpr OfferListener offerListener{offered_};

    // Replaces the selection with the source (ours, or none to empty it) and waits until the compositor has
    // announced it, so the change count read afterwards includes our own change.
    void select(wl_proxy* newSource) {
        if (!usable) {
            destroy(newSource, destroySource);
            return;
        }
        wl_proxy_marshal_flags(device, setSelection, nullptr, wl_proxy_get_version(device), 0, newSource);
        if (source && source != newSource)
            destroy(source, destroySource);
        source = newSource;
        roundtrip();
    }
};

std::unique_ptr<WaylandPasteboard> WaylandPasteboard::open() {
    std::unique_ptr<Connection> connection = Connection::connect();
    if (!connection || !connection->seatName)
        return nullptr;
    switch (connection->offeredProtocol()) {
    case Protocol::ext:
        connection->interfaces = &extInterfaces;
        break;
    case Protocol::wlr:
        connection->interfaces = &wlrInterfaces;
        break;
    case Protocol::none:
        return nullptr;
    }
    Connection& c = *connection;
    const uint32_t managerName = c.interfaces->protocol == Protocol::ext ? *c.extName : *c.wlrName;
    c.seat = static_cast<wl_proxy*>(wl_registry_bind(c.registry, *c.seatName, &wl_seat_interface, 1));
    c.manager = static_cast<wl_proxy*>(wl_registry_bind(c.registry, managerName, c.interfaces->manager, 1));
    c.device = wl_proxy_marshal_flags(c.manager, getDataDevice, c.interfaces->device, 1, 0, nullptr, c.seat);
    wl_proxy_add_listener(c.device,
                          reinterpret_cast<void (**)()>(const_cast<DeviceListener*>(&Connection::deviceListener)), &c);
    // The first selection event tells what is on the clipboard now.
    if (!c.roundtrip())
        return nullptr;
    return std::unique_ptr<WaylandPasteboard>(new WaylandPasteboard(std::move(connection)));
}

WaylandPasteboard::Protocol WaylandPasteboard::offeredProtocol() {
    const std::unique_ptr<Connection> connection = Connection::connect();
    return connection && connection->seatName ? connection->offeredProtocol() : Protocol::none;
}

WaylandPasteboard::WaylandPasteboard(std::unique_ptr<Connection> connection) : m_connection(std::move(connection)) {
    m_notifier = std::make_unique<QSocketNotifier>(wl_display_get_fd(m_connection->display), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { dispatch(); });
}

WaylandPasteboard::~WaylandPasteboard() = default;

WaylandPasteboard::Protocol WaylandPasteboard::protocol() const {
    return m_connection->interfaces->protocol;
}

void WaylandPasteboard::dispatch() {
    Connection& c = *m_connection;
    if (!c.usable)
        return;
    while (wl_display_prepare_read(c.display) != 0)
        wl_display_dispatch_pending(c.display);
    // A roundtrip may have read the events already; reading now would wait for the next.
    pollfd readable{wl_display_get_fd(c.display), POLLIN, 0};
    if (::poll(&readable, 1, 0) <= 0) {
        wl_display_cancel_read(c.display);
    } else if (wl_display_read_events(c.display) < 0) {
        c.usable = false;
        m_notifier->setEnabled(false);
        return;
    }
    if (wl_display_dispatch_pending(c.display) < 0 || wl_display_flush(c.display) < 0) {
        c.usable = false;
        m_notifier->setEnabled(false);
    }
}

void WaylandPasteboard::clearContents() {
    m_connection->item.clear();
    m_connection->offered.clear();
    m_connection->select(nullptr);
}

void WaylandPasteboard::writeObjects(const PasteboardItem& item) {
    Connection& c = *m_connection;
    if (!c.usable)
        return;
    QStringList offered;
    for (auto representation = item.cbegin(); representation != item.cend(); ++representation) {
        if (representation.key() == stringType)
            offered.append(textTypes);
        else
            offered.append(representation.key());
    }
    if (item.contains(CodeClipboard::concealedType))
        offered.append(passwordManagerHintType);
    wl_proxy* source = wl_proxy_marshal_flags(c.manager, createDataSource, c.interfaces->source, 1, 0, nullptr);
    wl_proxy_add_listener(source,
                          reinterpret_cast<void (**)()>(const_cast<SourceListener*>(&Connection::sourceListener)), &c);
    for (const QString& type : std::as_const(offered))
        wl_proxy_marshal_flags(source, offerType, nullptr, 1, 0, type.toUtf8().constData());
    c.item = item;
    c.offered = offered;
    c.select(source);
}

std::optional<QString> WaylandPasteboard::stringForType(const QString& type) const {
    Connection& c = *m_connection;
    if (c.source) {
        if (!c.item.contains(type))
            return std::nullopt;
        return QString::fromUtf8(c.item.value(type));
    }
    if (!c.selection || !c.usable)
        return std::nullopt;
    QString wanted;
    if (type == stringType) {
        for (const QString& text : textTypes) {
            if (c.selectionTypes.contains(text)) {
                wanted = text;
                break;
            }
        }
    } else if (c.selectionTypes.contains(type)) {
        wanted = type;
    }
    if (wanted.isEmpty())
        return std::nullopt;
    const std::optional<QByteArray> bytes = receive(wanted);
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

std::optional<QByteArray> WaylandPasteboard::receive(const QString& type) const {
    Connection& c = *m_connection;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return std::nullopt;
    wl_proxy_marshal_flags(c.selection, OfferRequest::receive, nullptr, 1, 0, type.toUtf8().constData(), pipe[1]);
    ::close(pipe[1]);
    if (wl_display_flush(c.display) < 0) {
        ::close(pipe[0]);
        return std::nullopt;
    }
    std::optional<QByteArray> bytes = readAll(pipe[0]);
    ::close(pipe[0]);
    return bytes;
}

PasteboardItem WaylandPasteboard::contents() const {
    Connection& c = *m_connection;
    if (c.source)
        return c.item;
    PasteboardItem item;
    if (!c.selection || !c.usable)
        return item;
    if (const std::optional<QString> text = stringForType(stringType))
        item.insert(stringType, text->toUtf8());
    for (const QString& type : std::as_const(c.selectionTypes)) {
        // Text is kept once, above, and offered again under every text name when written back.
        if (textTypes.contains(type) || type == passwordManagerHintType)
            continue;
        if (const std::optional<QByteArray> bytes = receive(type))
            item.insert(type, *bytes);
    }
    return item;
}

QStringList WaylandPasteboard::types() const {
    return m_connection->source ? m_connection->offered : m_connection->selectionTypes;
}

int64_t WaylandPasteboard::changeCount() const {
    return m_connection->changeCount;
}

} // namespace corvane
