#include "service/HTTPServerLoop.h"

#include <algorithm>
#include <cerrno>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane {

namespace {

// A peer that may still be sending after its response is read from until it closes, but no longer than this;
// a response the peer does not take in gets as long.
constexpr std::chrono::milliseconds lingerTime(5000);
// Out of descriptors, accepting pauses this long instead of spinning on the listener.
constexpr std::chrono::milliseconds acceptPause(100);
// The share of the connection limit (one in this many) that connections not known to be the user's own cannot
// take, so other users filling the rest never keep the user's processes out.
constexpr int ownersShareDivisor = 4;

HTTPResponse badRequest() {
    return HTTPResponse::text(QStringLiteral("bad request"), 400);
}

HTTPResponse anotherUser() {
    return HTTPResponse::text(QStringLiteral("forbidden: only the user running Corvane gets codes"), 403);
}

// A request whose head announces a body may still be sending it when the response is out.
bool announcesABody(const HTTPRequest& request) {
    if (request.headers.contains(QStringLiteral("transfer-encoding")))
        return true;
    const auto length = request.headers.constFind(QStringLiteral("content-length"));
    return length != request.headers.cend() && *length != QLatin1String("0");
}

} // namespace

HTTPServerLoop::HTTPServerLoop(quint16 port, LocalHTTPServer::Handler handler, LocalHTTPServer::Limits limits,
                               Report report)
    : m_port(port), m_handler(std::move(handler)), m_limits(limits), m_report(std::move(report)), m_user(::geteuid()),
      m_epoll(::epoll_create1(EPOLL_CLOEXEC)), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = m_wake;
    if (m_epoll < 0 || m_wake < 0 || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event) != 0)
        m_setupError = errno != 0 ? errno : EMFILE;
}

HTTPServerLoop::~HTTPServerLoop() {
    closeListener();
    for (const int descriptor : m_connections.openDescriptors())
        close(descriptor);
    if (m_wake >= 0)
        ::close(m_wake);
    if (m_epoll >= 0)
        ::close(m_epoll);
}

void HTTPServerLoop::post(Command command) {
    // Without its loop (the process was out of descriptors) the server can only say so.
    if (m_setupError != 0) {
        if (command == Command::start) {
            m_report(LocalHTTPServer::State::starting(), 0);
            m_report(LocalHTTPServer::State::failed(LocalHTTPServer::listenFailure(m_port, m_setupError)), 0);
        } else if (command == Command::stop) {
            m_report(LocalHTTPServer::State::stopped(), 0);
        }
        return;
    }
    {
        const std::lock_guard lock(m_commandsLock);
        m_commands.push_back(command);
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
}

void HTTPServerLoop::run() {
    if (m_setupError != 0)
        return;
    epoll_event events[64];
    for (;;) {
        const int count = ::epoll_wait(m_epoll, events, 64, millisecondsToNextDeadline());
        for (int i = 0; i < count; ++i) {
            const int descriptor = events[i].data.fd;
            if (descriptor == m_wake) {
                if (!carryOutCommands())
                    return;
            } else if (descriptor == m_listener) {
                acceptAll();
            } else if (m_connections.isOpen(descriptor)) {
                // An error or hang-up is found by the next read or write, as any other end of the stream.
                if (m_connections[descriptor].phase == Connection::Phase::sending)
                    writable(descriptor);
                else
                    readable(descriptor);
            }
        }
        closeExpired();
    }
}

bool HTTPServerLoop::carryOutCommands() {
    uint64_t ignored;
    [[maybe_unused]] const ssize_t read = ::read(m_wake, &ignored, sizeof ignored);
    std::vector<Command> commands;
    {
        const std::lock_guard lock(m_commandsLock);
        commands.swap(m_commands);
    }
    for (const Command command : commands) {
        switch (command) {
        case Command::start:
            listen();
            break;
        case Command::stop:
            closeListener();
            m_report(LocalHTTPServer::State::stopped(), 0);
            break;
        case Command::quit:
            return false;
        }
    }
    return true;
}

void HTTPServerLoop::listen() {
    if (m_listener >= 0)
        return;
    m_report(LocalHTTPServer::State::starting(), 0);
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Address reuse, so a port whose last connections are still closing (TIME_WAIT) binds again.
    const int one = 1;
    m_listenerAddress = {};
    m_listenerAddress.sin_family = AF_INET;
    m_listenerAddress.sin_port = htons(m_port);
    m_listenerAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof m_listenerAddress;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = m_listener;
    if (m_listener < 0 || ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&m_listenerAddress), sizeof m_listenerAddress) != 0 ||
        ::listen(m_listener, SOMAXCONN) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&m_listenerAddress), &size) != 0 ||
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listener, &event) != 0) {
        const int error = errno;
        closeListener();
        m_report(LocalHTTPServer::State::failed(LocalHTTPServer::listenFailure(m_port, error)), 0);
        return;
    }
    // Clients speak first: a connection is handed over once its first bytes are there (or after a second
    // without any), so nearly every request is read and answered at once, with no wake-up in between.
    const int deferSeconds = 1;
    ::setsockopt(m_listener, IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds);
    m_report(LocalHTTPServer::State::running(), ntohs(m_listenerAddress.sin_port));
}

