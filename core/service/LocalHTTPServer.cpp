#include "service/LocalHTTPServer.h"

#include "service/PeerOwner.h"

#include <QBasicTimer>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <cerrno>
#include <list>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace corvane {

namespace {

// A peer that may still be sending after its response is read from until it closes, but no longer than this.
constexpr int lingerMilliseconds = 5000;

class HTTPConnection;

// QTcpServer hands every accepted descriptor over untouched: the connections read and write the
// socket themselves, since QTcpSocket cannot keep writing after the peer has half-closed.
class Listener : public QTcpServer {
public:
    std::function<void(qintptr)> onAccepted;

protected:
    void incomingConnection(qintptr descriptor) override { onAccepted(descriptor); }
};

} // namespace

class HTTPServerWorker : public QObject {
public:
    HTTPServerWorker(LocalHTTPServer* owner, quint16 port, LocalHTTPServer::Handler handler,
                     LocalHTTPServer::Limits limits)
        : m_owner(owner), m_port(port), m_handler(std::move(handler)), m_limits(limits) {}
    ~HTTPServerWorker() override;

    void start();
    void stop();

    const LocalHTTPServer::Handler& handler() const { return m_handler; }
    const LocalHTTPServer::Limits& limits() const { return m_limits; }
    void lingerUntilClosed(HTTPConnection* connection);
    void headComplete(HTTPConnection* connection);
    void forget(HTTPConnection* connection) {
        headComplete(connection);
        m_connections.erase(connection);
        m_lingering.erase(connection);
    }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void report(const LocalHTTPServer::State& state, quint16 listeningPort = 0) {
        QMetaObject::invokeMethod(
            m_owner, [owner = m_owner, state, listeningPort] { owner->deliver(state, listeningPort); },
            Qt::QueuedConnection);
    }
    void accept(qintptr descriptor);
    bool makeRoom();
    void sweepWhileNeeded();

    // Only read on the server's thread; the owner outlives this object (it joins the thread first).
    LocalHTTPServer* const m_owner;
    const quint16 m_port;
    const LocalHTTPServer::Handler m_handler;
    const LocalHTTPServer::Limits m_limits;
    const uid_t m_user = ::geteuid();
    PeerOwner m_peerOwner;
    Listener* m_listener = nullptr;
    std::unordered_set<HTTPConnection*> m_connections;
    // Connections still waiting for their request head, oldest first.
    std::list<HTTPConnection*> m_waiting;
    std::unordered_map<HTTPConnection*, std::list<HTTPConnection*>::iterator> m_waitingEntries;
    std::unordered_set<HTTPConnection*> m_lingering;
    QBasicTimer m_sweep;
};

namespace {

// One accepted socket: receive until a request head is complete, answer once, then close.
// The socket stays in blocking mode as accepted; every call on it asks not to wait instead.
class HTTPConnection {
public:
    HTTPConnection(int descriptor, HTTPServerWorker* worker, bool fromAnotherUser)
        : m_descriptor(descriptor), m_worker(worker), m_fromAnotherUser(fromAnotherUser),
          m_headDeadline(worker->limits().headTimeoutMilliseconds) {}

    ~HTTPConnection() {
        m_worker->forget(this);
        closeSocket();
    }

    HTTPConnection(const HTTPConnection&) = delete;
    HTTPConnection& operator=(const HTTPConnection&) = delete;

    // Called when the socket may have bytes or an end of stream to read.
    void readable() {
        if (m_phase == Phase::lingering)
            return discardUntilClosed();
        if (m_phase != Phase::receiving)
            return;
        for (;;) {
            char chunk[LocalHTTPServer::readSize];
            const ssize_t count = ::recv(m_descriptor, chunk, sizeof chunk, MSG_DONTWAIT);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return watchReadable();
            if (count <= 0) {
                // The peer finished sending, or an error: either way nothing more will come.
                m_peerDone = true;
                return respond(badRequest());
            }
            received(QByteArrayView(chunk, count));
            if (m_phase != Phase::receiving)
                return;
        }
    }

    // Ends the connection at once, without waiting for the peer any longer.
    void close() {
        closeSocket();
        m_phase = Phase::closed;
        m_worker->forget(this);
    }

    // Connections delete themselves from the entry points (a notifier, an accept, the linger sweep) once
    // closed, never in the middle of their own calls.
    void deleteIfClosed() {
        if (m_phase == Phase::closed)
            delete this;
    }

    bool lingeredEnough() const { return m_lingerDeadline.hasExpired(); }
    bool waitedTooLongForItsHead() const { return m_headDeadline.hasExpired(); }

private:
    enum class Phase { receiving, sending, lingering, closed };

