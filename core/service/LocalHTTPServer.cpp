#include "service/LocalHTTPServer.h"

#include "service/HTTPServerLoop.h"
#include "storage/FileStorage.h"

#include <QThread>

#include <cerrno>

namespace corvane {

LocalHTTPServer::LocalHTTPServer(quint16 port, Handler handler, QObject* parent)
    : LocalHTTPServer(port, std::move(handler), Limits{}, parent) {}

LocalHTTPServer::LocalHTTPServer(quint16 port, Handler handler, Limits limits, QObject* parent)
    : QObject(parent), m_port(port) {
    qRegisterMetaType<State>();
    // Reports are posted to this object, so they arrive on its thread; once it is gone they are dropped with it.
    m_loop = std::make_unique<HTTPServerLoop>(
        port, std::move(handler), limits, [this](const State& state, quint16 listeningPort) {
            QMetaObject::invokeMethod(
                this, [this, state, listeningPort] { deliver(state, listeningPort); }, Qt::QueuedConnection);
        });
    m_thread.reset(QThread::create([loop = m_loop.get()] { loop->run(); }));
    m_thread->setObjectName(QStringLiteral("Corvane.http"));
    m_thread->start();
}

LocalHTTPServer::~LocalHTTPServer() {
    // The loop ends before anything it uses goes; its open connections are closed with it.
    m_loop->quit();
    m_thread->wait();
}

void LocalHTTPServer::start() {
    m_loop->start();
}

void LocalHTTPServer::stop() {
    m_loop->stop();
}

QString LocalHTTPServer::listenFailure(quint16 port, int error) {
    switch (error) {
    case EADDRINUSE:
        return tr("端口 %1 已被其他程序占用。").arg(port);
    case EACCES:
    case EPERM:
        return tr("没有使用端口 %1 的权限。").arg(port);
    default:
        return FileError::reasonFor(error);
    }
}

void LocalHTTPServer::deliver(const State& state, quint16 listeningPort) {
    m_state = state;
    m_listeningPort = listeningPort;
    emit stateChanged(m_state);
}

} // namespace corvane