void HTTPServerLoop::closeListener() {
    if (m_listener >= 0)
        ::close(m_listener);
    m_listener = -1;
    m_acceptPausedUntil.reset();
}

// Accepts every connection that is waiting, a batch at a time, and asks for the owners of a batch at once.
void HTTPServerLoop::acceptAll() {
    // Enough batches to drain a burst, few enough that connections already open get their turn.
    for (int batch = 0; batch < 8 && m_listener >= 0; ++batch) {
        int descriptors[PeerOwner::batchSize];
        PeerOwner::Ends ends[PeerOwner::batchSize];
        std::optional<uid_t> owners[PeerOwner::batchSize];
        int count = 0;
        bool drained = false;
        while (count < PeerOwner::batchSize) {
            // The limit is reached with the pending ones: admit them first, as most are answered at once.
            if (count > 0 && m_connections.openCount() + count >= m_limits.connections)
                break;
            socklen_t size = sizeof ends[count].peer;
            const int descriptor = ::accept4(m_listener, reinterpret_cast<sockaddr*>(&ends[count].peer), &size,
                                             SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (descriptor < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    m_acceptPausedUntil = Clock::now() + acceptPause;
                    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_listener, nullptr);
                }
                drained = true;
                break;
            }
            // Every connection arrives at the listener's own address.
            ends[count].local = m_listenerAddress;
            descriptors[count++] = descriptor;
        }
        // Asked while the peers are surely still connected: who they are decides whether they get a place.
        m_peerOwner.ofEach(std::span(ends, size_t(count)), std::span(owners, size_t(count)));
        for (int i = 0; i < count; ++i) {
            const bool fromAnotherUser = owners[i] != m_user;
            if (makeRoom(fromAnotherUser))
                admit(descriptors[i], fromAnotherUser);
            else
                ::close(descriptors[i]);
        }
        if (drained)
            return;
    }
}

// Whether a new connection gets a place. One not known to be the user's own gets one below its share and makes
// none. The user's own get the whole table and, at the limit, close a connection already answered that is only
// draining its peer's bytes, else the one waiting longest for its head. Responses still being sent are never cut.
bool HTTPServerLoop::makeRoom(bool fromAnotherUser) {
    const int limit = m_limits.connections;
    if (fromAnotherUser)
        return m_connections.openCount() < limit - limit / ownersShareDivisor;
    if (m_connections.openCount() < limit)
        return true;
    int evicted = m_connections.oldestLingering();
    if (evicted < 0)
        evicted = m_connections.oldestWaiting();
    if (evicted < 0)
        return false;
    close(evicted);
    return true;
}

void HTTPServerLoop::admit(int descriptor, bool fromAnotherUser) {
    m_connections.open(descriptor).fromAnotherUser = fromAnotherUser;
    // The request is often there already; reading now saves a trip through epoll.
    receive(descriptor);
}

void HTTPServerLoop::readable(int descriptor) {
    switch (m_connections[descriptor].phase) {
    case Connection::Phase::receiving:
        return receive(descriptor);
    case Connection::Phase::lingering:
        return discardUntilClosed(descriptor);
    case Connection::Phase::sending:
    case Connection::Phase::closed:
        return;
    }
}

void HTTPServerLoop::receive(int descriptor) {
    for (;;) {
        Connection& connection = m_connections[descriptor];
        char chunk[LocalHTTPServer::readSize];
        const ssize_t count = ::recv(descriptor, chunk, sizeof chunk, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!connection.watched) {
                watch(descriptor, connection, EPOLLIN);
                m_connections.append(descriptor, std::chrono::milliseconds(m_limits.headTimeoutMilliseconds));
            }
            return;
        }
        if (count <= 0) {
            // The peer finished sending, or an error: either way nothing more will come.
            connection.peerDone = true;
            return respond(descriptor, badRequest(), false);
        }
        // The first piece is looked at where it lies; it is kept only when the head is not complete in it.
        if (connection.bytes.isEmpty()) {
            if (received(descriptor, connection, QByteArrayView(chunk, count), 0))
                return;
            connection.bytes = QByteArray(chunk, count);
        } else {
            const qsizetype searchFrom = std::max<qsizetype>(0, connection.bytes.size() - 3);
            connection.bytes.append(chunk, count);
            if (received(descriptor, connection, connection.bytes, searchFrom))
                return;
        }
    }
}

