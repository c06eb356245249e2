#include "desktop/ShowRequests.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace corvane {

namespace {

constexpr QByteArrayView request = "show\n";
constexpr QByteArrayView acknowledgement = "shown\n";
constexpr int readTimeoutMilliseconds = 3000;

// Whether the process at the other end runs as this user: the socket's folder is private, but a folder given by
// the environment need not be.
bool isSameUser(const QLocalSocket& socket) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::geteuid();
}

} // namespace

ShowRequests::ShowRequests(QString path, QObject* parent) : QObject(parent), m_path(std::move(path)) {}

ShowRequests::~ShowRequests() = default;

bool ShowRequests::listen() {
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // The claim is ours, so a socket file there was left by a copy that has ended.
    QLocalServer::removeServer(m_path);
    if (!m_server->listen(m_path)) {
        m_server.reset();
        return false;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, &ShowRequests::accept);
    return true;
}

void ShowRequests::accept() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!isSameUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A caller that never finishes its line is dropped, not kept open.
        QTimer::singleShot(readTimeoutMilliseconds, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > request.size())
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(request.size() + 1);
            if (line != request) {
                socket->abort();
                return;
            }
            socket->write(acknowledgement.data(), acknowledgement.size());
            socket->disconnectFromServer();
            emit showRequested();
        });
    }
}

bool ShowRequests::ask(const QString& path, int timeoutMilliseconds) {
    const QDeadlineTimer deadline(timeoutMilliseconds);
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    socket.write(request.data(), request.size());
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return false;
    QByteArray answer;
    while (!answer.endsWith('\n') && answer.size() <= acknowledgement.size()) {
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        answer += socket.read(acknowledgement.size() - answer.size() + 1);
    }
    return answer == acknowledgement;
}

} // namespace corvane
