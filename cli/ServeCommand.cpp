/*
 * Runs the local HTTP code service in the foreground until a signal or a failure ends it. The port
 * comes from --port or the stored settings, and requests are answered by CodeAPI from the opened
 * store. A signal handler writes a byte to a socket pair, a notifier in the event loop reads it
 * and asks the server to stop, and the server's stopped state then ends the loop. Teardown relies
 * on the declaration order in serveCommand.
 */
#include "ServeCommand.h"

#include "CommandLine.h"
#include "accounts/AccountStore.h"
#include "data/AppBundle.h"
#include "data/AppEnvironment.h"
#include "service/CodeAPI.h"
#include "service/LocalHTTPServer.h"
#include "settings/SettingsStore.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane {

namespace {

class ServeCommand {
    Q_DECLARE_TR_FUNCTIONS(ServeCommand)
public:
    static QString invalidPort(const QString& text) {
        return tr("端口号必须是 0–65535 之间的整数（0 表示任选一个空闲端口）：%1").arg(text);
    }
};

// The write end of the self-pipe; the signal handler may only do async-signal-safe things.
int signalWriteEnd = -1;

// A signal can land between a system call and the code that reads its errno, so the value is put
// back after the write. The result of the write is ignored: if the socket is full, it is readable
// already, which is all the notifier needs.
void onTerminationSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalWriteEnd, &byte, 1);
    errno = saved;
}

// SIGINT and SIGTERM arrive as a readable socket in the event loop, for as long as this object lives.
class TerminationSignals {
public:
    TerminationSignals() {
        // Non-blocking on both ends: the handler must not hang in write(), and the draining loop
        // in serveCommand ends when read() finds nothing more.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_pair) != 0)
            m_pair[0] = m_pair[1] = -1;
        // Set before the handlers are installed, so that the first signal finds the descriptor in
        // place.
        signalWriteEnd = m_pair[1];
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        // System calls that can be restarted resume after the handler instead of failing with
        // EINTR.
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, &m_previousInt);
        ::sigaction(SIGTERM, &action, &m_previousTerm);
    }
    ~TerminationSignals() {
        ::sigaction(SIGINT, &m_previousInt, nullptr);
        ::sigaction(SIGTERM, &m_previousTerm, nullptr);
        // The previous handlers are back by now, so a new signal no longer writes to the
        // descriptors closed below.
        signalWriteEnd = -1;
        for (const int fd : m_pair) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    // A copy would close the same descriptors a second time.
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    int readEnd() const { return m_pair[0]; }

private:
    int m_pair[2];
    struct sigaction m_previousInt {};
    struct sigaction m_previousTerm {};
};

// Each open connection holds a descriptor; the usual soft limit of 1,024 would cap the service there.
void raiseDescriptorLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        // A process may raise its soft limit up to the hard one without privileges. If this fails,
        // the service runs on with the old limit.
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::optional<quint16> portFromText(const QString& text) {
    bool ok = false;
    // Parsed as int so that the range check sees the real value: 70000 is refused here, whereas
    // quint16 would wrap it to 4464.
    const int port = text.toInt(&ok);
    if (!ok || port < 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

} // namespace

int serveCommand(const Invocation& invocation) {
    quint16 port = 0;
    if (const std::optional<QString> text = invocation.value(QStringLiteral("--port"))) {
        const std::optional<quint16> parsed = portFromText(*text);
        if (!parsed) {
            cli::printLine(stderr, ServeCommand::invalidPort(*text));
            return 2;
        }
        port = *parsed;
    } else {
        // The stored setting over the bundle's default, clamped as the tray program does.
        const AppEnvironment environment =
            AppEnvironment::fromBundle(AppBundle::ofExecutable(QCoreApplication::applicationFilePath()));
        const QString directory = invocation.value(QStringLiteral("--data-dir")).value_or(environment.dataDirectory);
        const SettingsStore settings(directory, environment.defaults);
        // Clamped before narrowing: a stored 70000 becomes 65535. Unlike a bad --port, a bad
        // setting does not end the command.
        port = quint16(std::clamp<int64_t>(settings.httpServerPort(), 0, 65535));
    }

    // Opened as the program opens its data; the service itself never changes the accounts.
    const std::unique_ptr<AccountStore> store = cli::openStore(invocation);
    if (!store)
        return 2;

    raiseDescriptorLimit();
    // Declared after the store and before the server and notifier. Locals are destroyed in
    // reverse, so the notifier goes before its descriptor is closed, and the server before the
    // store its handler refers to.
    const TerminationSignals termination;
    LocalHTTPServer server(
        port, [&store = *store](const HTTPRequest& request) { return CodeAPI::handle(request, store, now()); });

    int status = 0;
    // The running state may be reported more than once; the address is printed the first time
    // only.
    bool announced = false;
    bool stopping = false;
    QObject::connect(&server, &LocalHTTPServer::stateChanged, &server, [&](const LocalHTTPServer::State& state) {
        switch (state.kind) {
        case LocalHTTPServer::State::Kind::running:
            if (!announced) {
                announced = true;
                // The server is asked for its port because a requested port of 0 lets the system
                // choose one.
                cli::printLine(stdout, QStringLiteral("http://localhost:%1").arg(server.listeningPort()));
            }
            break;
        case LocalHTTPServer::State::Kind::failed:
            cli::printLine(stderr, state.message);
            status = 1;
            QCoreApplication::exit(status);
            break;
        case LocalHTTPServer::State::Kind::stopped:
            // Only a stop asked for by a signal ends the event loop.
            if (stopping)
                QCoreApplication::exit(status);
            break;
        case LocalHTTPServer::State::Kind::starting:
            break;
        }
    });

    QSocketNotifier signalNotifier(qintptr(termination.readEnd()), QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &server, [&] {
        char bytes[16];
        // Reads until empty: bytes left behind would make the notifier fire again at once.
        while (::read(termination.readEnd(), bytes, sizeof bytes) > 0) {
        }
        // A second signal during shutdown is drained but does not call stop() again. The loop ends
        // later, when the stopped state arrives.
        if (!stopping) {
            stopping = true;
            server.stop();
        }
    });

    // Started once the state and signal connections exist, so no state change goes unheard.
    server.start();
    return QCoreApplication::exec();
}

} // namespace corvane
