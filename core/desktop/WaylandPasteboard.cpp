#include "desktop/WaylandPasteboard.h"

#include "desktop/CodeClipboard.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pthread.h>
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

// How long one read waits for the program that holds the selection, and how long reading all of its contents may
// take: an owner that answers slowly or never holds up an auto-fill this long at most.
constexpr int readTimeoutMs = 1000;
constexpr int contentsTimeoutMs = 2000;
// What the contents read keeps at most: a clipboard holds a few representations of one thing.
constexpr int maxContentTypes = 64;
constexpr qsizetype maxContentBytes = qsizetype(64) << 20;
// How long a reader has to take what it asked for before it is given up.
constexpr int sendTimeoutMs = 1000;

// Types that say how to treat the contents rather than carry them. They come back with their contents; one the owner
// did not send in time comes back with the value every program gives it.
bool isMarker(const QString& type) {
    return type == Pasteboard::passwordManagerHintType || type.startsWith(QLatin1String("org.nspasteboard."));
}
QByteArray markerValue(const QString& type) {
    return type == Pasteboard::passwordManagerHintType ? QByteArrayLiteral("secret") : QByteArray();
}

enum class Progress { finished, waiting };

// Writes as much as the reader takes now; finished also when the reader has gone. A closed pipe must not end the
// program with SIGPIPE.
Progress writeAvailable(int fd, const QByteArray& bytes, qsizetype& written) {
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    Progress progress = Progress::finished;
    bool brokenPipe = false;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            progress = Progress::waiting;
            break;
        }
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
    return progress;
}

// Hands the bytes to a reader as it takes them, from the event loop, and closes the pipe when done. A reader that
// stops reading must not hold up the program: what it has not taken by the deadline it does not get.
void sendToReader(int fd, QByteArray bytes) {
    const int flags = ::fcntl(fd, F_GETFL);
    qsizetype written = 0;
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ||
        writeAvailable(fd, bytes, written) == Progress::finished) {
        ::close(fd);
        return;
    }
    // Owned by the application, not the pasteboard: a transfer may outlast the selection and the pasteboard.
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Write, QCoreApplication::instance());
    auto* deadline = new QTimer(notifier);
    deadline->setSingleShot(true);
    const auto finish = [fd, notifier, deadline] {
        if (!notifier->isEnabled())
            return;
        deadline->stop();
        notifier->setEnabled(false);
        ::close(fd);
        notifier->deleteLater();
    };
    QObject::connect(deadline, &QTimer::timeout, notifier, finish);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [fd, finish, bytes = std::move(bytes), written]() mutable {
                         if (writeAvailable(fd, bytes, written) == Progress::finished)
                             finish();
                     });
    deadline->start(sendTimeoutMs);
}

// The bytes the writer sends until it closes the pipe; nothing when it is not done by the deadline or sends more than
// maxBytes.
std::optional<QByteArray> readAll(int fd, const QDeadlineTimer& deadline, qsizetype maxBytes) {
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const qint64 remaining = deadline.remainingTime();
        if (remaining == 0)
            return std::nullopt;
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, int(remaining));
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
        if (n > maxBytes - bytes.size())
            return std::nullopt;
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
        if (source != self->source) {
            ::close(fd);
            return;
        }
        const QString mime = QString::fromUtf8(type);
        if (textTypes.contains(mime))
            sendToReader(fd, self->item.value(Pasteboard::stringType));
        else if (mime == Pasteboard::passwordManagerHintType && !self->item.contains(mime))
            sendToReader(fd, markerValue(mime));
        else
            sendToReader(fd, self->item.value(mime));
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
    if (item.contains(CodeClipboard::concealedType) && !item.contains(passwordManagerHintType))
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
    const QString wanted = type == stringType ? offeredTextType() : c.selectionTypes.contains(type) ? type : QString();
    if (wanted.isEmpty())
        return std::nullopt;
    const std::optional<QByteArray> bytes = receive(wanted, QDeadlineTimer(readTimeoutMs), maxContentBytes);
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

QString WaylandPasteboard::offeredTextType() const {
    for (const QString& text : textTypes) {
        if (m_connection->selectionTypes.contains(text))
            return text;
    }
    return {};
}

std::optional<QByteArray> WaylandPasteboard::receive(const QString& type, const QDeadlineTimer& deadline,
                                                     qsizetype maxBytes) const {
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
    std::optional<QByteArray> bytes = readAll(pipe[0], deadline, maxBytes);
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
    // One deadline and one byte budget for all of it, so that an owner that answers slowly or never, or offers
    // endless types, cannot hold up an auto-fill.
    const QDeadlineTimer deadline(contentsTimeoutMs);
    qsizetype budget = maxContentBytes;
    const auto read = [&](const QString& type) -> std::optional<QByteArray> {
        if (deadline.hasExpired())
            return std::nullopt;
        std::optional<QByteArray> bytes = receive(type, std::min(deadline, QDeadlineTimer(readTimeoutMs)), budget);
        if (bytes)
            budget -= bytes->size();
        return bytes;
    };
    // Text is kept once, under the plain-text type, and offered again under every text name when written back.
    const QString text = offeredTextType();
    if (!text.isEmpty()) {
        if (const std::optional<QByteArray> bytes = read(text))
            item.insert(stringType, QString::fromUtf8(*bytes).toUtf8());
    }
    // The markers first: a password must not come back without the hint that keeps it out of clipboard histories.
    QStringList others;
    QStringList markers;
    for (const QString& type : std::as_const(c.selectionTypes)) {
        if (!textTypes.contains(type))
            (isMarker(type) ? markers : others).append(type);
    }
    const QStringList wanted = (markers + others).mid(0, maxContentTypes);
    bool anyContents = item.contains(stringType);
    for (const QString& type : wanted) {
        const std::optional<QByteArray> bytes = read(type);
        if (isMarker(type)) {
            item.insert(type, bytes.value_or(markerValue(type)));
        } else if (bytes) {
            item.insert(type, *bytes);
            anyContents = true;
        }
    }
    // Markers alone are not contents worth putting back.
    return anyContents ? item : PasteboardItem{};
}

QStringList WaylandPasteboard::types() const {
    return m_connection->source ? m_connection->offered : m_connection->selectionTypes;
}

int64_t WaylandPasteboard::changeCount() const {
    return m_connection->changeCount;
}

} // namespace corvane
