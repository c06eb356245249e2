#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the update tests: it answers each path with a fixed response
// and can send the body slowly, stop sending, or hang up part-way.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>

struct FeedRoute {
    int status = 200;
    QByteArray body;
    // Whether the head announces the body's length.
    bool announceLength = true;
    // Extra header lines, such as "Location: …".
    QList<QByteArray> headers;
    // After this many body bytes the server goes silent and keeps the connection open (-1: never).
    qsizetype stallAfter = -1;
    // After this many body bytes the server closes the connection (-1: never).
    qsizetype closeAfter = -1;
    // Sends the body in pieces of this size with this pause between them (0: all at once).
    qsizetype pieceSize = 0;
    int pauseMilliseconds = 0;
};

class FeedServer {
public:
    FeedServer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                accept(socket);
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    QUrl url(const QString& path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path)); }
    void route(const QString& path, FeedRoute response) { m_routes.insert(path, std::move(response)); }
    void json(const QString& path, const QByteArray& body, int status = 200) {
        FeedRoute response;
        response.status = status;
        response.body = body;
        route(path, response);
    }

    // The request heads received so far, in order.
    const QList<QByteArray>& requests() const { return m_requests; }
    int requestsFor(const QString& path) const {
        int count = 0;
        for (const QByteArray& head : m_requests) {
            if (head.startsWith("GET " + path.toUtf8() + ' '))
                ++count;
        }
        return count;
    }
    // The value of a header in the last request for path.
    QByteArray header(const QString& path, const QByteArray& name) const {
        for (qsizetype i = m_requests.size() - 1; i >= 0; --i) {
            if (!m_requests[i].startsWith("GET " + path.toUtf8() + ' '))
                continue;
            for (const QByteArray& line : m_requests[i].split('\n')) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                    return line.mid(colon + 1).trimmed();
            }
        }
        return {};
    }

private:
    void accept(QTcpSocket* socket) {
        socket->setParent(&m_server);
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer->left(end);
            buffer->remove(0, end + 4);
            m_requests.append(head);
            const QList<QByteArray> words = head.left(head.indexOf("\r\n")).split(' ');
            const QString path = words.size() > 1 ? QString::fromUtf8(words[1]) : QString();
            answer(socket, m_routes.value(path, notFound()));
        });
    }

    static FeedRoute notFound() {
        FeedRoute response;
        response.status = 404;
        response.body = "{\"message\":\"Not Found\"}";
        return response;
    }

    static QByteArray reason(int status) {
        switch (status) {
        case 200:
            return "OK";
        case 302:
            return "Found";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        default:
            return "Status";
        }
    }

    void answer(QTcpSocket* socket, const FeedRoute& response) {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
        head += "Connection: close\r\n";
        if (response.announceLength)
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        for (const QByteArray& line : response.headers)
            head += line + "\r\n";
        head += "\r\n";
        socket->write(head);

        qsizetype limit = response.body.size();
        if (response.stallAfter >= 0)
            limit = std::min(limit, response.stallAfter);
        if (response.closeAfter >= 0)
            limit = std::min(limit, response.closeAfter);
        const bool closes = response.stallAfter < 0;
        const QByteArray body = response.body.left(limit);
        if (response.pieceSize <= 0) {
            socket->write(body);
            if (closes)
                socket->disconnectFromHost();
            return;
        }
        sendPieces(QPointer<QTcpSocket>(socket), body, 0, response.pieceSize, response.pauseMilliseconds, closes);
    }

    static void sendPieces(QPointer<QTcpSocket> socket, QByteArray body, qsizetype from, qsizetype size, int pause,
                           bool closes) {
        if (!socket)
            return;
        socket->write(body.mid(from, size));
        socket->flush();
        if (from + size >= body.size()) {
            if (closes)
                socket->disconnectFromHost();
            return;
        }
        QTimer::singleShot(pause, socket, [socket, body, from, size, pause, closes] {
            sendPieces(socket, body, from + size, size, pause, closes);
        });
    }

    QTcpServer m_server;
    QHash<QString, FeedRoute> m_routes;
    QList<QByteArray> m_requests;
};
