#pragma once

// A blocking TCP client on plain sockets, so tests can half-close and send exact pieces.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

class LoopbackClient {
public:
    explicit LoopbackClient(quint16 port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        // Each send leaves as its own segment, so pieces reach the server as separate reads.
        const int one = 1;
        if (m_fd >= 0)
            ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~LoopbackClient() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool isConnected() const { return m_fd >= 0; }

    bool send(const QByteArray& bytes) {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t count = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return false;
            sent += count;
        }
        return true;
    }

    // The client's end of the stream: the server sees the peer finish sending.
    void finishSending() { ::shutdown(m_fd, SHUT_WR); }

    // True when nothing (no byte, no end of stream) arrives within the time; the bytes stay unread.
    bool staysSilentFor(int milliseconds) {
        pollfd entry{m_fd, POLLIN, 0};
        return ::poll(&entry, 1, milliseconds) == 0;
    }

    // Everything up to the server's end of the stream; `closed` tells whether the end arrived in time.
    QByteArray readToEnd(bool* closed = nullptr, int milliseconds = 10000) {
        QByteArray all;
        const QDeadlineTimer deadline(milliseconds);
        bool ended = false;
        while (!deadline.hasExpired()) {
            pollfd entry{m_fd, POLLIN, 0};
            if (::poll(&entry, 1, int(deadline.remainingTime())) <= 0)
                continue;
            char chunk[65536];
            const ssize_t count = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0) {
                ended = true;
                break;
            }
            all.append(chunk, count);
        }
        if (closed)
            *closed = ended;
        return all;
    }

private:
    int m_fd;
};

// One whole exchange: connect, send, read the answer up to the server's close.
inline QByteArray exchange(quint16 port, const QByteArray& request) {
    LoopbackClient client(port);
    if (!client.isConnected() || !client.send(request))
        return {};
    return client.readToEnd();
}

struct ParsedResponse {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// Status and body of a serialized response; status 0 when the bytes are not one.
inline ParsedResponse parseResponse(const QByteArray& bytes) {
    ParsedResponse response;
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (!bytes.startsWith("HTTP/1.1 ") || end < 0)
        return response;
    response.head = bytes.left(end);
    response.body = bytes.mid(end + 4);
    response.status = bytes.mid(9, 3).toInt();
    return response;
}
