#pragma once

#include <QByteArray>

#include <chrono>
#include <optional>
#include <vector>

namespace corvane {

// The open connections of the HTTP server's loop, in a table indexed by descriptor (no allocation per
// connection), and three lists that give them deadlines: the connections still waiting for their request
// head, those sending (a response not yet taken in) and those lingering (answered, the peer still sending after
// it). Each list is in the order its connections joined it, which is the order of their deadlines.
class HTTPConnectionTable {
public:
    using Clock = std::chrono::steady_clock;

    struct Connection {
        enum class Phase : quint8 { closed, receiving, sending, lingering };
        Phase phase = Phase::closed;
        bool fromAnotherUser = false;
        // A blank line arrived but the head before it is no request; no later byte changes that.
        bool headEnded = false;
        // The peer finished sending (or failed): nothing more will come.
        bool peerDone = false;
        // Bytes may still be on their way after the head (a body, another request).
        bool peerMaySendMore = false;
        // Registered with epoll, for reading or (while sending) for writing.
        bool watched = false;
        // Neighbours in the list of its phase.
        int previous = -1;
        int next = -1;
        Clock::time_point deadline;
        // What was received so far while receiving; what is left to send while sending.
        QByteArray bytes;
    };

    // A fresh entry, receiving, for a descriptor just accepted.
    Connection& open(int descriptor);
    // Forgets the connection (its descriptor is closed by the caller).
    void release(int descriptor);
    Connection& operator[](int descriptor) { return m_connections[size_t(descriptor)]; }
    bool isOpen(int descriptor) const {
        return descriptor >= 0 && size_t(descriptor) < m_connections.size() &&
               m_connections[size_t(descriptor)].phase != Connection::Phase::closed;
    }
    int openCount() const { return m_open; }
    std::vector<int> openDescriptors() const;

    // Puts the connection at the end of the list of its phase, due after wait.
    void append(int descriptor, Clock::duration wait);
    // Takes the connection out of the list of its phase, if it is there; call before changing its phase.
    void unlink(int descriptor);
    // The connection waiting longest for its head, or -1.
    int oldestWaiting() const { return m_waiting.first; }
    // The connection lingering longest after its response, or -1.
    int oldestLingering() const { return m_lingering.first; }
    // A connection of any list whose deadline has passed, or -1.
    int expired(Clock::time_point now) const;
    std::optional<Clock::time_point> nextDeadline() const;

private:
    struct List {
        int first = -1;
        int last = -1;
    };
    List* listOf(const Connection& connection);

    std::vector<Connection> m_connections;
    int m_open = 0;
    List m_waiting;
    List m_sending;
    List m_lingering;
};

} // namespace corvane
