#include "service/LocalHTTPServer.h"

#include "LoopbackClient.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <QProcess>

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace corvane;
using State = LocalHTTPServer::State;

namespace {

const QByteArray badRequest("HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                            "Content-Length: 11\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
                            "Cross-Origin-Resource-Policy: same-origin\r\n"
                            "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n"
                            "Connection: close\r\n\r\nbad request");

// Answers with what it was given and where it ran.
HTTPResponse echo(const HTTPRequest& request) {
    return HTTPResponse::text(request.method + QLatin1Char(' ') + request.path + QLatin1Char(' ') +
                              request.headers.value(QStringLiteral("host")) + QLatin1Char(' ') +
                              QThread::currentThread()->objectName());
}

// Waits on the event loop until the server has reported the state.
bool reaches(const LocalHTTPServer& server, State::Kind kind) {
    return QTest::qWaitFor([&] { return server.state().kind == kind; }, 10000);
}

// Whether the client has had no answer although the server has just answered a whole request on another connection.
// Its thread has then had its turn after the client's bytes arrived, so silence is a decision and not slowness.
bool staysSilentWhileOthersAreAnswered(LoopbackClient& client, quint16 port) {
    const QByteArray other = exchange(port, "GET /other HTTP/1.1\r\nHost: localhost\r\n\r\n");
    return other.startsWith("HTTP/1.1 200 OK\r\n") && client.staysSilentFor(20);
}

// Counts the handler's calls for every path but the other connections' "/other".
LocalHTTPServer::Handler counting(std::atomic<int>& calls) {
    return [&calls](const HTTPRequest& request) {
        if (request.path != QLatin1String("/other"))
            ++calls;
        return echo(request);
    };
}

// A client whose socket the kernel records as another user's (only root may do so), as a process of theirs would.
std::unique_ptr<LoopbackClient> clientOfAnotherUser(quint16 port) {
    const auto previous = uid_t(::setfsuid(65534));
    auto client = std::make_unique<LoopbackClient>(port);
    ::setfsuid(previous);
    return client;
}

std::unique_ptr<LocalHTTPServer> runningServer(LocalHTTPServer::Handler handler = echo, quint16 port = 0,
                                               LocalHTTPServer::Limits limits = {}) {
    auto server = std::make_unique<LocalHTTPServer>(port, std::move(handler), limits);
    server->start();
    if (!reaches(*server, State::Kind::running))
        return nullptr;
    return server;
}

} // namespace

class LocalHTTPServerTest : public QObject {
    Q_OBJECT

private slots:
    void answersOnceTheBlankLineArrives_data() {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::newRow("a request sent in one piece") << QList<QByteArray>{"GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n"};
        QTest::newRow("a request sent in small pieces")
            << QList<QByteArray>{"GE", "T /", "x HT", "TP/1.1\r", "\nHost: loc", "alhost\r\n", "\r", "\n"};
        QTest::newRow("a blank line split between its two line ends")
            << QList<QByteArray>{"GET /x HTTP/1.1\r\nHost: localhost\r\n", "\r\n"};
        QTest::newRow("a blank line split after its first carriage return")
            << QList<QByteArray>{"GET /x HTTP/1.1\r\nHost: localhost\r\n\r", "\n"};
    }

    void answersOnceTheBlankLineArrives() {
        QFETCH(QList<QByteArray>, pieces);
        const auto server = runningServer();
        QVERIFY(server);
        LoopbackClient client(server->listeningPort());
        QVERIFY(client.isConnected());
        for (const QByteArray& piece : pieces) {
            QVERIFY2(staysSilentWhileOthersAreAnswered(client, server->listeningPort()),
                     "answered before the head was complete");
            QVERIFY(client.send(piece));
        }
        bool closed = false;
        const ParsedResponse response = parseResponse(client.readToEnd(&closed));
        QVERIFY(closed);
        QCOMPARE(response.status, 200);
        // The handler ran on the server's own thread.
        QCOMPARE(response.body, QByteArray("GET /x localhost Corvane.http"));
    }

    void answersOnlyTheFirstRequestOfAConnection() {
        std::atomic<int> calls = 0;
        const auto server = runningServer([&](const HTTPRequest& request) {
            ++calls;
            return echo(request);
        });
        QVERIFY(server);
        const QByteArray answer = exchange(server->listeningPort(), "GET /a HTTP/1.1\r\nContent-Length: 5\r\n\r\n"
                                                                    "hello"
                                                                    "GET /b HTTP/1.1\r\n\r\n");
        QCOMPARE(parseResponse(answer).body, QByteArray("GET /a  Corvane.http"));
        QCOMPARE(answer.count("HTTP/1.1 "), 1);
        QCOMPARE(calls.load(), 1);
    }