    // Most requests are complete when accepted and are answered without ever entering the event loop's
    // watch list; only a connection that has to wait is watched.
    void watchReadable() {
        if (!m_reader) {
            m_reader = std::make_unique<QSocketNotifier>(qintptr(m_descriptor), QSocketNotifier::Read);
            QObject::connect(m_reader.get(), &QSocketNotifier::activated, m_reader.get(), [this] {
                readable();
                deleteIfClosed();
            });
        }
        m_reader->setEnabled(true);
    }

    void closeSocket() {
        if (m_descriptor < 0)
            return;
        // Unwatched before closed, so the event loop never polls a descriptor number that is reused.
        m_reader.reset();
        m_writer.reset();
        ::close(m_descriptor);
        m_descriptor = -1;
    }

    static HTTPResponse badRequest() { return HTTPResponse::text(QStringLiteral("bad request"), 400); }
    static HTTPResponse anotherUser() {
        return HTTPResponse::text(QStringLiteral("forbidden: only the user running Corvane gets codes"), 403);
    }

    void received(QByteArrayView bytes) {
        const qsizetype searchFrom = std::max<qsizetype>(0, m_buffer.size() - 3);
        m_buffer.append(bytes);
        // The head ends at the first blank line. Once one has been seen and did not parse, no
        // later byte can change that; only the search for the first one needs repeating.
        if (m_headEnd < 0) {
            m_headEnd = m_buffer.indexOf("\r\n\r\n", searchFrom);
            if (m_headEnd >= 0) {
                if (const std::optional<HTTPRequest> request = HTTPRequest::parse(m_buffer)) {
                    // Bytes after the head mean the peer may still be sending (a body, another request).
                    m_peerMaySendMore = m_buffer.size() > m_headEnd + 4;
                    return respond(m_fromAnotherUser ? anotherUser() : m_worker->handler()(*request));
                }
            }
        }
        if (m_buffer.size() > LocalHTTPServer::headLimit) {
            m_peerMaySendMore = true;
            respond(badRequest());
        }
    }

    void respond(const HTTPResponse& response) {
        m_phase = Phase::sending;
        m_worker->headComplete(this);
        // Whatever follows the head is not read until the response is out.
        if (m_reader)
            m_reader->setEnabled(false);
        m_buffer = QByteArray();
        m_output = response.serialized();
        m_written = 0;
        writable();
    }

    void writable() {
        while (m_written < m_output.size()) {
            const ssize_t count = ::send(m_descriptor, m_output.constData() + m_written,
                                         size_t(m_output.size() - m_written), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!m_writer) {
                    m_writer = std::make_unique<QSocketNotifier>(qintptr(m_descriptor), QSocketNotifier::Write);
                    QObject::connect(m_writer.get(), &QSocketNotifier::activated, m_writer.get(), [this] {
                        writable();
                        deleteIfClosed();
                    });
                }
                m_writer->setEnabled(true);
                return;
            }
            if (count < 0)
                return close(); // the peer is gone: nothing more to do for it
            m_written += count;
        }
        if (m_writer)
            m_writer->setEnabled(false);
        m_output = QByteArray();
        if (m_peerDone)
            return close();
        // Closing with unread bytes resets the connection, which can destroy the response before the peer
        // has read it. When more may come, end the stream and read on until the peer closes (or too long).
        m_phase = Phase::lingering;
        discardUntilClosed();
        if (m_phase != Phase::lingering)
            return;
        if (!m_peerMaySendMore)
            return close();
        ::shutdown(m_descriptor, SHUT_WR);
        m_lingerDeadline = QDeadlineTimer(lingerMilliseconds);
        watchReadable();
        m_worker->lingerUntilClosed(this);
    }

    void discardUntilClosed() {
        for (;;) {
            char chunk[LocalHTTPServer::readSize];
            const ssize_t count = ::recv(m_descriptor, chunk, sizeof chunk, MSG_DONTWAIT);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (count <= 0)
                return close();
            m_peerMaySendMore = true;
        }
    }

    int m_descriptor;
    HTTPServerWorker* const m_worker;
    const bool m_fromAnotherUser;
    const QDeadlineTimer m_headDeadline;
    std::unique_ptr<QSocketNotifier> m_reader;
    std::unique_ptr<QSocketNotifier> m_writer;
    Phase m_phase = Phase::receiving;
    QByteArray m_buffer;
    qsizetype m_headEnd = -1;
    bool m_peerDone = false;
    bool m_peerMaySendMore = false;
    QByteArray m_output;
    qsizetype m_written = 0;
    QDeadlineTimer m_lingerDeadline;
};

} // namespace