// Answers when the bytes so far hold a request head or are too many; true when it did.
bool HTTPServerLoop::received(int descriptor, Connection& connection, QByteArrayView data, qsizetype searchFrom) {
    // The head ends at the first blank line. Once one has been seen and did not parse, no later byte can
    // change that; only the search for the first one needs repeating.
    if (!connection.headEnded) {
        const qsizetype headEnd = HTTPRequest::headEnd(data, searchFrom);
        if (headEnd >= 0) {
            connection.headEnded = true;
            if (const std::optional<HTTPRequest> request = HTTPRequest::parse(data)) {
                const bool mayBeMore = data.size() > headEnd + 4 || announcesABody(*request);
                respond(descriptor, connection.fromAnotherUser ? anotherUser() : m_handler(*request), mayBeMore);
                return true;
            }
        }
    }
    if (data.size() > LocalHTTPServer::headLimit) {
        respond(descriptor, badRequest(), true);
        return true;
    }
    return false;
}

void HTTPServerLoop::respond(int descriptor, const HTTPResponse& response, bool peerMaySendMore) {
    Connection& connection = m_connections[descriptor];
    m_connections.unlink(descriptor);
    connection.phase = Connection::Phase::sending;
    connection.peerMaySendMore = connection.peerMaySendMore || peerMaySendMore;
    connection.bytes = QByteArray();
    // Whatever follows the head is not read until the response is out. It usually fits the socket's buffer
    // at once; only a remainder is kept, to be sent when the peer has made room.
    const QByteArray output = response.serialized();
    const qsizetype sent = send(descriptor, output);
    if (sent == output.size())
        return finishSending(descriptor);
    // The peer is gone, or it is another user's that does not take in its refusal: nothing more to do for it.
    if (sent < 0 || connection.fromAnotherUser)
        return close(descriptor);
    connection.bytes = output.sliced(sent);
    watch(descriptor, connection, EPOLLOUT);
    m_connections.append(descriptor, lingerTime);
}

void HTTPServerLoop::writable(int descriptor) {
    Connection& connection = m_connections[descriptor];
    const qsizetype sent = send(descriptor, connection.bytes);
    if (sent == connection.bytes.size())
        return finishSending(descriptor);
    if (sent < 0)
        return close(descriptor);
    connection.bytes.remove(0, sent);
}

// As many of the bytes as the socket takes now, or -1 when the connection failed.
qsizetype HTTPServerLoop::send(int descriptor, QByteArrayView bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // Held back (MSG_MORE) until the close or shutdown that always follows, so the end of the response
        // and the end of the stream leave in one segment instead of two.
        const ssize_t count = ::send(descriptor, bytes.data() + sent, size_t(bytes.size() - sent),
                                     MSG_NOSIGNAL | MSG_DONTWAIT | MSG_MORE);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? sent : -1;
        sent += count;
    }
    return sent;
}

void HTTPServerLoop::finishSending(int descriptor) {
    Connection& connection = m_connections[descriptor];
    connection.bytes = QByteArray();
    // Closing with unread bytes resets the connection, which can destroy the response before the peer has read
    // it. When more may come, end the stream and read on until the peer closes (or too long).
    if (connection.peerDone || !connection.peerMaySendMore)
        return close(descriptor);
    // The response and the end of the stream leave now, ahead of any reset.
    ::shutdown(descriptor, SHUT_WR);
    // Another user's bytes are not worth a place in the table: they meet the reset.
    if (connection.fromAnotherUser)
        return close(descriptor);
    m_connections.unlink(descriptor);
    connection.phase = Connection::Phase::lingering;
    watch(descriptor, connection, EPOLLIN);
    m_connections.append(descriptor, lingerTime);
    discardUntilClosed(descriptor);
}

void HTTPServerLoop::discardUntilClosed(int descriptor) {
    // A bounded share per wake-up: a peer streaming without end must not keep the loop from the others.
    for (int reads = 0; reads < 16; ++reads) {
        char chunk[LocalHTTPServer::readSize];
        const ssize_t count = ::recv(descriptor, chunk, sizeof chunk, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (count <= 0)
            return close(descriptor);
    }
}

void HTTPServerLoop::close(int descriptor) {
    if (!m_connections.isOpen(descriptor))
        return;
    m_connections.release(descriptor);
    // Closing also takes the descriptor out of epoll: nothing else holds it.
    ::close(descriptor);
}

void HTTPServerLoop::watch(int descriptor, Connection& connection, unsigned events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = descriptor;
    ::epoll_ctl(m_epoll, connection.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, descriptor, &event);
    connection.watched = true;
}

void HTTPServerLoop::closeExpired() {
    if (!m_acceptPausedUntil && !m_connections.nextDeadline())
        return;
    const Clock::time_point now = Clock::now();
    for (int descriptor = m_connections.expired(now); descriptor >= 0; descriptor = m_connections.expired(now))
        close(descriptor);
    if (m_acceptPausedUntil && *m_acceptPausedUntil <= now) {
        m_acceptPausedUntil.reset();
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = m_listener;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listener, &event);
    }
}

int HTTPServerLoop::millisecondsToNextDeadline() const {
    std::optional<Clock::time_point> next = m_connections.nextDeadline();
    if (m_acceptPausedUntil)
        next = next ? std::min(*next, *m_acceptPausedUntil) : *m_acceptPausedUntil;
    if (!next)
        return -1;
    // Rounded up, so the loop never wakes just before a deadline and spins.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
    return int(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
}

} // namespace corvane
