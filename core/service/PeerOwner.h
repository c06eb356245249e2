#pragma once

#include <netinet/in.h>
#include <optional>
#include <span>
#include <sys/types.h>

namespace corvane {

// Finds which user owns the other end of a loopback TCP connection, through the kernel's socket
// diagnostics (NETLINK_SOCK_DIAG), as `ss -e` does. Loopback is reachable by every account on the
// machine; this tells the user's own processes from the others.
class PeerOwner {
public:
    // The two ends of one IPv4 connection as the accepting side sees them.
    struct Ends {
        sockaddr_in local{};
        sockaddr_in peer{};
    };

    // As many connections as one batch asks about; a burst of new connections costs two system calls.
    static constexpr int batchSize = 32;

    PeerOwner();
    ~PeerOwner();
    PeerOwner(const PeerOwner&) = delete;
    PeerOwner& operator=(const PeerOwner&) = delete;

    // The user id of the process side of the IPv4 connection `socket`; nothing when the kernel does not
    // know it (the peer's socket is already gone, or socket diagnostics are unavailable).
    std::optional<uid_t> of(int socket);

    // The owner of each connection's peer, as of() answers it, into owners (as long as connections).
    // At most batchSize connections at a time.
    void ofEach(std::span<const Ends> connections, std::span<std::optional<uid_t>> owners);

private:
    int m_netlink = -1;
    unsigned m_sequence = 0;
};

} // namespace corvane