    void aClientStillSendingGetsTheWholeResponse() {
        const auto server = runningServer();
        QVERIFY(server);
        LoopbackClient client(server->listeningPort());
        QVERIFY(client.isConnected());
        QVERIFY(client.send("GET /upload HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n" + QByteArray(1024, 'x')));
        // The rest of the body arrives after the response: closing on it would reset the connection.
        QVERIFY(!client.staysSilentFor(10000));
        for (int i = 0; i < 16; ++i)
            client.send(QByteArray(65536, 'x'));
        bool closed = false;
        QCOMPARE(parseResponse(client.readToEnd(&closed)).body, QByteArray("GET /upload  Corvane.http"));
        QVERIFY(closed);
    }

    // More than the socket takes at once: the rest goes out as the client reads, and the stream still ends.
    void aResponseLargerThanTheSocketTakesArrivesWhole() {
        QString page;
        for (int i = 0; page.size() < 8 * 1024 * 1024; ++i)
            page += QString::number(i) + QLatin1Char('\n');
        const auto server = runningServer([&page](const HTTPRequest&) { return HTTPResponse::text(page); });
        QVERIFY(server);
        LoopbackClient client(server->listeningPort());
        QVERIFY(client.send("GET /page HTTP/1.1\r\n\r\n"));
        // Another connection answered first: the server has stopped at a full socket and moved on.
        QCOMPARE(parseResponse(exchange(server->listeningPort(), "GET /other HTTP/1.1\r\n\r\n")).status, 200);
        bool closed = false;
        const QByteArray answer = client.readToEnd(&closed);
        QVERIFY(closed);
        QCOMPARE(parseResponse(answer).body, page.toUtf8());
    }