void HTTPServerWorker::start() {
    if (m_listener)
        return;
    m_listener = new Listener;
    m_listener->setParent(this);
    m_listener->onAccepted = [this](qintptr descriptor) { accept(descriptor); };
    // Running out of descriptors pauses accepting; try again shortly instead of staying deaf.
    connect(m_listener, &QTcpServer::acceptError, m_listener, [listener = m_listener] {
        QTimer::singleShot(100, listener, [listener] { listener->resumeAccepting(); });
    });
    m_listener->setListenBacklogSize(SOMAXCONN);
    report(LocalHTTPServer::State::starting());
    // QTcpServer sets SO_REUSEADDR on its socket on Unix, so a port left in TIME_WAIT binds again.
    if (m_listener->listen(QHostAddress::LocalHost, m_port)) {
        report(LocalHTTPServer::State::running(), m_listener->serverPort());
        return;
    }
    const QString message = m_listener->errorString();
    delete m_listener;
    m_listener = nullptr;
    report(LocalHTTPServer::State::failed(message));
}

void HTTPServerWorker::stop() {
    delete m_listener;
    m_listener = nullptr;
    report(LocalHTTPServer::State::stopped());
}

HTTPServerWorker::~HTTPServerWorker() {
    // Connections forget themselves here as they go, so they must go before the members do.
    const std::vector<HTTPConnection*> open(m_connections.cbegin(), m_connections.cend());
    for (HTTPConnection* connection : open)
        delete connection;
}

void HTTPServerWorker::accept(qintptr descriptor) {
    if (!makeRoom()) {
        ::close(int(descriptor));
        return;
    }
    // Asked while the peer is surely still connected; the answer waits until the request head is complete.
    const bool fromAnotherUser = m_peerOwner.of(int(descriptor)) != m_user;
    auto* connection = new HTTPConnection(int(descriptor), this, fromAnotherUser);
    m_connections.insert(connection);
    m_waitingEntries.emplace(connection, m_waiting.insert(m_waiting.end(), connection));
    // The request is often there already; reading now saves a trip through the event loop.
    connection->readable();
    connection->deleteIfClosed();
    sweepWhileNeeded();
}

// Below the limit, or made so by closing the oldest connection still waiting for its head. Connections
// being answered or lingering are never cut short; they end on their own within seconds.
bool HTTPServerWorker::makeRoom() {
    if (qsizetype(m_connections.size()) < m_limits.connections)
        return true;
    if (m_waiting.empty())
        return false;
    HTTPConnection* oldest = m_waiting.front();
    oldest->close();
    oldest->deleteIfClosed();
    return true;
}

void HTTPServerWorker::headComplete(HTTPConnection* connection) {
    const auto entry = m_waitingEntries.find(connection);
    if (entry == m_waitingEntries.end())
        return;
    m_waiting.erase(entry->second);
    m_waitingEntries.erase(entry);
}

void HTTPServerWorker::lingerUntilClosed(HTTPConnection* connection) {
    m_lingering.insert(connection);
    sweepWhileNeeded();
}

void HTTPServerWorker::sweepWhileNeeded() {
    if (m_waiting.empty() && m_lingering.empty())
        return m_sweep.stop();
    if (!m_sweep.isActive())
        m_sweep.start(std::clamp(m_limits.headTimeoutMilliseconds / 10, 10, 1000), this);
}

void HTTPServerWorker::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_sweep.timerId())
        return QObject::timerEvent(event);
    // Oldest first, so the ones waiting too long are at the front.
    while (!m_waiting.empty() && m_waiting.front()->waitedTooLongForItsHead()) {
        HTTPConnection* connection = m_waiting.front();
        connection->close();
        connection->deleteIfClosed();
    }
    std::vector<HTTPConnection*> expired;
    for (HTTPConnection* connection : m_lingering) {
        if (connection->lingeredEnough())
            expired.push_back(connection);
    }
    for (HTTPConnection* connection : expired) {
        connection->close();
        connection->deleteIfClosed();
    }
    sweepWhileNeeded();
}

LocalHTTPServer::LocalHTTPServer(quint16 port, Handler handler, QObject* parent)
    : LocalHTTPServer(port, std::move(handler), Limits{}, parent) {}

LocalHTTPServer::LocalHTTPServer(quint16 port, Handler handler, Limits limits, QObject* parent)
    : QObject(parent), m_port(port), m_worker(new HTTPServerWorker(this, port, std::move(handler), limits)) {
    qRegisterMetaType<State>();
    m_thread.setObjectName(QStringLiteral("Corvane.http"));
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

LocalHTTPServer::~LocalHTTPServer() {
    // The worker, its listener and every open connection are deleted on the server's thread as it ends.
    m_thread.quit();
    m_thread.wait();
}

void LocalHTTPServer::start() {
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->start(); }, Qt::QueuedConnection);
}

void LocalHTTPServer::stop() {
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->stop(); }, Qt::QueuedConnection);
}

void LocalHTTPServer::deliver(const State& state, quint16 listeningPort) {
    m_state = state;
    m_listeningPort = listeningPort;
    emit stateChanged(m_state);
}

} // namespace corvane
