#include "desktop/ShowRequests.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace corvane {

namespace {

constexpr QByteArrayView request = "show\n";
constexpr QByteArrayView acknowledgement = "shown\n";
// "fill N\n" with N from 1 to 10, answered by one of the outcome lines.
constexpr QByteArrayView fillRequest = "fill ";
constexpr qsizetype longestRequest = 8;
constexpr int readTimeoutMilliseconds = 3000;
// How long a fill may take in the running copy: it waits up to a second for the keys to be let go.
constexpr int fillTimeoutMilliseconds = 5000;

constexpr std::pair<FillOutcome, QByteArrayView> outcomeLines[] = {
    {FillOutcome::typed, "typed\n"},
    {FillOutcome::copied, "copied\n"},
    {FillOutcome::noCode, "no-code\n"},
    {FillOutcome::busy, "busy\n"},
};
constexpr qsizetype longestAnswer = 8;

QByteArrayView lineOf(FillOutcome outcome) {
    for (const auto& [known, line] : outcomeLines) {
        if (known == outcome)
            return line;
    }
    return {};
}

// What a copy sent back, until it closed the connection or sent a whole line; empty after timeout.
QByteArray readAnswer(QLocalSocket& socket, const QDeadlineTimer& deadline) {
    QByteArray answer;
    while (!answer.endsWith('\n') && answer.size() <= longestAnswer) {
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        answer += socket.read(longestAnswer - answer.size() + 1);
    }
    return answer;
}

// Sends one request line; false when no copy listens or it does not take it in time.
bool sendRequest(QLocalSocket& socket, const QString& path, QByteArrayView line, const QDeadlineTimer& deadline) {
    socket.connectToServer(path);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    socket.write(line.data(), line.size());
    return socket.waitForBytesWritten(int(deadline.remainingTime()));
}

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
        auto* timeout = new QTimer(socket);
        timeout->setSingleShot(true);
        connect(timeout, &QTimer::timeout, socket, &QLocalSocket::abort);
        timeout->start(readTimeoutMilliseconds);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > longestRequest)
                    socket->abort();
                return;
            }
            // One request per connection.
            disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
            if (!answer(socket, socket->readLine(longestRequest + 1)))
                socket->abort();
        });
    }
}

bool ShowRequests::answer(QLocalSocket* socket, const QByteArray& line) {
    if (line == request) {
        socket->write(acknowledgement.data(), acknowledgement.size());
        socket->disconnectFromServer();
        emit showRequested();
        return true;
    }
    if (!line.startsWith(fillRequest) || !line.endsWith('\n') || !m_fill)
        return false;
    bool isNumber = false;
    const int account = line.mid(fillRequest.size()).chopped(1).toInt(&isNumber);
    if (!isNumber || account < 1 || account > 10)
        return false;
    // The fill outlasts the read time-out: it may wait for the keys to be let go.
    if (auto* timeout = socket->findChild<QTimer*>())
        timeout->start(fillTimeoutMilliseconds);
    const QPointer<QLocalSocket> caller(socket);
    m_fill(account, [caller](FillOutcome outcome) {
        if (!caller)
            return;
        const QByteArrayView reply = lineOf(outcome);
        caller->write(reply.data(), reply.size());
        caller->disconnectFromServer();
    });
    return true;
}

void ShowRequests::setFillHandler(FillHandler handler) {
    m_fill = std::move(handler);
}

bool ShowRequests::ask(const QString& path, int timeoutMilliseconds) {
    const QDeadlineTimer deadline(timeoutMilliseconds);
    QLocalSocket socket;
    return sendRequest(socket, path, request, deadline) && readAnswer(socket, deadline) == acknowledgement;
}

std::optional<FillOutcome> ShowRequests::askToFill(const QString& path, int account, int timeoutMilliseconds) {
    const QDeadlineTimer deadline(timeoutMilliseconds);
    QLocalSocket socket;
    const QByteArray line = fillRequest.toByteArray() + QByteArray::number(account) + '\n';
    if (!sendRequest(socket, path, line, deadline))
        return std::nullopt;
    const QByteArray answer = readAnswer(socket, deadline);
    for (const auto& [outcome, known] : outcomeLines) {
        if (answer == known)
            return outcome;
    }
    return std::nullopt;
}

} // namespace corvane
