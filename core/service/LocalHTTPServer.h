#pragma once

#include "service/HTTPRequest.h"
#include "service/HTTPResponse.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QThread;

namespace corvane {

class HTTPServerLoop;

// A minimal HTTP/1.1 server on 127.0.0.1: one request per connection, one response, then close.
// Only processes of the user running the server are answered; any other user gets 403.
// Connections are served on the thread "Corvane.http"; state changes arrive on the owner's thread.
class LocalHTTPServer : public QObject {
    Q_OBJECT
public:
    struct State {
        enum class Kind { failed, stopped, starting, running };

        Kind kind = Kind::stopped;
        // Why it failed; empty in every other state.
        QString message;

        static State failed(const QString& message) { return {Kind::failed, message}; }
        static State stopped() { return {Kind::stopped, {}}; }
        static State starting() { return {Kind::starting, {}}; }
        static State running() { return {Kind::running, {}}; }

        bool operator==(const State& other) const {
            return kind == other.kind && (kind != Kind::failed || message == other.message);
        }
    };

    // Must be safe to call on the server's thread.
    using Handler = std::function<HTTPResponse(const HTTPRequest&)>;

    static constexpr qsizetype readSize = 16384;
    // More than this without a complete request head gets the 400 response.
    static constexpr qsizetype headLimit = 65536;

    // Bounds that keep a local process from holding the service (and the program's descriptors) hostage.
    struct Limits {
        // A connection whose request head is not complete by then is closed without an answer.
        int headTimeoutMilliseconds = 10000;
        // Open at once; beyond it a connection only draining its peer's bytes after its response is closed,
        // else the oldest one still waiting for its head, else the new one. A quarter is kept for the user's own.
        int connections = 256;
    };

    // Starts the server's thread; does not listen yet.
    LocalHTTPServer(quint16 port, Handler handler, QObject* parent = nullptr);
    LocalHTTPServer(quint16 port, Handler handler, Limits limits, QObject* parent = nullptr);
    ~LocalHTTPServer() override;

    quint16 port() const { return m_port; }
    // The port really listened on while running (the system's choice when port() is 0), else 0.
    quint16 listeningPort() const { return m_listeningPort; }
    const State& state() const { return m_state; }

    // Begins listening unless a listener exists. Failures arrive as the state failed.
    void start();
    // Closes the listener, if any, and reports stopped. Connections already accepted are still answered.
    void stop();

    // Why listening on port failed, from the system's error number, in the interface language.
    static QString listenFailure(quint16 port, int error);

signals:
    // Emitted on this object's thread after state() has been replaced.
    void stateChanged(const corvane::LocalHTTPServer::State& state);

private:
    void deliver(const State& state, quint16 listeningPort);

    const quint16 m_port;
    State m_state;
    quint16 m_listeningPort = 0;
    std::unique_ptr<HTTPServerLoop> m_loop;
    std::unique_ptr<QThread> m_thread;
};

} // namespace corvane

Q_DECLARE_METATYPE(corvane::LocalHTTPServer::State)
