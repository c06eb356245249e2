#include "service/LocalHTTPServer.h"

#include <QBasicTimer>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>
#include <QTimerEvent>

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane {

namespace {

// After the response the server stops sending and reads what the peer still sends until the peer
// closes, so that closing with unread bytes does not reset the connection and destroy the response
// before the peer has read it. A peer that never closes is let go after this long.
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
    HTTPServerWorker(LocalHTTPServer* owner, quint16 port, LocalHTTPServer::Handler handler)
        : m_owner(owner), m_port(port), m_handler(std::move(handler)) {}
    // Connections forget themselves here as they go, so they must go before the members do.
    ~HTTPServerWorker() override { qDeleteAll(children()); }

    void start();
    void stop();

    const LocalHTTPServer::Handler& handler() const { return m_handler; }
    void lingerUntilClosed(HTTPConnection* connection);
    void forget(HTTPConnection* connection) { m_lingering.erase(connection); }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void report(const LocalHTTPServer::State& state, quint16 listeningPort = 0) {
        QMetaObject::invokeMethod(
            m_owner, [owner = m_owner, state, listeningPort] { owner->deliver(state, listeningPort); },
            Qt::QueuedConnection);
    }
    void accept(qintptr descriptor);

    // Only read on the server's thread; the owner outlives this object (it joins the thread first).
    LocalHTTPServer* const m_owner;
    const quint16 m_port;
    const LocalHTTPServer::Handler m_handler;
    Listener* m_listener = nullptr;
    std::set<HTTPConnection*> m_lingering;
    QBasicTimer m_lingerSweep;
};

namespace {

// One accepted socket: receive until a request head is complete, answer once, then close.
class HTTPConnection : public QObject {
public:
    HTTPConnection(int descriptor, HTTPServerWorker* worker)
        : QObject(worker), m_descriptor(descriptor), m_worker(worker),
          m_reader(new QSocketNotifier(qintptr(descriptor), QSocketNotifier::Read, this)) {
        connect(m_reader, &QSocketNotifier::activated, this, [this] { readable(); });
    }

    ~HTTPConnection() override {
        m_worker->forget(this);
        closeSocket();
    }

    // Called when the socket may have bytes or an end of stream to read.
    void readable() {
        if (m_phase == Phase::lingering)
            return discardUntilClosed();
        if (m_phase != Phase::receiving)
            return;
        for (;;) {
            char chunk[LocalHTTPServer::readSize];
            const ssize_t count = ::recv(m_descriptor, chunk, sizeof chunk, 0);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (count <= 0)
                return respond(badRequest()); // the peer finished sending, or an error
            received(QByteArrayView(chunk, count));
            if (m_phase != Phase::receiving)
                return;
        }
    }

    bool lingeredEnough() const { return m_lingerDeadline.hasExpired(); }
    // Stops watching and closes the socket; the object goes once control is back in the event loop.
    void close() {
        closeSocket();
        m_phase = Phase::closed;
        m_worker->forget(this);
        deleteLater();
    }

private:
    enum class Phase { receiving, sending, lingering, closed };

    void closeSocket() {
        if (m_descriptor < 0)
            return;
        // Unwatched before closed, so the event loop never polls a descriptor number that is reused.
        m_reader->setEnabled(false);
        if (m_writer)
            m_writer->setEnabled(false);
        ::close(m_descriptor);
        m_descriptor = -1;
    }

    static HTTPResponse badRequest() { return HTTPResponse::text(QStringLiteral("bad request"), 400); }

    void received(QByteArrayView bytes) {
        const qsizetype searchFrom = std::max<qsizetype>(0, m_buffer.size() - 3);
        m_buffer.append(bytes);
        // The head ends at the first blank line. Once one has been seen and did not parse, no
        // later byte can change that; only the search for the first one needs repeating.
        if (!m_sawHeadEnd && m_buffer.indexOf("\r\n\r\n", searchFrom) >= 0) {
            m_sawHeadEnd = true;
            if (const std::optional<HTTPRequest> request = HTTPRequest::parse(m_buffer))
                return respond(m_worker->handler()(*request));
        }
        if (m_buffer.size() > LocalHTTPServer::headLimit)
            respond(badRequest());
    }

    void respond(const HTTPResponse& response) {
        m_phase = Phase::sending;
        // Whatever follows the head is not read until the response is out.
        m_reader->setEnabled(false);
        m_buffer.clear();
        m_buffer.squeeze();
        m_output = response.serialized();
        m_written = 0;
        writable();
    }

    void writable() {
        while (m_written < m_output.size()) {
            const ssize_t count = ::send(m_descriptor, m_output.constData() + m_written,
                                         size_t(m_output.size() - m_written), MSG_NOSIGNAL);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!m_writer) {
                    m_writer = new QSocketNotifier(qintptr(m_descriptor), QSocketNotifier::Write, this);
                    connect(m_writer, &QSocketNotifier::activated, this, [this] { writable(); });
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
        // The end of the stream follows the response; there is no keep-alive.
        ::shutdown(m_descriptor, SHUT_WR);
        m_phase = Phase::lingering;
        m_lingerDeadline = QDeadlineTimer(lingerMilliseconds);
        m_reader->setEnabled(true);
        discardUntilClosed();
        if (m_phase == Phase::lingering)
            m_worker->lingerUntilClosed(this);
    }

    void discardUntilClosed() {
        for (;;) {
            char chunk[LocalHTTPServer::readSize];
            const ssize_t count = ::recv(m_descriptor, chunk, sizeof chunk, 0);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (count <= 0)
                return close();
        }
    }

    int m_descriptor;
    HTTPServerWorker* const m_worker;
    QSocketNotifier* const m_reader;
    QSocketNotifier* m_writer = nullptr;
    Phase m_phase = Phase::receiving;
    QByteArray m_buffer;
    bool m_sawHeadEnd = false;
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

void HTTPServerWorker::accept(qintptr descriptor) {
    const int fd = int(descriptor);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        ::close(fd);
        return;
    }
    auto* connection = new HTTPConnection(fd, this);
    // The request is often there already; reading now saves a trip through the event loop.
    connection->readable();
}

void HTTPServerWorker::lingerUntilClosed(HTTPConnection* connection) {
    m_lingering.insert(connection);
    if (!m_lingerSweep.isActive())
        m_lingerSweep.start(1000, this);
}

void HTTPServerWorker::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_lingerSweep.timerId())
        return QObject::timerEvent(event);
    std::vector<HTTPConnection*> expired;
    for (HTTPConnection* connection : m_lingering) {
        if (connection->lingeredEnough())
            expired.push_back(connection);
    }
    for (HTTPConnection* connection : expired)
        connection->close();
    if (m_lingering.empty())
        m_lingerSweep.stop();
}

LocalHTTPServer::LocalHTTPServer(quint16 port, Handler handler, QObject* parent)
    : QObject(parent), m_port(port), m_worker(new HTTPServerWorker(this, port, std::move(handler))) {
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