    void aBodyAnnouncedByTheHeadIsStillTakenIn_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("a length") << QByteArray("Content-Length: 5");
        QTest::newRow("chunks") << QByteArray("Transfer-Encoding: chunked");
    }

    // The head came alone and its body follows the response: the server reads it instead of resetting.
    void aBodyAnnouncedByTheHeadIsStillTakenIn() {
        QFETCH(QByteArray, header);
        const auto server = runningServer();
        QVERIFY(server);
        LoopbackClient client(server->listeningPort());
        QVERIFY(client.send("GET /upload HTTP/1.1\r\n" + header + "\r\n\r\n"));
        bool closed = false;
        QCOMPARE(parseResponse(client.readToEnd(&closed)).body, QByteArray("GET /upload  Corvane.http"));
        QVERIFY(closed);
        // A closed socket answers the first piece with a reset, which fails the second.
        QVERIFY(client.send("hel"));
        QVERIFY2(client.send("lo"), "the server reset the connection");
    }

    void refusesWhatIsNoRequest_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("waitsForTheClient");

        QTest::newRow("a request line of one word waits until the client half-closes")
            << QByteArray("GET\r\n\r\n") << true;
        QTest::newRow("bytes that are not UTF-8 in the head wait until the client half-closes")
            << QByteArray("GET /\xff HTTP/1.1\r\nHost: localhost\r\n\r\n") << true;
        QTest::newRow("an unfinished head waits until the client half-closes")
            << QByteArray("GET / HTTP/1.1\r\n") << true;
        QTest::newRow("a client that half-closes without sending anything") << QByteArray() << true;
        QTest::newRow("exactly 65,536 bytes without a blank line still wait")
            << QByteArray(LocalHTTPServer::headLimit, 'a') << true;
        QTest::newRow("70,000 bytes without a blank line are refused at once") << QByteArray(70000, 'a') << false;
        QTest::newRow("a one-word request line followed by 70,000 bytes is refused at once")
            << QByteArray("GET\r\n\r\n") + QByteArray(70000, 'a') << false;
    }

    void refusesWhatIsNoRequest() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, waitsForTheClient);
        std::atomic<int> calls = 0;
        const auto server = runningServer(counting(calls));
        QVERIFY(server);
        LoopbackClient client(server->listeningPort());
        QVERIFY(client.isConnected());
        QVERIFY(client.send(bytes));
        if (waitsForTheClient) {
            QVERIFY2(staysSilentWhileOthersAreAnswered(client, server->listeningPort()),
                     "answered before the client finished sending");
            client.finishSending();
        }
        bool closed = false;
        QCOMPARE(client.readToEnd(&closed), badRequest);
        QVERIFY(closed);
        QCOMPARE(calls.load(), 0);
    }

    void sendsAnyOtherStatusWithTheReasonError() {
        const auto server =
            runningServer([](const HTTPRequest&) { return HTTPResponse::text(QStringLiteral("boom"), 500); });
        QVERIFY(server);
        const QByteArray answer = exchange(server->listeningPort(), "GET / HTTP/1.1\r\n\r\n");
        QVERIFY2(answer.startsWith("HTTP/1.1 500 Error\r\n"), answer.constData());
        QVERIFY(answer.endsWith("\r\n\r\nboom"));
    }

    void reportsStatesOnTheOwnersThread() {
        LocalHTTPServer server(0, echo);
        QCOMPARE(server.state(), State::stopped());
        QList<State> states;
        bool allOnMainThread = true;
        connect(&server, &LocalHTTPServer::stateChanged, this, [&](const State& state) {
            allOnMainThread = allOnMainThread && QThread::currentThread() == thread();
            QCOMPARE(server.state(), state); // replaced before the signal
            states.append(state);
        });
        server.start();
        server.start(); // a listener exists by then: nothing happens
        QVERIFY(reaches(server, State::Kind::running));
        const quint16 port = server.listeningPort();
        QVERIFY(port != 0);
        QCOMPARE(parseResponse(exchange(port, "GET / HTTP/1.1\r\n\r\n")).status, 200);

        server.stop();
        QVERIFY(reaches(server, State::Kind::stopped));
        QCOMPARE(states, (QList<State>{State::starting(), State::running(), State::stopped()}));
        QVERIFY(allOnMainThread);
        QVERIFY(!LoopbackClient(port).isConnected());
    }

    void aPortInUseFailsUntilItIsFree() {
        QTcpServer occupant;
        QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
        const quint16 port = occupant.serverPort();

        LocalHTTPServer server(port, echo);
        QList<State> states;
        connect(&server, &LocalHTTPServer::stateChanged, this, [&](const State& state) { states.append(state); });
        server.start();
        QVERIFY(reaches(server, State::Kind::failed));
        QCOMPARE(states.size(), 2);
        QCOMPARE(states[0], State::starting());
        QVERIFY(!server.state().message.isEmpty());
        QCOMPARE(server.state(), State::failed(server.state().message));
        QVERIFY(server.state() != State::failed(QStringLiteral("another reason")));

        server.stop();
        QVERIFY(reaches(server, State::Kind::stopped));

        // The failed listener was forgotten, so starting again creates a new one.
        occupant.close();
        server.start();
        QVERIFY(reaches(server, State::Kind::running));
        QCOMPARE(server.listeningPort(), port);
    }

    // Out of descriptors, the server cannot even set up its loop: it says so instead of hanging or spinning.
    void aServerWithoutDescriptorsReportsTheFailure() {
        rlimit limit{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        QVERIFY(lowestFree >= 0);
        ::close(lowestFree);
        rlimit none = limit;
        none.rlim_cur = rlim_t(lowestFree);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &none), 0);
        auto server = std::make_unique<LocalHTTPServer>(0, echo);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);

        server->start();
        QVERIFY(reaches(*server, State::Kind::failed));
        QCOMPARE(server->state().message, LocalHTTPServer::listenFailure(0, EMFILE));
        server->stop();
        QVERIFY(reaches(*server, State::Kind::stopped));
        server.reset();
    }

    void reusesAPortWhoseLastConnectionsAreStillClosing() {
        quint16 port = 0;
        {
            const auto first = runningServer();
            QVERIFY(first);
            port = first->listeningPort();
            // The server closes first, so its side of the connection lingers in TIME_WAIT.
            QCOMPARE(parseResponse(exchange(port, "GET / HTTP/1.1\r\n\r\n")).status, 200);
        }
        const auto second = runningServer(echo, port);
        QVERIFY2(second, "the port could not be bound again");
        QCOMPARE(parseResponse(exchange(port, "GET / HTTP/1.1\r\n\r\n")).status, 200);
    }

    void listensOnTheLoopbackAddressOnly() {
        const auto server = runningServer();
        QVERIFY(server);
        const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
        const auto other = std::find_if(addresses.cbegin(), addresses.cend(), [](const QHostAddress& address) {
            return address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback();
        });
        if (other == addresses.cend())
            QSKIP("this machine has no IPv4 address besides the loopback address");
        QTcpSocket socket;
        socket.connectToHost(*other, server->listeningPort());
        QVERIFY(!socket.waitForConnected(5000));
        QCOMPARE(socket.error(), QAbstractSocket::ConnectionRefusedError);
    }

    void idleConnectionsDoNotHoldUpOthers() {
        const auto server = runningServer();
        QVERIFY(server);
        std::vector<std::unique_ptr<LoopbackClient>> idle;
        for (int i = 0; i < 200; ++i) {
            idle.push_back(std::make_unique<LoopbackClient>(server->listeningPort()));
            QVERIFY(idle.back()->isConnected());
            QVERIFY(idle.back()->send("GET / HTTP/1.1\r\nHost: loc"));
        }
        QCOMPARE(parseResponse(exchange(server->listeningPort(), "GET /busy HTTP/1.1\r\n\r\n")).status, 200);
        // The idle ones are still waiting and are answered once they finish.
        QVERIFY(idle.front()->send("alhost\r\n\r\n"));
        QCOMPARE(parseResponse(idle.front()->readToEnd()).body, QByteArray("GET / localhost Corvane.http"));
    }

    void aHeadNotCompleteInTimeIsClosed_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("a client that stops in the middle of its head") << QByteArray("GET / HTTP/1.1\r\nHost: loc");
        // The kernel hands a connection over once its first bytes arrive; one without any must not stay forever.
        QTest::newRow("a client that never sends a byte") << QByteArray();
    }

    void aHeadNotCompleteInTimeIsClosed() {
        QFETCH(QByteArray, sent);
        const auto server = runningServer(echo, 0, {.headTimeoutMilliseconds = 300, .connections = 256});
        QVERIFY(server);
        LoopbackClient slow(server->listeningPort());
        QVERIFY(slow.isConnected());
        QVERIFY(slow.send(sent));
        LoopbackClient prompt(server->listeningPort());
        QVERIFY(prompt.send("GET /prompt HTTP/1.1\r\n\r\n"));
        bool closed = false;
        QCOMPARE(slow.readToEnd(&closed, 5000), QByteArray());
        QVERIFY(closed);
        QCOMPARE(parseResponse(prompt.readToEnd()).body, QByteArray("GET /prompt  Corvane.http"));
    }

    void beyondTheLimitTheOldestWaitingConnectionIsClosed() {
        const auto server = runningServer(echo, 0, {.headTimeoutMilliseconds = 60000, .connections = 3});
        QVERIFY(server);
        std::vector<std::unique_ptr<LoopbackClient>> waiting;
        for (int i = 0; i < 3; ++i) {
            waiting.push_back(std::make_unique<LoopbackClient>(server->listeningPort()));
            QVERIFY(waiting.back()->send("GET /" + QByteArray::number(i) + " HTTP/1.1\r\n"));
            QVERIFY(waiting.back()->staysSilentFor(20));
        }
        // A fourth makes room by closing the first; it and the two others are still served.
        QCOMPARE(parseResponse(exchange(server->listeningPort(), "GET /new HTTP/1.1\r\n\r\n")).status, 200);
        bool closed = false;
        QCOMPARE(waiting[0]->readToEnd(&closed, 5000), QByteArray());
        QVERIFY(closed);
        for (int i = 1; i < 3; ++i) {
            QVERIFY(waiting[i]->send("\r\n"));
            QCOMPARE(parseResponse(waiting[i]->readToEnd()).body, "GET /" + QByteArray::number(i) + "  Corvane.http");
        }
    }

    // A local process opening connections without end neither starves a normal client nor runs the
    // program out of descriptors.
    void aThousandStalledConnectionsLeaveNormalClientsServed() {
        std::atomic<int> calls = 0;
        const auto server = runningServer([&](const HTTPRequest& request) {
            ++calls;
            return echo(request);
        });
        QVERIFY(server);
        const quint16 port = server->listeningPort();
        std::vector<std::unique_ptr<LoopbackClient>> stalled;
        int answered = 0;
        for (int batch = 0; batch < 10; ++batch) {
            for (int i = 0; i < 100; ++i) {
                stalled.push_back(std::make_unique<LoopbackClient>(port));
                QVERIFY(stalled.back()->isConnected());
                QVERIFY(stalled.back()->send("GET / HTTP/1.1\r\nHost: loc"));
            }
            for (int i = 0; i < 5; ++i)
                answered +=
                    parseResponse(exchange(port, "GET /code HTTP/1.1\r\n\r\n")).body == "GET /code  Corvane.http";
        }
        QCOMPARE(answered, 50);
        QCOMPARE(calls.load(), 50);
        // The server holds no more than its limit: the oldest stalled ones were closed to make room.
        const auto closedByTheServer = [&] {
            return std::count_if(stalled.begin(), stalled.end(),
                                 [](const auto& client) { return !client->staysSilentFor(0); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(closedByTheServer() >= 1000 - LocalHTTPServer::Limits{}.connections, 10000);
        QVERIFY(stalled.back()->staysSilentFor(0));
    }

    void anotherUsersProcessIsRefused_data() {
        QTest::addColumn<bool>("asAnotherUser");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("the program's own user gets the answer")
            << false << QByteArray("GET /code/x localhost Corvane.http");
        QTest::newRow("another user gets 403")
            << true << QByteArray("forbidden: only the user running Corvane gets codes");
    }

    void anotherUsersProcessIsRefused() {
        QFETCH(bool, asAnotherUser);
        QFETCH(QByteArray, answer);
        if (asAnotherUser && ::geteuid() != 0)
            QSKIP("running a process as another user needs root");
        std::atomic<int> calls = 0;
        const auto server = runningServer([&](const HTTPRequest& request) {
            ++calls;
            return echo(request);
        });
        QVERIFY(server);
        // A real client process: bash's own TCP redirection, so nothing else needs installing.
        const QString script = QStringLiteral("exec 3<>/dev/tcp/127.0.0.1/%1 && printf 'GET /code/x HTTP/1.1\\r\\n"
                                              "Host: localhost\\r\\n\\r\\n' >&3 && cat <&3")
                                   .arg(server->listeningPort());
        QStringList arguments{QStringLiteral("bash"), QStringLiteral("-c"), script};
        if (asAnotherUser)
            arguments = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                    QStringLiteral("--clear-groups")} +
                        arguments;
        QProcess client;
        client.start(asAnotherUser ? QStringLiteral("setpriv") : arguments.takeFirst(), arguments);
        QVERIFY(client.waitForFinished(10000));
        QCOMPARE(client.exitCode(), 0);
        const ParsedResponse response = parseResponse(client.readAllStandardOutput());
        QCOMPARE(response.status, asAnotherUser ? 403 : 200);
        QCOMPARE(response.body, answer);
        QCOMPARE(calls.load(), asAnotherUser ? 0 : 1);
    }

    // Another user announces bodies it never sends, on more connections than the server keeps, over and over.
    // Its connections end with their 403; the user's own requests are all answered meanwhile.
    void anotherUsersAnnouncedBodiesDoNotCrowdOutTheOwner() {
        if (::geteuid() != 0)
            QSKIP("connections of another user need root");
        std::atomic<int> calls = 0;
        const auto server = runningServer(counting(calls));
        QVERIFY(server);
        const quint16 port = server->listeningPort();
        int asked = 0;
        int answered = 0;
        for (int round = 0; round < 3; ++round) {
            std::vector<std::unique_ptr<LoopbackClient>> attackers;
            for (int i = 0; i < 300; ++i) {
                attackers.push_back(clientOfAnotherUser(port));
                QVERIFY(attackers.back()->isConnected());
                QVERIFY(attackers.back()->send("POST /code/x HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n"));
            }
            for (const auto& attacker : attackers)
                QVERIFY(!attacker->staysSilentFor(5000));
            for (int i = 0; i < 10; ++i, ++asked)
                answered += parseResponse(exchange(port, "GET /code HTTP/1.1\r\n\r\n")).status == 200;
        }
        QCOMPARE(answered, asked);
        QCOMPARE(calls.load(), asked);
        // A refused connection is gone at once, its 403 delivered first: the rest of its body meets a reset.
        const auto attacker = clientOfAnotherUser(port);
        QVERIFY(attacker->send("POST /code/x HTTP/1.1\r\nContent-Length: 1000000\r\n\r\nhel"));
        bool closed = false;
        QCOMPARE(parseResponse(attacker->readToEnd(&closed)).status, 403);
        QVERIFY(closed);
        // A send fails on the reset already there, or draws one, which a loaded machine may deliver a little later;
        // a server still reading the body would take every send.
        QVERIFY2(QTest::qWaitFor([&] { return !attacker->send("lo"); }, 5000),
                 "the server is still reading another user's body");
    }

    // Another user's connections that never finish their heads fill no more than their share of the table,
    // so the user's own connection waiting for the rest of its head is not closed to make room for them.
    void anotherUsersStalledConnectionsLeaveTheOwnersShare() {
        if (::geteuid() != 0)
            QSKIP("connections of another user need root");
        const auto server = runningServer(echo, 0, {.headTimeoutMilliseconds = 60000, .connections = 256});
        QVERIFY(server);
        const quint16 port = server->listeningPort();
        LoopbackClient slow(port);
        QVERIFY(slow.send("GET /slow HTTP/1.1\r\n"));
        QVERIFY(staysSilentWhileOthersAreAnswered(slow, port));
        std::vector<std::unique_ptr<LoopbackClient>> stalled;
        for (int i = 0; i < 300; ++i) {
            stalled.push_back(clientOfAnotherUser(port));
            QVERIFY(stalled.back()->isConnected());
            QVERIFY(stalled.back()->send("GET / HTTP/1.1\r\nHost: loc"));
        }
        // Accepted after all of them, so the server has seen them all by its answer.
        for (int i = 0; i < 10; ++i)
            QCOMPARE(parseResponse(exchange(port, "GET /code HTTP/1.1\r\n\r\n")).status, 200);
        QVERIFY(slow.send("\r\n"));
        QCOMPARE(parseResponse(slow.readToEnd()).body, QByteArray("GET /slow  Corvane.http"));
        // The first of another user's connections are the ones kept; the last ones found the share full.
        QVERIFY(stalled.front()->staysSilentFor(0));
        QVERIFY(!stalled.back()->staysSilentFor(0));
    }

    void answeredConnectionsStillDrainingMakeRoomFirst_data() {
        QTest::addColumn<bool>("withAWaitingClient");
        QTest::newRow("a table full of answered connections still draining their bodies") << false;
        QTest::newRow("a waiting client outlasts the answered ones") << true;
    }

    // A full table gives up the connections already answered before those still waiting for their heads.
    void answeredConnectionsStillDrainingMakeRoomFirst() {
        QFETCH(bool, withAWaitingClient);
        const int limit = 4;
        const auto server = runningServer(echo, 0, {.headTimeoutMilliseconds = 60000, .connections = limit});
        QVERIFY(server);
        const quint16 port = server->listeningPort();
        LoopbackClient waiting(port);
        if (withAWaitingClient) {
            QVERIFY(waiting.send("GET /waiting HTTP/1.1\r\n"));
            QVERIFY(staysSilentWhileOthersAreAnswered(waiting, port));
        }
        std::vector<std::unique_ptr<LoopbackClient>> draining;
        while (int(draining.size()) + int(withAWaitingClient) < limit) {
            draining.push_back(std::make_unique<LoopbackClient>(port));
            QVERIFY(draining.back()->send("POST /upload HTTP/1.1\r\nContent-Length: 1000\r\n\r\n"));
            // Answered and ended by the server, which still reads for the body.
            bool closed = false;
            QCOMPARE(parseResponse(draining.back()->readToEnd(&closed)).status, 200);
            QVERIFY(closed);
        }
        QCOMPARE(parseResponse(exchange(port, "GET /new HTTP/1.1\r\n\r\n")).body, QByteArray("GET /new  Corvane.http"));
        if (withAWaitingClient) {
            QVERIFY(waiting.send("\r\n"));
            QCOMPARE(parseResponse(waiting.readToEnd()).body, QByteArray("GET /waiting  Corvane.http"));
        }
    }

    void destroyingTheServerClosesItsConnections() {
        auto server = runningServer();
        QVERIFY(server);
        LoopbackClient client(server->listeningPort());
        QVERIFY(client.isConnected());
        QVERIFY(client.send("GET / HTTP/1.1\r\n"));
        QVERIFY(staysSilentWhileOthersAreAnswered(client, server->listeningPort()));
        server.reset();
        bool closed = false;
        QCOMPARE(client.readToEnd(&closed), QByteArray());
        QVERIFY(closed);
    }
};

QTEST_GUILESS_MAIN(LocalHTTPServerTest)
#include "LocalHTTPServerTest.moc"
