#include "service/PeerOwner.h"

#include <QTest>

#include <netinet/in.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace corvane;

namespace {

constexpr uid_t anotherUser = 65534;

// A descriptor closed when it goes.
struct Socket {
    int fd = -1;
    explicit Socket(int descriptor) : fd(descriptor) {}
    Socket(Socket&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    ~Socket() {
        if (fd >= 0)
            ::close(fd);
    }
};

// A client socket created with the given file-system user id, which the kernel records as the socket's owner.
Socket clientOwnedBy(uid_t owner) {
    const auto previous = uid_t(::setfsuid(owner));
    Socket client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::setfsuid(previous);
    return client;
}

// Owners as numbers, -1 for none, so a failed comparison shows them.
QList<qint64> asNumbers(const std::vector<std::optional<uid_t>>& owners) {
    QList<qint64> numbers;
    for (const std::optional<uid_t>& owner : owners)
        numbers.append(owner ? qint64(*owner) : -1);
    return numbers;
}

} // namespace

class PeerOwnerTest : public QObject {
    Q_OBJECT

private slots:
    // One batch mixes the program's own peers, another user's and a connection the kernel does not know;
    // every answer must land on its own connection.
    void eachConnectionOfABatchGetsItsOwnPeersOwner() {
        const bool asRoot = ::geteuid() == 0;
        Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        QCOMPARE(::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(::listen(listener.fd, 64), 0);
        QCOMPARE(::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &size), 0);

        // Only root can create a socket for another user; without root every peer is the program's own.
        const uid_t me = ::geteuid();
        const std::vector<uid_t> owners{me, asRoot ? anotherUser : me, me, asRoot ? anotherUser : me, me};
        std::vector<Socket> clients;
        std::vector<Socket> accepted;
        std::vector<PeerOwner::Ends> ends;
        for (const uid_t owner : owners) {
            clients.push_back(clientOwnedBy(owner));
            QCOMPARE(::connect(clients.back().fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            PeerOwner::Ends end;
            socklen_t peerSize = sizeof end.peer;
            accepted.emplace_back(::accept(listener.fd, reinterpret_cast<sockaddr*>(&end.peer), &peerSize));
            QVERIFY(accepted.back().fd >= 0);
            end.local = address;
            ends.push_back(end);
        }
        // A connection that does not exist (a port nobody connected from) has no owner.
        PeerOwner::Ends unknown = ends.front();
        unknown.peer.sin_port = htons(ntohs(unknown.peer.sin_port) == 1 ? 2 : 1);
        ends.insert(ends.begin() + 2, unknown);

        PeerOwner peerOwner;
        std::vector<std::optional<uid_t>> found(ends.size());
        peerOwner.ofEach(ends, found);
        QList<qint64> expected(owners.cbegin(), owners.cend());
        expected.insert(2, -1);
        QCOMPARE(asNumbers(found), expected);

        // One at a time, from the accepted socket itself, the same answers.
        for (size_t i = 0; i < accepted.size(); ++i)
            QCOMPARE(peerOwner.of(accepted[i].fd), std::optional<uid_t>(owners[i]));
        if (!asRoot)
            QSKIP("the peers of other users need root; only the program's own were asked about");
    }
};

QTEST_GUILESS_MAIN(PeerOwnerTest)
#include "PeerOwnerTest.moc"
