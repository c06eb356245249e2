#pragma once

#include "service/HTTPConnectionTable.h"
#include "service/LocalHTTPServer.h"
#include "service/PeerOwner.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace corvane {

// The server's own thread: one epoll loop that accepts, reads, answers and closes every connection
// itself. A request that is complete when its connection is accepted is answered with a handful of
// system calls and no allocation beyond the handler's; only connections that must wait are watched.
class HTTPServerLoop {
public:
    // Called on the loop's thread whenever the listening state changes.
    using Report = std::function<void(const LocalHTTPServer::State& state, quint16 listeningPort)>;

    HTTPServerLoop(quint16 port, LocalHTTPServer::Handler handler, LocalHTTPServer::Limits limits, Report report);
    // Closes whatever is still open; run() must have returned.
    ~HTTPServerLoop();
    HTTPServerLoop(const HTTPServerLoop&) = delete;
    HTTPServerLoop& operator=(const HTTPServerLoop&) = delete;

    // Serves until quit() is asked; call on the server's thread.
    void run();

    // Safe from any thread; the loop carries them out in the order asked.
    void start() { post(Command::start); }
    void stop() { post(Command::stop); }
    void quit() { post(Command::quit); }

private:
    using Clock = HTTPConnectionTable::Clock;
    using Connection = HTTPConnectionTable::Connection;
    enum class Command { start, stop, quit };

    void post(Command command);
    bool carryOutCommands();
    void listen();
    void closeListener();

    void acceptAll();
    void admit(int descriptor, bool fromAnotherUser);
    bool makeRoom(bool fromAnotherUser);
    void readable(int descriptor);
    void receive(int descriptor);
    bool received(int descriptor, Connection& connection, QByteArrayView data, qsizetype searchFrom);
    void respond(int descriptor, const HTTPResponse& response, bool peerMaySendMore);
    void writable(int descriptor);
    static qsizetype send(int descriptor, QByteArrayView bytes);
    void finishSending(int descriptor);
    void discardUntilClosed(int descriptor);
    void close(int descriptor);

    void watch(int descriptor, Connection& connection, unsigned events);
    void closeExpired();
    int millisecondsToNextDeadline() const;

    const quint16 m_port;
    const LocalHTTPServer::Handler m_handler;
    const LocalHTTPServer::Limits m_limits;
    const Report m_report;
    const uid_t m_user;
    PeerOwner m_peerOwner;

    int m_epoll = -1;
    int m_wake = -1;
    // Why the loop could not be set up (an errno), or 0.
    int m_setupError = 0;
    int m_listener = -1;
    sockaddr_in m_listenerAddress{};
    // While the process is out of descriptors, accepting waits until then.
    std::optional<Clock::time_point> m_acceptPausedUntil;

    HTTPConnectionTable m_connections;

    std::mutex m_commandsLock;
    std::vector<Command> m_commands;
};

} // namespace corvane
